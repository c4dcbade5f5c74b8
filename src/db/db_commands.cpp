#include "lib/dispatcher.h"

namespace vorna {

void add_db_commands(CommandTable& t) {}

}  // namespace vorna
