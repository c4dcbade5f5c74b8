#pragma once
// The batched database commands: `db_read` (many reading statements in one call) and `db_write`
// (a whole change in one call and one transaction).
namespace vorna {

class CommandTable;
void add_db_batch_commands(CommandTable& t);

}  // namespace vorna
