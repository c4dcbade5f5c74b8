#include "files/files.h"

namespace vorna {

void add_db_file_commands(CommandTable& t) {}

}  // namespace vorna
