#include "lib/dispatcher.h"

namespace vorna {

void add_crypto_commands(CommandTable& t) {}

}  // namespace vorna
