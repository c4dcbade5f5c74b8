#pragma once
// The batched database commands: `db_read` (many reading statements in one call) and `db_write`
// (a whole change in one call and one transaction).
#include <string>

#include "db/db_state.h"
#include "util/json.h"
#include "util/result.h"

namespace vorna {

class CommandTable;
void add_db_batch_commands(CommandTable& t);

// One statement as `db_read` takes it, for other commands that read the open store on the page's
// behalf: refused unless it only reads, and its rows otherwise.
Result<Json> read_rows(const DbState& state, const std::string& sql, const Json& params);

}  // namespace vorna
