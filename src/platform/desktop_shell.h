#pragma once
// The desktop shell over GTK 3 and WebKitGTK: windows showing the embedded front end, the page's
// channel to the commands and plugins, events to the pages, native dialogs and the exit request.
// Every GTK and WebKit call happens on the main thread; calls from other threads are handed to it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "lifecycle/close_path.h"
#include "platform/assets.h"
#include "plugins/plugins.h"

namespace vorna {

struct WindowSpec {
  std::string label;
  std::string url;    // an address of the embedded front end
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  std::optional<int> x, y;
  bool fullscreen = false;
  bool decorations = true;
  bool focus = true;
  bool visible = true;
};

// The application context, built once at start-up from what is fixed at build time.
struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  WindowSpec main_window;
  std::vector<unsigned char> icon_png;  // the 32 by 32 window icon, decompressed
};

// What a build of the program puts together: the production program and the test build differ
// only here.
struct ShellOptions {
  AssetSet assets;
  const AssetTable* icons = nullptr;
  // The main window's page below the app origin.
  std::string start_page = "index.html";
  // Added to every page before its own scripts (the test build uses it to report painting).
  std::string extra_script;
  // Lets a test build add its own commands once the context exists.
  std::function<void(AppContext&, class DesktopShell&)> extend;
  // Lets WebKitWebDriver drive the main window. Only the test build ever sets it: a program that
  // accepts automation can be steered by anything that reaches its inspector port.
  bool allow_automation = false;
  // Lets a test build answer file and folder dialogs itself, since a driven window cannot reach
  // the toolkit's dialog. Gives nothing to show the real dialog; an empty answer is a cancel.
  std::function<std::optional<std::optional<DialogAnswer>>()> dialog_answer;
  // Told on the main thread when a window is first shown on the screen (the test build times the
  // first drawing from it).
  std::function<void(const std::string& label)> on_mapped;
  // Told on the main thread when the toolkit has drawn the product name over a window's view.
  std::function<void(const std::string& label)> on_name_drawn;
  // How long a held close waits for the page before the program ends anyway. A test build may
  // shorten it so a test of the watchdog need not sit out the shop's half minute.
  std::chrono::milliseconds close_watchdog = kCloseWatchdogDelay;
};

// Builds the application context; fails when the embedded front end has no entry page.
Result<AppConfig> build_app_context(const ShellOptions& options);

// Decompresses one embedded file.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

class DesktopShell final : public AppHandle, public WindowHost {
 public:
  explicit DesktopShell(ShellOptions options);
  ~DesktopShell() override;

  // Connects the command dispatcher and the plugins; before start().
  void attach(AppContext& ctx, PluginHost& plugins);
  // After the toolkit is initialised: the shared web context and the main window.
  Status start(const AppConfig& config);
  // Runs the event loop until an exit is requested or the last window has gone; returns the code.
  int run_loop();
  // Brings the main window to the front, from any thread; false when there is none to bring, as
  // while the program is ending.
  bool come_forward();

  // AppHandle
  void request_exit(int code) override;
  std::optional<DialogAnswer> open_file_dialog(const std::optional<std::string>& title,
                                               const std::vector<FileFilter>& filters) override;
  std::optional<DialogAnswer> open_folder_dialog(const std::optional<std::string>& title) override;
  std::optional<DialogAnswer> save_file_dialog(const std::string& proposed_name,
                                               const std::vector<FileFilter>& filters) override;
  bool emit_all(const std::string& event, const Json& payload) override;

  // WindowHost
  Status create_window(const Json& options) override;
  Status show_window(const std::string& label) override;
  Status close_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  Json available_monitors() override;
  Json current_monitor(const std::string& label) override;
  Status print(const std::string& label) override;
  Status open_url(const std::string& url) override;
  bool emit(const std::optional<std::string>& target, const std::string& event,
            const Json& payload) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The process's whole life after entry: assembles the shell, builds the context, runs the loop and
// ends the process with the exit code. Never returns.
[[noreturn]] void run(ShellOptions options);

}  // namespace vorna
