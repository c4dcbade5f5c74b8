/*
 * Gathers four groups of file commands into one command table.
 */
#include "files/files.h"

namespace vorna {

void add_file_commands(CommandTable& t) {
  add_dialog_commands(t);
  add_db_file_commands(t);
  add_backup_delete_command(t);
  add_downloads_command(t);
}

}  // namespace vorna
