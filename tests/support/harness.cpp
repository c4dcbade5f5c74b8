/*
 * Runs the dispatcher in-process for the suites, with the app data root moved into a temporary
 * folder. Each call gets a promise that its respond callback fulfils; start returns the future and
 * call blocks on it. The folder outlives the context and app using it.
 */
#include "support/harness.h"

#include <fstream>
#include <future>
#include <iterator>
#include <random>

namespace vorna::test {

namespace {

class RootedApp : public QueuedApp {
 public:
  explicit RootedApp(std::filesystem::path root) : root_(std::move(root)) {}
  Result<std::filesystem::path> app_data_root() override { return root_ / kAppIdentifier; }

 private:
  std::filesystem::path root_;
};

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("vorna-test-" + std::to_string(rd()) + std::to_string(rd()));
    // False means the name is already taken, so another is drawn; other failures throw.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights return first, so a test that removed them from the folder does not block its
  // deletion.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp() {
  app_ = std::make_shared<RootedApp>(root_.path());
  ctx_ = std::make_unique<AppContext>(app_, make_keychain_store());
}

TestApp::~TestApp() { ctx_.reset(); }

std::filesystem::path TestApp::data_dir() const {
  return root_.path() / kAppIdentifier / "vorna";
}

std::future<Answer> TestApp::start(const std::string& name, const Json& args, const std::string& window) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Call c;
  c.name = name;
  c.args = args;
  c.window = window;
  // The callback shares ownership of the promise, since the answer may come after start has
  // returned.
  c.respond = [promise](bool ok, const Json& v) { promise->set_value(Answer{ok, v}); };
  // When no handler takes the call, it is answered here, or the future would never become ready.
  if (!invoke_handler(*ctx_, std::move(c))) promise->set_value(Answer{false, Json(not_found_message(name))});
  return future;
}

Answer TestApp::call(const std::string& name, const Json& args, const std::string& window) {
  return start(name, args, window).get();
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vorna::test
