#include "files/files.h"

namespace vorna {

void add_backup_delete_command(CommandTable& t) {}

}  // namespace vorna
