/*
 * Turns SQL text and a JSON list of parameters into JSON rows or an error text. The text is
 * compiled through the fence, the remainder is scanned for a second statement, values are bound by
 * position, and stepping gathers the rows. `StatementCache::get` joins the first two steps and
 * hands out a pointer the cache still owns. Binding has to follow `get`, which clears earlier
 * values, and come before stepping.
 */
#include "db/statement.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/sql_fence.h"
#include "util/encoding.h"
#include "util/text.h"

namespace vorna {

namespace {

constexpr const char* kBadParam = "Parameters must be string, number or null";
constexpr const char* kNoStatement = "The SQL text holds no statement";

Json column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Json(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(st, i);
      // JSON has no infinity, so a value such as the one `SELECT 9e999` yields goes out as null.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      const int n = sqlite3_column_bytes(st, i);
      if (!t) return Json(std::string());
      std::string_view s(t, static_cast<size_t>(n));
      return Json(is_valid_utf8(s) ? std::string(s) : to_valid_utf8(s));
    }
    case SQLITE_BLOB: {
      const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
      const int n = sqlite3_column_bytes(st, i);
      // SQLite gives a null pointer for an empty blob; the length is then forced to 0 and the
      // result is an empty string.
      return Json(base64_encode(b, b ? static_cast<size_t>(n) : 0));
    }
    default: return Json(nullptr);
  }
}

// One key per distinct column name, in byte order, each naming the last column that carries it.
std::vector<std::pair<std::string, int>> row_layout(sqlite3_stmt* st) {
  // Assigning by name lets a later column overwrite an earlier one: columns b, a, b give a -> 1, b
  // -> 2.
  std::map<std::string, int> by_name;  // std::string compares as unsigned bytes
  const int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st, i);
    if (!name) throw std::bad_alloc();
    by_name[to_valid_utf8(name)] = i;
  }
  return {by_name.begin(), by_name.end()};
}

}  // namespace

// Finalizing a null pointer does nothing, so this may run on an empty holder; clearing `p_` keeps
// the destructor from finalizing the same statement twice.
void Stmt::reset() {
  sqlite3_finalize(p_);
  p_ = nullptr;
}

Status check_params(const Json& params) {
  for (const auto& v : params) {
    if (v.is_array() || v.is_object()) return err(kBadParam);
  }
  return {};
}

Status prepare_first(sqlite3* db, const std::string& sql, Stmt& st, const char** tail) {
  // The length goes to SQLite as an int, so a longer text would be narrowed wrongly by the cast
  // below.
  if (sql.size() > static_cast<size_t>(INT_MAX)) return err("string or blob too big");
  const char* p = sql.data();
  const char* end = p + sql.size();
  for (;;) {
    const char* rest = nullptr;
    if (fenced_prepare(db, p, static_cast<int>(end - p), st.out(), &rest) != SQLITE_OK) {
      // SQLite's own text may quote a whole token ("unrecognized token: ..."), and the SQL is
      // echoed after it: both are cut, so a huge statement gets a short answer.
      std::string msg = statement_error(db);
      const int offset = sqlite3_error_offset(db);
      if (offset >= 0 && msg != kStatementNotAllowed) {
        // SQLite counts the offset from `p`, the piece it was given; adding the start of that
        // piece makes it count from the whole text. A piece starting at byte 10 that fails at 3
        // reports 13.
        msg += " in " + clipped(sql) + " at offset " + std::to_string(offset + (p - sql.data()));
      }
      st.reset();
      return err(std::move(msg));
    }
    if (st.get()) {
      *tail = rest;
      return {};
    }
    // Nothing but white space, comments or semicolons was consumed; go on from there.
    if (!rest || rest <= p || rest >= end) return err(kNoStatement);
    p = rest;
  }
}

// SQLite stops reading at a NUL byte, so text after one does not count.
bool holds_further_statement(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    if (c == '\0') return false;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++p;
    } else if (c == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) ++p;
      // An unclosed comment runs to the end; stepping two further would leave the text.
      p = p < end ? p + 2 : end;
    } else {
      return true;
    }
  }
  return false;
}

