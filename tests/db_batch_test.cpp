// Batched reads and writes: many statements in one call, a change written whole or not at all,
// a write refused when the store moved after the read it was planned on, and transactions of
// different callers kept apart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "secrets/secret_store.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::Answer;
using vorna::test::TestApp;

namespace {

const std::string kKey(64, 'c');

std::future<Answer> send(TestApp& app, const std::string& name, const Json& args) { return app.start(name, args); }

Json stmt(const std::string& sql, Json params = Json::array()) { return Json{{"sql", sql}, {"params", std::move(params)}}; }

struct Store {
  TestApp app;
  Store() {
    EXPECT_TRUE(app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
    EXPECT_TRUE(app.call("db_run", {{"sql", "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT NOT NULL)"}}).ok);
  }
  Answer read(Json statements, Json extra = Json::object()) {
    extra["statements"] = std::move(statements);
    return app.call("db_read", extra);
  }
  Answer write(Json statements, Json extra = Json::object()) {
    extra["statements"] = std::move(statements);
    return app.call("db_write", extra);
  }
  std::string version() {
    auto r = read(Json::array());
    EXPECT_TRUE(r.ok) << r.error();
    return r.value["version"].get<std::string>();
  }
  Json rows(const std::string& sql) { return app.call("db_all", {{"sql", sql}}).value; }
};

}  // namespace

TEST(DbRead, AnswersEveryStatementInOrderWithTheVersion) {
  Store s;
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'x'), (2, 'y')"}}).ok);
  auto r = s.read({stmt("SELECT b FROM t WHERE a = ?", {2}), stmt("SELECT count(*) AS n FROM t"),
                   stmt("SELECT 1 AS b, 2 AS a WHERE 0")});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["rows"], Json::parse(R"([[{"b":"y"}],[{"n":2}],[]])"));
  EXPECT_TRUE(r.value["version"].is_string());
  // Reading does not move the version; any write does.
  const std::string v = s.version();
  EXPECT_EQ(s.version(), v);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "UPDATE t SET b = 'z' WHERE a = 1"}}).ok);
  EXPECT_NE(s.version(), v);
}

TEST(DbRead, RefusesWholeBatchesThatWriteOrFail) {
  Store s;
  struct Case {
    const char* what;
    Json statements;
    const char* error;
  };
  const Case cases[] = {
      {"a statement that writes", Json::array({stmt("SELECT 1"), stmt("INSERT INTO t VALUES (9, 'w')")}),
       "Only statements that read may be sent in a read"},
      {"a bad statement", Json::array({stmt("SELECT 1"), stmt("SELECT * FROM missing")}), "no such table: missing"},
      {"a wrong parameter count", Json::array({stmt("SELECT ?", Json::array())}),
       "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"a list parameter", Json::array({stmt("SELECT ?", Json::array({Json::array({1})}))}),
       "Parameters must be string, number or null"},
      {"two statements in one text", Json::array({stmt("SELECT 1; SELECT 2")}), "Multiple statements provided"},
      {"an attachment", Json::array({stmt("ATTACH 'x.db' AS x")}), "This statement is not allowed."},
      {"a statement without text", Json::array({Json{{"params", Json::array()}}}),
       "Each statement must be an object with `sql` text and an optional `params` list"},
  };
  for (const auto& c : cases) {
    auto r = s.read(c.statements);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
  }
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
  // The connection is left usable.
  EXPECT_TRUE(s.read({stmt("SELECT 1 AS one")}).ok);
}

TEST(DbWrite, WritesEverythingInOneTransaction) {
  Store s;
  Json list = Json::array();
  for (int i = 1; i <= 200; ++i) list.push_back(stmt("INSERT INTO t VALUES (?, ?)", {i, "row"}));
  list.push_back(stmt("UPDATE t SET b = 'even' WHERE a % 2 = 0"));
  auto w = s.write(list, {{"read", Json::array({stmt("SELECT count(*) AS n FROM t WHERE b = 'even'")})}});
  ASSERT_TRUE(w.ok) << w.error();
  EXPECT_EQ(w.value["changes"].size(), 201u);
  EXPECT_EQ(w.value["changes"][200], 100);
  // The reads after the writes see them, inside the same transaction.
  EXPECT_EQ(w.value["rows"], Json::parse(R"([[{"n":100}]])"));
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":200}])"));
  // The answer's version is the one a read now gives.
  EXPECT_EQ(w.value["version"], s.version());
}

TEST(DbWrite, AFailureInTheMiddleLeavesNothing) {
  Store s;
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (5, 'kept')"}}).ok);
  const Json failing[] = {
      // A constraint, a statement the database cannot prepare, wrong parameters, a refused one.
      Json::array({stmt("INSERT INTO t VALUES (1, 'a')"), stmt("INSERT INTO t VALUES (5, 'again')"),
                   stmt("INSERT INTO t VALUES (2, 'b')")}),
      Json::array({stmt("INSERT INTO t VALUES (1, 'a')"), stmt("INSERT INTO missing VALUES (1)")}),
      Json::array({stmt("INSERT INTO t VALUES (1, 'a')"), stmt("INSERT INTO t VALUES (?, ?)", {2})}),
      Json::array({stmt("DELETE FROM t"), stmt("VACUUM INTO 'copy.db'")}),
  };
  for (const auto& list : failing) {
    auto w = s.write(list);
    EXPECT_FALSE(w.ok) << list.dump();
    EXPECT_EQ(s.rows("SELECT a, b FROM t"), Json::parse(R"([{"a":5,"b":"kept"}])")) << list.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(s.app.data_dir() / "copy.db"));
  // Nothing is left open: the next write and a plain transaction both work.
  EXPECT_TRUE(s.write({stmt("INSERT INTO t VALUES (6, 'next')")}).ok);
  EXPECT_TRUE(s.app.call("db_begin").ok);
  EXPECT_TRUE(s.app.call("db_commit").ok);
}

TEST(DbWrite, IsRefusedAsStaleWhenTheStoreMovedAfterTheRead) {
  Store s;
  const std::string seen = s.version();
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'someone else')"}}).ok);
  auto w = s.write({stmt("INSERT INTO t VALUES (2, 'planned on old rows')")}, {{"expect", seen}});
  ASSERT_TRUE(w.ok) << w.error();
  EXPECT_EQ(w.value["stale"], true);
  EXPECT_EQ(w.value["version"], s.version());
  EXPECT_EQ(s.rows("SELECT a FROM t"), Json::parse(R"([{"a":1}])"));
  // Planned again on the new version, it goes through.
  auto again = s.write({stmt("INSERT INTO t VALUES (2, 'planned again')")}, {{"expect", s.version()}});
  ASSERT_TRUE(again.ok);
  EXPECT_FALSE(again.value.contains("stale"));
  // A transaction that changed nothing but was begun and ended still counts: it might have.
  const std::string before = s.version();
  ASSERT_TRUE(s.app.call("db_begin").ok);
  ASSERT_TRUE(s.app.call("db_rollback").ok);
  EXPECT_EQ(s.write({stmt("DELETE FROM t")}, {{"expect", before}}).value["stale"], true);
}

TEST(DbWrite, WaitsForAnotherCallersTransactionInsteadOfJoiningIt) {
  Store s;
  ASSERT_TRUE(s.app.call("db_begin", {{"owner", "window-2"}}).ok);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'theirs')"}, {"owner", "window-2"}}).ok);
  auto mine = send(s.app, "db_write", {{"statements", Json::array({stmt("INSERT INTO t VALUES (2, 'mine')")})}});
  // Unnamed statements and another owner's wait too, rather than landing in window-2's transaction.
  auto plain = send(s.app, "db_run", {{"sql", "INSERT INTO t VALUES (3, 'plain')"}});
  auto other = send(s.app, "db_all", {{"sql", "SELECT count(*) AS n FROM t"}, {"owner", "window-3"}});
  EXPECT_EQ(mine.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  EXPECT_EQ(plain.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The owner's own statements go on meanwhile.
  EXPECT_EQ(s.app.call("db_all", {{"sql", "SELECT count(*) AS n FROM t"}, {"owner", "window-2"}}).value,
            Json::parse(R"([{"n":1}])"));
  ASSERT_TRUE(s.app.call("db_rollback", {{"owner", "window-2"}}).ok);
  ASSERT_TRUE(mine.get().ok);
  ASSERT_TRUE(plain.get().ok);
  ASSERT_TRUE(other.get().ok);
  EXPECT_EQ(s.rows("SELECT a FROM t ORDER BY a"), Json::parse(R"([{"a":2},{"a":3}])"));
}

TEST(DbWrite, SettledReadsWaitAndUnnamedTransactionsKeepTheirOldWay) {
  Store s;
  // Begun without an owner: plain statements join it as before, but a write or a settled read
  // waits for it to end.
  ASSERT_TRUE(s.app.call("db_begin").ok);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'x')"}}).ok);
  auto settled = send(s.app, "db_read", {{"statements", Json::array({stmt("SELECT count(*) AS n FROM t")})}, {"settled", true}});
  auto write = send(s.app, "db_write", {{"statements", Json::array({stmt("INSERT INTO t VALUES (2, 'y')")})}});
  EXPECT_EQ(settled.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  auto unsettled = s.read({stmt("SELECT count(*) AS n FROM t")});
  EXPECT_EQ(unsettled.value["rows"], Json::parse(R"([[{"n":1}]])"));
  ASSERT_TRUE(s.app.call("db_commit").ok);
  auto r = settled.get();
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(write.get().ok);
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
}

TEST(DbRead, ApartReadsSeeWhatIsCommittedWithoutWaitingForTheMainConnection) {
  Store s;
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'x')"}}).ok);
  const Json count = Json::array({stmt("SELECT count(*) AS n FROM t")});
  const Json apart = {{"apart", true}, {"owner", "window-1"}};
  // Another window holds the main connection in a transaction: an apart read answers meanwhile
  // (a settled read would wait for it, and give up as busy after five seconds), with the
  // committed rows only and no version to plan a write on.
  ASSERT_TRUE(s.app.call("db_begin", {{"owner", "window-2"}}).ok);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (2, 'y')"}, {"owner", "window-2"}}).ok);
  auto r = s.read(count, apart);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, Json::parse(R"({"rows":[[{"n":1}]]})"));
  // Refusals come back as they do on the main connection, and leave the connection fit for the
  // next read.
  EXPECT_EQ(s.read(Json::array({stmt("INSERT INTO t VALUES (3, 'z')")}), apart).error(),
            "Only statements that read may be sent in a read");
  EXPECT_NE(s.read(Json::array({stmt("SELECT nothing FROM t")}), apart).error(), "");
  ASSERT_TRUE(s.app.call("db_commit", {{"owner", "window-2"}}).ok);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.read(count, apart).value["rows"], Json::parse(R"([[{"n":2}]])"));

  // A read in parts, worked out at once, answers in the order of its statements.
  Json parted = apart;
  parted["parts"] = Json::array({1, 3, 1});
  const Json five = Json::array({stmt("SELECT 1 AS v"), stmt("SELECT 2 AS v"), stmt("SELECT 3 AS v"),
                                 stmt("SELECT b AS v FROM t WHERE a = ?", {2}), stmt("SELECT count(*) AS v FROM t")});
  auto in_parts = s.read(five, parted);
  ASSERT_TRUE(in_parts.ok) << in_parts.error();
  EXPECT_EQ(in_parts.value["rows"], Json::parse(R"([[{"v":1}],[{"v":2}],[{"v":3}],[{"v":"y"}],[{"v":2}]])"));
  for (const Json& bad : {Json::array({1, 3}), Json::array({0, 5}), Json::array({6}), Json::array({"5"}), Json::array({-1, 6})}) {
    parted["parts"] = bad;
    EXPECT_EQ(s.read(five, parted).error(), "`parts` must be whole numbers of statements, adding up to all of them") << bad.dump();
  }
  parted["parts"] = Json::array({2, 3});
  const Json failing = Json::array({stmt("SELECT 1 AS v"), stmt("SELECT 2 AS v"), stmt("SELECT 3 AS v"), stmt("SELECT nothing FROM t"), stmt("SELECT 5 AS v")});
  EXPECT_NE(s.read(failing, parted).error(), "");
  // Every connection was given back ready for the next read.
  parted["parts"] = Json::array({1, 1, 1, 1, 1});
  auto again = s.read(five, parted);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["rows"][4], Json::parse(R"([{"v":2}])"));

  // More reads at once than there are reading connections: the rest take the main one.
  const Json slow = Json::array({stmt("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300000) "
                                      "SELECT count(*) AS n, (SELECT count(*) FROM t) AS m FROM c")});
  std::vector<std::future<Answer>> many;
  const Json slow_twice = Json::array({slow[0], slow[0]});
  for (int i = 0; i < 5; ++i) many.push_back(send(s.app, "db_read", {{"statements", slow}, {"apart", true}}));
  for (int i = 0; i < 3; ++i)
    many.push_back(send(s.app, "db_read", {{"statements", slow_twice}, {"apart", true}, {"parts", Json::array({1, 1})}}));
  for (auto& f : many) {
    auto a = f.get();
    ASSERT_TRUE(a.ok) << a.error();
    for (const auto& r : a.value["rows"]) {
      EXPECT_EQ(r[0]["n"], 300000);
      EXPECT_EQ(r[0]["m"], 2);
    }
  }

  // Closed, nothing is read apart; another store opened is the one read.
  ASSERT_TRUE(s.app.call("db_close").ok);
  EXPECT_EQ(s.read(count, apart).error(), "Database is not open");
  ASSERT_TRUE(s.app.call("db_open", {{"path", "other.db"}, {"key", kKey}}).ok);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "CREATE TABLE u(a)"}}).ok);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO u VALUES (7)"}}).ok);
  EXPECT_EQ(s.read(Json::array({stmt("SELECT a FROM u")}), apart).value["rows"], Json::parse(R"([[{"a":7}]])"));
  EXPECT_NE(s.read(count, apart).error(), "");
}

