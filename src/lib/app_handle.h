#pragma once
// What command bodies may ask of the shell that runs them: the desktop window or the headless
// command host.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vorna {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// A native dialog reports either a file-system path or a URL.
struct DialogAnswer {
  enum class Kind { Path, Url } kind = Kind::Path;
  std::string value;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The platform's per-user data folder joined with the application identifier (not yet "vorna").
  virtual Result<std::filesystem::path> app_data_root();

  // Ends the application with the code; may return before the process ends.
  virtual void request_exit(int code) = 0;

  // Native dialogs. Called from blocking-pool threads; they block until the user answers.
  // nullopt means cancelled.
  virtual std::optional<DialogAnswer> open_file_dialog(const std::optional<std::string>& title,
                                                       const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<DialogAnswer> open_folder_dialog(const std::optional<std::string>& title) = 0;
  virtual std::optional<DialogAnswer> save_file_dialog(const std::string& proposed_name,
                                                       const std::vector<FileFilter>& filters) = 0;

  // Sends an event to every window's listeners; false when it could not be sent.
  virtual bool emit_all(const std::string& event, const Json& payload) = 0;
};

inline constexpr const char* kAppIdentifier = "com.vorna.desktop";

}  // namespace vorna