Status bind_params(sqlite3* db, sqlite3_stmt* st, const Json& params) {
  // This is the highest parameter index, not the number of marks: `?1` used twice needs one value,
  // a lone `?5` needs five.
  const int needed = sqlite3_bind_parameter_count(st);
  if (params.size() != static_cast<size_t>(needed)) {
    // The reported count stops at one above what is needed: ten values for two marks read as "Got
    // 3, needed 2".
    const size_t got = std::min(params.size(), static_cast<size_t>(needed) + 1);
    return err("Wrong number of parameters passed to query. Got " + std::to_string(got) +
               ", needed " + std::to_string(needed));
  }
  int index = 1;
  for (const auto& v : params) {
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Json::value_t::null: rc = sqlite3_bind_null(st, index); break;
      case Json::value_t::boolean: rc = sqlite3_bind_int64(st, index, v.get<bool>() ? 1 : 0); break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(st, index, v.get<int64_t>());
        break;
      case Json::value_t::number_unsigned: {
        const uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          rc = sqlite3_bind_int64(st, index, static_cast<int64_t>(u));
        } else {
          // Above 9223372036854775807 an integer no longer fits SQLite's signed 64 bits, so it is
          // bound as a double and may lose its last digits.
          rc = sqlite3_bind_double(st, index, static_cast<double>(u));
        }
        break;
      }
      case Json::value_t::number_float: rc = sqlite3_bind_double(st, index, v.get<double>()); break;
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        // SQLITE_TRANSIENT makes SQLite copy the text, so `params` need not outlive this call.
        rc = sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      default: return err(kBadParam);
    }
    if (rc != SQLITE_OK) return err(db_error_text(db));
    ++index;
  }
  return {};
}

Result<Json> step_rows(sqlite3* db, sqlite3_stmt* st) {
  const auto layout = row_layout(st);
  Json rows = Json::array();
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Json row(Json::value_t::object);
    auto& obj = row.get_ref<Json::object_t&>();
    obj.reserve(layout.size());
    // Keys are distinct and already in order, so they are appended without a lookup.
    for (const auto& [name, index] : layout) {
      obj.Json::object_t::Container::emplace_back(name, column_value(st, index));
    }
    rows.push_back(std::move(row));
  }
  // An error midway drops the rows already gathered; the caller gets either the full result or a
  // failure.
  if (rc != SQLITE_DONE) return err(statement_error(db));
  return rows;
}

// ---- the cache ------------------------------------------------------------------------------

Result<sqlite3_stmt*> StatementCache::get(sqlite3* db, const std::string& sql) {
  if (auto it = by_text_.find(sql); it != by_text_.end()) {
    // Splicing moves the list node without copying it, so the iterator kept in `by_text_` stays
    // valid.
    order_.splice(order_.begin(), order_, it->second);
    sqlite3_stmt* st = it->second->second;
    // The return value repeats the failure of the statement's last step, if it had one, and says
    // nothing about this use. Without the reset, binding would be refused on a statement still
    // mid-step.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return st;
  }
  // Owns the statement until `release` below, so both early returns finalize it and nothing
  // refused enters the cache.
  Stmt fresh;
  const char* tail = nullptr;
  if (auto s = prepare_first(db, sql, fresh, &tail); !s) return s.take_error();
  if (holds_further_statement(tail, sql.data() + sql.size())) return err(kMultipleStatements);
  // Room is made only after the new text has compiled, so a bad statement evicts nothing. With a
  // capacity of 0 the loop ends on the empty list, and one statement is still kept.
  while (!order_.empty() && order_.size() >= capacity_) {
    sqlite3_finalize(order_.back().second);
    // The map entry goes first, because its key is read from the list entry that is popped next.
    by_text_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(sql, fresh.release());
  by_text_[sql] = order_.begin();
  return order_.front().second;
}

// `get` looks up by text alone and does not compare connections, so the cache must be emptied
// before it serves another one, and before its connection is closed with `sqlite3_close`, which
// refuses while statements remain.
void StatementCache::clear() {
  for (auto& [text, st] : order_) sqlite3_finalize(st);
  order_.clear();
  by_text_.clear();
}

}  // namespace vorna
