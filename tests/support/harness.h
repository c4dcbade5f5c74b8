#pragma once
// In-process access to the dispatcher for the suites: a context over a private data directory and
// the real keychain, and a synchronous call helper.
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/dispatcher.h"
#include "lib/queued_app.h"
#include "secrets/secret_store.h"

namespace vorna::test {

struct Answer {
  bool ok = false;
  Json value;
  // The error text when !ok (empty otherwise).
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : ""; }
};

// A fresh temporary folder, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file's whole contents, byte for byte (empty when it cannot be read).
std::string read_file(const std::filesystem::path& p);

// An application context whose data directory lies in its own temporary folder.
// A keychain kept in memory, for calls that take one in place of the system's.
struct MemoryKeys : SecretStore {
  std::map<std::string, std::string> values;
  Result<std::optional<std::string>> get(const std::string& name) override {
    auto it = values.find(name);
    return it == values.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Status set(const std::string& name, const std::string& value) override {
    values[name] = value;
    return {};
  }
  Status remove(const std::string& name) override {
    values.erase(name);
    return {};
  }
};

class TestApp {
 public:
  TestApp();
  ~TestApp();

  // Sends one call through invoke_handler and waits for its answer.
  Answer call(const std::string& name, const Json& args = Json::object(),
              const std::string& window = "main");
  // Sends one call without waiting; the future holds the answer.
  std::future<Answer> start(const std::string& name, const Json& args = Json::object(),
                            const std::string& window = "main");

  AppContext& ctx() { return *ctx_; }
  QueuedApp& shell() { return *app_; }
  // <root>/com.vorna.desktop/vorna
  std::filesystem::path data_dir() const;
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  TempDir root_;
  std::shared_ptr<QueuedApp> app_;
  std::unique_ptr<AppContext> ctx_;
};

}  // namespace vorna::test
