#pragma once
#include "lib/dispatcher.h"

namespace vorna {

void add_dialog_commands(CommandTable& t);         // pick_file, pick_folder, save_file_text
void add_db_file_commands(CommandTable& t);        // db_file_exists, db_rename_file, db_delete_replaced
void add_backup_delete_command(CommandTable& t);   // backup_delete
void add_downloads_command(CommandTable& t);       // save_to_downloads

}  // namespace vorna
