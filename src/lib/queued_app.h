#pragma once
// The stand-in for the desktop shell used by the command host and the tests: dialogs answer from a queue that the caller
// fills in advance, and exit requests and events are recorded for the caller to read.
#include <deque>
#include <mutex>

#include "lib/app_handle.h"

namespace vorna {

class QueuedApp : public AppHandle {
 public:
  void request_exit(int code) override;
  std::optional<DialogAnswer> open_file_dialog(const std::optional<std::string>& title,
                                               const std::vector<FileFilter>& filters) override;
  std::optional<DialogAnswer> open_folder_dialog(const std::optional<std::string>& title) override;
  std::optional<DialogAnswer> save_file_dialog(const std::string& proposed_name,
                                               const std::vector<FileFilter>& filters) override;
  bool emit_all(const std::string& event, const Json& payload) override;

  // An answer for the next dialog: null (cancel), {"path": ...} or {"url": ...}.
  void push_answer(const Json& answer);
  // Every dialog opened so far, oldest first, as {"kind", "title", "proposedName", "filters"}.
  Json dialog_log() const;
  Json exit_log() const;
  Json event_log() const;

 private:
  std::optional<DialogAnswer> next_answer(Json request);

  mutable std::mutex mu_;
  std::deque<Json> answers_;
  Json dialogs_ = Json::array();
  Json exits_ = Json::array();
  Json events_ = Json::array();
};

}  // namespace vorna