// A pragma that does more than report may be allowed where the page writes, yet a read reaches it
// as a table too, from its own text or through a view, and the database checks that only as the
// read steps.
TEST(DbRead, RefusesPragmasThatDoMoreThanReportInEveryForm) {
  Store s;
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'x')"}}).ok);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "CREATE VIEW tune AS SELECT * FROM pragma_optimize"}}).ok);
  const char* statements[] = {"SELECT * FROM pragma_optimize", "select * from PRAGMA_OPTIMIZE(0x10002)",
                              "SELECT * FROM main.pragma_optimize", "SELECT * FROM tune",
                              "SELECT (SELECT count(*) FROM pragma_optimize) AS n"};
  for (const Json& extra : {Json::object(), Json{{"apart", true}}, Json{{"settled", true}}}) {
    for (const char* sql : statements) {
      EXPECT_EQ(s.read({stmt("SELECT count(*) AS n FROM t"), stmt(sql)}, extra).error(), "This statement is not allowed.")
          << sql << " " << extra.dump();
    }
  }
  for (const char* sql : statements) {
    EXPECT_EQ(s.write({stmt("INSERT INTO t VALUES (2, 'y')")}, {{"read", Json::array({stmt(sql)})}}).error(),
              "This statement is not allowed.")
        << sql;
  }
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));
  // Where the page writes, the statistics are still refreshed, and the reporting forms still read.
  EXPECT_TRUE(s.app.call("db_run", {{"sql", "PRAGMA optimize"}}).ok);
  EXPECT_TRUE(s.app.call("db_all", {{"sql", "SELECT * FROM pragma_optimize"}}).ok);
  auto r = s.read({stmt("SELECT name FROM pragma_table_info('t')"), stmt("SELECT * FROM pragma_data_version")});
  EXPECT_TRUE(r.ok) << r.error();
}

