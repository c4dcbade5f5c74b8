// backup_create and backup_restore of a 100 MB store against their floor: one Argon2id
// derivation with the backup's costs plus plain copies of the same file.
//
// Target: each of create and restore takes at most Argon2id + 2 x copy, and a backup taken while
// the till commits a sale every second (or ten, or forty) takes about what it takes on a quiet
// store: the sales made meanwhile never send the copy back to its start.
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <random>

#include "backup/backup.h"
#include "crypto/crypto.h"
#include "db/db.h"

using namespace vorna;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kPass = "bench passphrase";

struct Fixture {
  fs::path root;
  fs::path data_dir;
  fs::path out;
  std::string backup;

  Fixture() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("vorna-backup-bench-" + std::to_string(rd()));
    data_dir = root / "data";
    out = root / "out";
    fs::create_directories(data_dir);
    fs::create_directories(out);
    auto conn = open_encrypted(data_dir / "store.db", kKey);
    if (!conn) std::abort();
    // About 100 MB of rows shaped like a shop's documents: mostly text-sized values.
    const char* sql =
        "PRAGMA journal_mode = WAL;"
        "CREATE TABLE docs(id INTEGER PRIMARY KEY, body BLOB);"
        "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 200000)"
        " INSERT INTO docs(body) SELECT randomblob(480) FROM s;"
        "PRAGMA wal_checkpoint(TRUNCATE);";
    if (sqlite3_exec(conn->get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    conn->reset();
    auto made = backup_create_body(data_dir, out.string(), kPass, "store.db", kKey, std::nullopt);
    if (!made) std::abort();
    backup = made->path;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void Argon2id(benchmark::State& state) {
  const auto salt = random_array<16>();
  for (auto _ : state) {
    auto k = derive_key(reinterpret_cast<const uint8_t*>(kPass.data()), kPass.size(), salt.data(),
                        salt.size(), 65536, 3, 1);
    benchmark::DoNotOptimize(k);
  }
}

void FileCopy(benchmark::State& state) {
  auto& f = fixture();
  const fs::path copy = f.root / "copy.db";
  for (auto _ : state) {
    fs::copy_file(f.data_dir / "store.db", copy, fs::copy_options::overwrite_existing);
  }
  state.counters["MB"] = double(fs::file_size(f.data_dir / "store.db")) / 1e6;
  fs::remove(copy);
}

void BackupCreate(benchmark::State& state) {
  auto& f = fixture();
  const fs::path dir = f.root / "created";
  for (auto _ : state) {
    auto made = backup_create_body(f.data_dir, dir.string(), kPass, "store.db", kKey, std::nullopt);
    if (!made) state.SkipWithError(made.error().c_str());
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

// The till on its own connection, committing `state.range(0)` sales a second for as long as each
// backup runs.
void BackupCreateBesideATill(benchmark::State& state) {
  auto& f = fixture();
  const fs::path dir = f.root / "created";
  const int per_second = int(state.range(0));
  auto till = open_encrypted(f.data_dir / "store.db", kKey);
  if (!till) std::abort();
  sqlite3_exec(till->get(), "CREATE TABLE IF NOT EXISTS sales(id INTEGER PRIMARY KEY, body BLOB)", nullptr, nullptr, nullptr);
  int64_t sold = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<int64_t> during{0};
    std::thread selling([&] {
      const auto gap = std::chrono::microseconds(1000000 / per_second);
      auto next = std::chrono::steady_clock::now();
      while (!done) {
        if (sqlite3_exec(till->get(), "INSERT INTO sales(body) VALUES (randomblob(600))", nullptr, nullptr, nullptr) == SQLITE_OK) ++during;
        next += gap;
        while (!done && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto made = backup_create_body(f.data_dir, dir.string(), kPass, "store.db", kKey, std::nullopt);
    done = true;
    selling.join();
    sold += during;
    if (!made) state.SkipWithError(made.error().c_str());
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["sales_during"] = benchmark::Counter(double(sold), benchmark::Counter::kAvgIterations);
}

void BackupRestore(benchmark::State& state) {
  auto& f = fixture();
  DbState db = make_db_state();
  for (auto _ : state) {
    auto key = backup_restore_body(f.data_dir, db, f.backup, kPass, "restored.db");
    if (!key) state.SkipWithError(key.error().c_str());
  }
}

}  // namespace

BENCHMARK(Argon2id)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FileCopy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BackupCreate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BackupCreateBesideATill)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BackupRestore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
