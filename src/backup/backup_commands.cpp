#include "lib/dispatcher.h"

namespace vorna {

void add_backup_commands(CommandTable& t) {}

}  // namespace vorna
