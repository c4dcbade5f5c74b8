#include "lib/dispatcher.h"

namespace vorna {

void add_secret_commands(CommandTable& t) {}

}  // namespace vorna
