#pragma once
// The steps behind the database commands, for other commands that open the store or run the
// page's statements on it as part of a larger piece of work.
#include <filesystem>
#include <optional>
#include <string>

#include "db/db_state.h"
#include "util/json.h"
#include "util/result.h"

namespace vorna {

// Refreshes the query planner's statistics where they have gone stale, checking every table's
// size and bounding the work; what `db_close` runs before it closes the store.
inline constexpr char kOptimize[] = "PRAGMA optimize = 0x10002";

// `db_open` without the argument handling: closes whatever was open, then opens and keys `name`
// below `data_dir` and makes it the open store.
Status open_into(const DbState& state, const std::filesystem::path& data_dir,
                 const std::string& name, const std::optional<std::string>& key);

// `db_close`: brings the statistics up to date, then closes the open store (nothing when none is).
void close_open(const DbState& state);

// `db_run` and `db_all` on the open store, through the same checks and fence. `owner`: the caller
// that began the open transaction, if it is this one (see await_turn).
Result<Json> run_statement(const DbState& state, const std::string& sql, const Json& params);
Result<Json> query_rows(const DbState& state, const std::string& sql, const Json& params);
Result<Json> run_statement(const DbState& state, const std::string& owner, const std::string& sql,
                           const Json& params);
Result<Json> query_rows(const DbState& state, const std::string& owner, const std::string& sql,
                        const Json& params);

}  // namespace vorna