// The sign-in screen's reads arrive with the store's opening, in the same call; they are reads
// like any other. A BEGIN among them would leave the store inside a transaction every later write
// waits on, and only the first statement of a text would run.
TEST(StoreOpen, ReadsTheSignInScreenSendsAreFencedAsAnyRead) {
  Store s;
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'x')"}}).ok);
  ASSERT_TRUE(s.app.call("db_close").ok);
  auto keys = std::make_shared<vorna::test::MemoryKeys>();
  keys->values["store-key"] = kKey;
  s.app.ctx().secrets.store = keys;
  auto open_with = [&](const Json& reads) {
    return s.app.call("store_open", {{"store", {{"path", "store.db"}, {"secret", "store-key"}, {"read", reads}}}});
  };

  const char* refused[] = {"BEGIN", "BEGIN IMMEDIATE", "SAVEPOINT s", "COMMIT", "ROLLBACK", "RELEASE s",
                           "INSERT INTO t VALUES (5, 'w')", "DELETE FROM t", "VACUUM", "ANALYZE", "PRAGMA optimize",
                           "SELECT * FROM pragma_optimize", "SELECT 1; BEGIN", "SELECT 1; INSERT INTO t VALUES (6, 'v')",
                           "ATTACH 'x.db' AS x", "PRAGMA journal_mode"};
  for (const char* sql : refused) {
    auto a = open_with(Json::array({stmt("SELECT count(*) AS n FROM t"), stmt(sql), stmt("SELECT b FROM t")}));
    ASSERT_TRUE(a.ok) << sql << ": " << a.error();
    const Json& rows = a.value["store"]["rows"];
    ASSERT_EQ(rows.size(), 3u) << sql << ": " << a.value.dump();
    EXPECT_EQ(rows[0], Json::parse(R"([{"n":1}])")) << sql;
    EXPECT_TRUE(rows[1].is_object() && rows[1].contains("error")) << sql << ": " << rows[1].dump();
    EXPECT_EQ(rows[2], Json::parse(R"([{"b":"x"}])")) << sql << ": the reads after it still answer";
    // No transaction was left open: a write goes straight through, and nothing was written.
    auto w = s.write({stmt("UPDATE t SET b = 'x' WHERE a = 1")});
    EXPECT_TRUE(w.ok) << sql << ": " << w.error();
    EXPECT_EQ(s.rows("SELECT count(*) AS n, group_concat(b) AS b FROM t"), Json::parse(R"([{"b":"x","n":1}])"))
        << sql;
  }
  auto fine = open_with(Json::array({stmt("SELECT b FROM t WHERE a = ?", {1}), stmt("PRAGMA data_version"),
                                     stmt("SELECT name FROM pragma_table_info('t') ORDER BY cid")}));
  ASSERT_TRUE(fine.ok) << fine.error();
  EXPECT_EQ(fine.value["store"]["rows"][0], Json::parse(R"([{"b":"x"}])"));
  EXPECT_EQ(fine.value["store"]["rows"][2], Json::parse(R"([{"name":"a"},{"name":"b"}])"));
}

// SQLite calls these read-only, as they change no page themselves; in a read they would end or
// open the transaction that holds its statements on one state of the store, or commit a
// transaction another caller has open.
TEST(DbRead, RefusesTransactionStatementsOnEveryConnection) {
  Store s;
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (1, 'x')"}}).ok);
  const char* statements[] = {"COMMIT", "END", "ROLLBACK", "BEGIN", "BEGIN DEFERRED TRANSACTION", "SAVEPOINT s",
                              "RELEASE s", "ROLLBACK TO s", "  /* hidden */ commit", "DETACH x", "PRAGMA optimize",
                              "PRAGMA main.optimize = 0x10002", "VACUUM"};
  for (const Json& extra : {Json::object(), Json{{"apart", true}}, Json{{"apart", true}, {"parts", {1, 1}}}}) {
    for (const char* sql : statements) {
      auto r = s.read({stmt("SELECT count(*) AS n FROM t"), stmt(sql)}, extra);
      EXPECT_FALSE(r.ok) << sql << " " << extra.dump();
      if (!r.ok && std::string(sql) != "DETACH x") {
        EXPECT_EQ(r.error(), "Only statements that read may be sent in a read") << sql << " " << extra.dump();
      }
    }
  }
  // A read inside a caller's transaction can no longer commit it halfway: its rows stay its own.
  ASSERT_TRUE(s.app.call("db_begin", {{"owner", "w"}}).ok);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "INSERT INTO t VALUES (2, 'y')"}, {"owner", "w"}}).ok);
  EXPECT_FALSE(s.read({stmt("COMMIT")}, {{"owner", "w"}}).ok);
  ASSERT_TRUE(s.app.call("db_rollback", {{"owner", "w"}}).ok);
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));
  // The reads a write answers with are reads too: a COMMIT there used to commit the write halfway
  // and then fail the answer, the rows written all the same.
  auto halfway = s.write({stmt("INSERT INTO t VALUES (3, 'z')")}, {{"read", Json::array({stmt("COMMIT")})}});
  EXPECT_EQ(halfway.error(), "Only statements that read may be sent in a read");
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));
  // What does read still passes: queries, the reporting pragmas, a plan.
  for (const char* sql : {"SELECT 1", "WITH c(i) AS (SELECT 1) SELECT i FROM c", "VALUES (1)", "PRAGMA data_version",
                          "pragma main.table_info(t)", "EXPLAIN QUERY PLAN SELECT * FROM t WHERE a = 1",
                          "SELECT name FROM pragma_table_info('t')"}) {
    auto r = s.read({stmt(sql)});
    EXPECT_TRUE(r.ok) << sql << ": " << r.error();
  }
}

