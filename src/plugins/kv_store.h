#pragma once
// The page's key-value store files: JSON objects kept in the data directory, one file per store
// name, read on first use and written whole through a temporary sibling and a rename.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/dispatcher.h"

namespace vorna {

// A plain file name: no separators, not "." or "..", nothing that reaches outside the folder.
bool valid_store_name(const std::string& name);

// Reads a store file. A missing or empty file is an empty object; anything that is not a JSON
// object is refused so that the next write never replaces data it could not read.
Result<Json> read_store_file(const std::filesystem::path& file);
// Replaces the file in one step, so a crash leaves either the old or the new content.
Status write_store_file(const std::filesystem::path& file, const Json& data);

class KvStores {
 public:
  explicit KvStores(AppContext& ctx);
  ~KvStores();

  // Runs "plugin:store|<op>" off the calling thread. Operations run one after another in the
  // order they arrive, so a page's set followed by save lands in that order.
  void handle(const std::string& op, Json args, Responder respond);
  static bool has_op(const std::string& op);

 private:
  struct Store {
    Json data = Json::object();
    Json defaults = Json::object();
    bool auto_save = true;
    // The data differs from what this process last wrote to the file (or has not been written).
    bool unsaved = true;
  };
  Result<Json> run(const std::string& op, const Json& args);
  Result<Json> load(const std::string& name, const Args& a, const Json& args);
  Result<Json> reload(const std::string& name);
  // The operations on one store's keys, opening the store first when it is not loaded yet.
  Result<Json> run_on_store(const std::string& op, const std::string& name, const Args& a,
                            const Json& args);
  Result<Store*> open(const std::string& name, bool create_auto_save);
  Status persist(const std::string& name, const Store& s);
  void drain();

  AppContext& ctx_;
  std::map<std::string, Store> stores_;  // touched only by the draining job

  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
};

}  // namespace vorna
