// Cost of the command path for a one-row query: the same statement through invoke_handler (argument
// decoding, the blocking pool, the DbState lock, preparing, row conversion, the answer) against a
// statement kept prepared on a SQLCipher connection of its own.
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "db/db.h"
#include "lib/dispatcher.h"
#include "lib/queued_app.h"

using namespace vorna;
namespace fs = std::filesystem;

namespace {

// Both db_open and the direct open_encrypted take this key of 64 hexadecimal digits, so the two
// sides of the comparison read the same encrypted file.
const std::string kKey = "8f1c2a7b9e0d4c3f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b";
// Shared by both measurements, so they differ in the path taken and not in the SQL. The lookup is
// by primary key and yields at most one row.
const char* kQuery = "SELECT id, name, price, stock, updated FROM product WHERE id = ?";

class RootedApp : public QueuedApp {
 public:
  explicit RootedApp(fs::path root) : root_(std::move(root)) {}
  // Keeps the database under the benchmark's temporary folder; Fixture::file has to spell out the
  // same location for the direct connection.
  Result<fs::path> app_data_root() override { return root_ / kAppIdentifier; }

 private:
  fs::path root_;
};

// The benchmark never touches secrets; a keychain would only add a D-Bus dependency.
class NoSecrets : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string&) override { return std::optional<std::string>(); }
  Status set(const std::string&, const std::string&) override { return {}; }
  Status remove(const std::string&) override { return {}; }
};

// Where an answer from another thread meets the caller waiting for it. Everything below the mutex
// is read and written with it held.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  Json value;
};

// Turns the asynchronous command into a blocking call, and throws for an unknown command or an
// error answer. The callback holds its own reference to the Waiter, so the mutex and condition
// variable live until both sides have let go.
Json call(AppContext& ctx, const std::string& name, Json args) {
  auto w = std::make_shared<Waiter>();
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.window = "main";
  c.respond = [w](bool ok, const Json& v) {
    std::lock_guard lk(w->mu);
    w->ok = ok;
    w->value = v;
    w->done = true;
    w->cv.notify_one();
  };
  // Without this throw an unknown name would leave the wait below with no answer to wake it.
  if (!invoke_handler(ctx, std::move(c))) throw std::runtime_error("no command " + name);
  std::unique_lock lk(w->mu);
  // The flag covers an answer that came before the wait began, as well as spurious wake-ups.
  w->cv.wait(lk, [&] { return w->done; });
  if (!w->ok) throw std::runtime_error(name + ": " + dump_json(w->value));
  return std::move(w->value);
}

// One database of 1000 products behind a full AppContext, filled through the commands themselves.
// A failing command throws out of the constructor.
struct Fixture {
  fs::path root;
  std::shared_ptr<RootedApp> app;
  std::unique_ptr<AppContext> ctx;
  fs::path file;

  Fixture() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("vorna-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    app = std::make_shared<RootedApp>(root);
    ctx = std::make_unique<AppContext>(app, std::make_shared<NoSecrets>());
    ctx->commands->task("bench_noop", [](Invocation&) -> Result<Json> { return Json(nullptr); });
    call(*ctx, "db_open", {{"path", "bench.db"}, {"key", kKey}});
    call(*ctx, "db_run",
         {{"sql", "CREATE TABLE product(id INTEGER PRIMARY KEY, name TEXT, price INTEGER, "
                  "stock REAL, updated TEXT)"}});
    // One transaction around all the inserts spares the set-up a commit per row.
    call(*ctx, "db_begin", Json::object());
    // Ids run from 1 to 1000, the range the benchmarks cycle through; both must change together.
    for (int i = 1; i <= 1000; ++i) {
      call(*ctx, "db_run",
           {{"sql", "INSERT INTO product VALUES (?, ?, ?, ?, ?)"},
            {"params", {i, "Product " + std::to_string(i), 150000 + i, 12.5, "2026-11-25T10:00:00Z"}}});
    }
    call(*ctx, "db_commit", Json::object());
    file = root / kAppIdentifier / "vorna" / "bench.db";
  }
  ~Fixture() {
    // Members are destroyed only after this body, so the context is dropped by hand before its
    // files are removed.
    ctx.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on first use and then shared. Each benchmark calls it before its timed loop, which keeps
// the set-up out of the figures.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DbAllThroughDispatcher(benchmark::State& state) {
  Fixture& f = fixture();
  int64_t id = 0;
  for (auto _ : state) {
    // Cycles through the stored ids: 0 gives 1, 999 gives 1000, and 1000 gives 1 again, so each
    // lookup finds a row.
    id = id % 1000 + 1;
    Json rows = call(*f.ctx, "db_all", {{"sql", kQuery}, {"params", {id}}});
    benchmark::DoNotOptimize(rows);
  }
}

// The baseline: a second connection to the fixture's file, with the statement prepared once
// outside the loop.
void BM_DbAllDirect(benchmark::State& state) {
  Fixture& f = fixture();
  auto conn = open_encrypted(f.file, kKey);
  if (!conn) {
    state.SkipWithError(conn.error().c_str());
    return;
  }
  sqlite3* db = conn->get();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kQuery, -1, &st, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    return;
  }
  const int columns = sqlite3_column_count(st);
  int64_t id = 0;
  for (auto _ : state) {
    id = id % 1000 + 1;
    sqlite3_bind_int64(st, 1, id);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) {
        // Each value is fetched by its stored type, so the baseline also pays for reading the
        // columns: stock 12.5 goes through the double branch, name through the text one.
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(st, i)); break;
          case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(st, i)); break;
          default: benchmark::DoNotOptimize(sqlite3_column_text(st, i)); break;
        }
      }
    }
    // SQLite refuses a new binding on a statement that has been stepped and not reset; the reset
    // also ends the read.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// The bare command path with no database work, to tell pool hand-off apart from statement work.
void BM_EmptyTaskThroughDispatcher(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(call(*f.ctx, "bench_noop", Json::object()));
}

// Wall-clock time is needed because the dispatcher's work runs on a pool thread, whose CPU time
// the calling thread would not show.
BENCHMARK(BM_DbAllDirect)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DbAllThroughDispatcher)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyTaskThroughDispatcher)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints the per-call difference between the two, the figure the target is stated in.
class DifferenceReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; otherwise its one run does.
    for (const auto& r : runs) {
      // With five repetitions the individual runs carry repetitions = 5 and are passed over,
      // leaving the median aggregate; a plain run carries at most 1 and is taken directly.
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      // The bare function name lacks suffixes such as "/real_time", so Finalize can look it up as
      // written. The time comes in the benchmark's own unit, so the registrations must stay in
      // microseconds for the printed "us" to hold.
      if ((single || median) && !r.error_occurred) micros_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto d = micros_.find("BM_DbAllDirect");
    auto v = micros_.find("BM_DbAllThroughDispatcher");
    // A benchmark that was filtered out or failed has no entry, and then no difference is printed.
    if (d == micros_.end() || v == micros_.end()) return;
    std::printf("db_all one row: direct %.2f us, through the dispatcher %.2f us, difference %.2f us "
                "(target: within 50 us)\n",
                d->second, v->second, v->second - d->second);
  }

 private:
  std::map<std::string, double> micros_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!sqlcipher_available()) {
    std::fprintf(stderr, "SQLCipher is not linked\n");
    return 1;
  }
  DifferenceReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