// The parts of one answer see one state of the store while another connection commits: a part
// that held a COMMIT used to end its connection's snapshot and read the newer rows.
TEST(DbRead, PartsOfOneAnswerAgreeWhileAWriterCommits) {
  Store s;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop; ++i) {
      (void)s.write({stmt("INSERT INTO t VALUES (?, 'w')", {i})});
    }
  });
  const Json count = stmt("SELECT count(*) AS n FROM t");
  const Json apart{{"apart", true}, {"parts", {1, 2}}};
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    auto r = s.read({count, stmt("COMMIT"), count}, apart);
    if (!r.ok) ++refused;
    else EXPECT_EQ(r.value["rows"][0], r.value["rows"][2]) << "read " << i;
    auto fine = s.read({count, count, count}, {{"apart", true}, {"parts", {1, 1, 1}}});
    ASSERT_TRUE(fine.ok) << fine.error();
    EXPECT_EQ(fine.value["rows"][0], fine.value["rows"][1]);
    EXPECT_EQ(fine.value["rows"][0], fine.value["rows"][2]);
  }
  stop = true;
  writer.join();
  EXPECT_EQ(refused, 100);
  EXPECT_GT(s.rows("SELECT count(*) AS n FROM t")[0]["n"].get<int>(), 0);
}

TEST(DbWrite, NeedsAnOpenStoreAndWellFormedStatements) {
  TestApp app;
  EXPECT_EQ(app.call("db_write", {{"statements", Json::array({stmt("SELECT 1")})}}).error(), "Database is not open");
  EXPECT_EQ(app.call("db_read", {{"statements", Json::array()}}).error(), "Database is not open");
  Store s;
  for (const Json& bad : {Json::array({Json("SELECT 1")}), Json::array({Json{{"sql", 1}}}),
                          Json::array({Json{{"sql", "SELECT 1"}, {"params", "x"}}})}) {
    EXPECT_EQ(s.write(bad).error(), "Each statement must be an object with `sql` text and an optional `params` list");
  }
}

TEST(DbWrite, KeepsStatementsPreparedAcrossASchemaChange) {
  Store s;
  const Json insert = stmt("INSERT INTO t (a, b) VALUES (?, ?)", {1, "one"});
  ASSERT_TRUE(s.write({insert}).ok);
  ASSERT_TRUE(s.app.call("db_run", {{"sql", "ALTER TABLE t ADD COLUMN c TEXT DEFAULT 'new'"}}).ok);
  ASSERT_TRUE(s.write({stmt("INSERT INTO t (a, b) VALUES (?, ?)", {2, "two"})}).ok);
  EXPECT_EQ(s.read({stmt("SELECT a, c FROM t ORDER BY a")}).value["rows"],
            Json::parse(R"([[{"a":1,"c":"new"},{"a":2,"c":"new"}]])"));
  // Reopening the store drops what was prepared on the old connection.
  ASSERT_TRUE(s.app.call("db_open", {{"path", "store.db"}, {"key", kKey}}).ok);
  ASSERT_TRUE(s.write({stmt("INSERT INTO t (a, b) VALUES (?, ?)", {3, "three"})}).ok);
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":3}])"));
}
