// The store's own SQL functions: line_groups must answer what SQL's grouping answers, whatever
// the values it is given.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <string>

#include "db/report_functions.h"
#include "util/json.h"

using namespace vorna;

namespace {

struct Db {
  sqlite3* db = nullptr;
  Db() {
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_EQ(install_report_functions(db), SQLITE_OK);
    run("CREATE TABLE lines (item_id, cost, sku, name, variant, quantity, subtotal, again, place, at, sale_id, idx)");
  }
  ~Db() { sqlite3_close(db); }

  void run(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }

  // The one text a statement answers, or its error.
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::string("error: ") + sqlite3_errmsg(db);
    std::string out;
    if (const int rc = sqlite3_step(st); rc == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out = t ? t : "null";
    } else {
      out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    return out;
  }
};

constexpr const char* kGrouped =
    "SELECT line_groups(item_id, cost, sku, name, variant, quantity, subtotal, again, place, at, sale_id, idx, '[100, 7]') FROM lines";

// The same, as SQL groups: sorted by the group, the line with the smallest place giving its at,
// sale_id and idx.
constexpr const char* kInSql =
    "SELECT json_array(json_group_array(item_id), json_group_array(sku), json_group_array(name), json_group_array(variant), "
    "json_group_array(cost), json_group_array(q), json_group_array(sub), json_group_array(n), json_group_array(s), "
    "json_group_array(at), json_group_array(CASE WHEN at IN (100, 7) THEN sale_id END), json_group_array(idx)) FROM ("
    "SELECT item_id, sku, name, variant, cost, SUM(quantity) AS q, SUM(subtotal) AS sub, COUNT(*) AS n, COUNT(*) - SUM(again) AS s, "
    "MIN(place), at, sale_id, idx FROM lines GROUP BY item_id, cost, sku, name, variant)";

TEST(LineGroups, AnswersWhatSqlGroupingAnswers) {
  Db d;
  // Ids as text, none or a number; costs whole, as a real equal to a whole number, or none;
  // names with quotes, back slashes, control characters and letters beyond ASCII; sums with a real
  // among whole numbers; places out of time order, tied times, and a line with no place.
  d.run(R"sql(INSERT INTO lines VALUES
    ('p1', 900, 'RC', 'Rice', NULL, 2, 3000, 0, '1000000000000100' || char(1) || 'b' || char(1) || '1000000001', 100, 'b', 1),
    ('p1', 900.0, 'RC', 'Rice', NULL, 1, 1500, 1, '1000000000000100' || char(1) || 'a' || char(1) || '1000000002', 100, 'a', 2),
    ('p1', 901, 'RC', 'Rice', NULL, 1, 1500, 0, '1000000000000050' || char(1) || 'c' || char(1) || '1000000000', 50, 'c', 0),
    ('p1', NULL, 'RC', 'Rice', NULL, 1, 1500, 0, '1000000000000200' || char(1) || 'd' || char(1) || '1000000000', 200, 'd', 0),
    ('p1', 900, NULL, 'Rice "5kg"', '{"Size":"L"}', 3, 2.5, 0, '1000000000000300' || char(1) || 'e' || char(1) || '1000000000', 300, 'e', 0),
    (NULL, NULL, NULL, 'Ọbẹ \ tab' || char(9) || 'bell' || char(7), NULL, 1, 700, 0, NULL, NULL, 'f', 0),
    (NULL, NULL, NULL, 'Ọbẹ \ tab' || char(9) || 'bell' || char(7), NULL, 2, 700, 0, '1000000000000007' || char(1) || 'g' || char(1) || '1000000003', 7, 'g', 3),
    ('3', 5, '', '', NULL, 1, 5, 0, '1000000000000001' || char(1) || 'h' || char(1) || '1000000000', 1, 'h', 0),
    (3, 5, '', '', NULL, 1, 5, 0, '1000000000000001' || char(1) || 'i' || char(1) || '1000000000', 1, 'i', 0),
    ('p2', 0, 'B', 'Beans', NULL, 4, -20, 1, '999999999999990' || char(1) || 'j' || char(1) || '1000000000', -10, 'j', 0),
    ('p2', 0, 'B', 'Beans', NULL, 4, 20, 1, '1000000000000020' || char(1) || 'k' || char(1) || '1000000000', 20, 'k', 0))sql");
  const auto ours = Json::parse(d.text(kGrouped));
  EXPECT_EQ(ours, Json::parse(d.text(kInSql)));
  EXPECT_EQ(ours[0].size(), 8u);
}

TEST(LineGroups, NothingToAddUp) {
  Db d;
  EXPECT_EQ(d.text(kGrouped), "[[],[],[],[],[],[],[],[],[],[],[],[]]");
  EXPECT_EQ(Json::parse(d.text(kGrouped)), Json::parse(d.text(kInSql)));
}

TEST(LineGroups, RefusesASumTooLargeAsSqlDoes) {
  Db d;
  d.run("INSERT INTO lines VALUES ('p1', 1, 'A', 'A', NULL, 9223372036854775807, 1, 0, 'x', 1, 's', 0), "
        "('p1', 1, 'A', 'A', NULL, 1, 1, 0, 'y', 1, 't', 0)");
  EXPECT_EQ(d.text(kGrouped), "error: integer overflow");
  EXPECT_EQ(d.text("SELECT SUM(quantity) FROM lines"), "error: integer overflow");
}

// group_rows against SQL's GROUP BY over the same values: keys of every kind (none, whole numbers
// and the reals equal to them, texts, numbers held as text), sums with none and with reals among
// whole numbers, and MIN and MAX over mixed kinds.
TEST(GroupRows, AnswersWhatSqlGroupingAnswers) {
  Db d;
  d.run("CREATE TABLE t (a, b, x, y)");
  d.run(R"sql(INSERT INTO t VALUES
    ('cash', 'Ada', 1, 'b'), ('cash', 'Ada', 2, 'a'), ('cash', NULL, 3, NULL), (NULL, NULL, NULL, NULL),
    ('card', 'Ada', 2.5, 7), ('card', 'Ada', 1, 'z'), (3, 'x', 1, 2), (3.0, 'x', 1, 1.5), ('3', 'x', NULL, 'q'),
    ('Ọlá', 'tab' || char(9) || '"q"', 9223372036854775800, 'é'), ('cash', 'Ada', -4, ''))sql");
  const auto ours = Json::parse(d.text("SELECT group_rows('kk+<>+', a, b, x, y, y, b) FROM t"));
  const auto sql = Json::parse(d.text(
      "SELECT json_group_array(json_array(a, b, s, lo, hi, sb, n)) FROM ("
      "SELECT a, b, SUM(x) AS s, MIN(y) AS lo, MAX(y) AS hi, SUM(b) AS sb, COUNT(*) AS n FROM t GROUP BY a, b)"));
  EXPECT_EQ(ours, sql);
  EXPECT_EQ(ours.size(), 7u);
}

TEST(GroupRows, NoRowsAndBadSpecs) {
  Db d;
  d.run("CREATE TABLE t (a, x)");
  EXPECT_EQ(d.text("SELECT group_rows('k+', a, x) FROM t"), "[]");
  d.run("INSERT INTO t VALUES (1, 2)");
  EXPECT_EQ(d.text("SELECT group_rows('+', x) FROM t"), "[[2,1]]");
  for (const char* bad : {"SELECT group_rows('k', a, x) FROM t", "SELECT group_rows('k*', a, x) FROM t", "SELECT group_rows(NULL, a) FROM t"}) {
    EXPECT_EQ(d.text(bad).rfind("error: group_rows:", 0), 0u) << bad;
  }
  d.run("INSERT INTO t VALUES (1, 9223372036854775807)");
  EXPECT_EQ(d.text("SELECT group_rows('k+', a, x) FROM t"), "error: integer overflow");
}

}  // namespace
