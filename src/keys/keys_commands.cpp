#include "lib/dispatcher.h"

namespace vorna {

void add_key_commands(CommandTable& t) {}

}  // namespace vorna
