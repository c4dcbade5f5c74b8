#pragma once
// The shell's plugin commands that the page may call ("plugin:<name>|<op>"), shared by the desktop
// window and the command host's browser harness. Window operations, events, printing and the
// system opener are delegated to a WindowHost; the key-value store file and the HTTP client are
// implemented here without any GUI toolkit.
//
// Page channel (both shells speak it):
//   page -> native: {"cmd": "<command or plugin:name|op>", "args": {...}}   (from window <label>)
//   reply:          {"ok": value} or {"error": value}
//   native -> page: events {"event": name, "payload": value}, delivered to every window
//                   (emit) or to one label (emit_to).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.h"

namespace vorna {

// What every shell tells all its pages about the windows, so a page that keeps track of another
// window need not keep asking: a window is gone ({"label"}), the monitors changed (null).
inline constexpr const char* kWindowClosedEvent = "vorna://window-closed";
inline constexpr const char* kMonitorsChangedEvent = "vorna://monitors-changed";

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // options: label, url, title, x, y, width, height, fullscreen, decorations, focus, visible
  virtual Status create_window(const Json& options) = 0;
  virtual Status show_window(const std::string& label) = 0;
  virtual Status close_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // [{name, position: {x, y}, size: {width, height}, scaleFactor}]
  virtual Json available_monitors() = 0;
  virtual Json current_monitor(const std::string& label) = 0;
  virtual Status print(const std::string& label) = 0;
  // Only http, https, mailto and tel reach here; the host hands them to the system.
  virtual Status open_url(const std::string& url) = 0;
  // target nullopt: every window. False when it could not be sent.
  virtual bool emit(const std::optional<std::string>& target, const std::string& event,
                    const Json& payload) = 0;
};

// The windows whose pages may use plugin commands.
bool plugin_window_allowed(const std::string& label);

class PluginHost {
 public:
  PluginHost(AppContext& ctx, WindowHost& windows);
  ~PluginHost();
  // Answers a "plugin:..." call through call.respond and returns true; false when the name is
  // not a plugin command. Refuses calls from windows outside the capability.
  bool handle(Call call);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorna
