/*
 * Each dialog call builds a JSON description of its request and hands it to next_answer, which
 * logs it and takes the oldest queued answer without waiting for one. One mutex covers the answer
 * queue and the three logs, and the log readers return copies. An answer has to be pushed before
 * the dialog call that is to use it.
 */
#include "lib/queued_app.h"

namespace vorna {

namespace {

Json filters_json(const std::vector<FileFilter>& filters) {
  Json out = Json::array();
  for (const auto& f : filters) out.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

}  // namespace

void QueuedApp::request_exit(int code) {
  std::lock_guard lk(mu_);
  exits_.push_back(code);
}

std::optional<DialogAnswer> QueuedApp::next_answer(Json request) {
  std::lock_guard lk(mu_);
  // Logged before the queue is looked at, so a dialog that finds no answer still appears in the
  // log.
  dialogs_.push_back(std::move(request));
  if (answers_.empty()) return std::nullopt;
  Json a = answers_.front();
  answers_.pop_front();
  // The answer is already off the queue, whatever its shape: null or {"path": 5} gives nullopt,
  // just as an empty queue does. With both strings present, the path wins.
  if (a.is_object() && a.contains("path") && a["path"].is_string()) {
    return DialogAnswer{DialogAnswer::Kind::Path, a["path"].get<std::string>()};
  }
  if (a.is_object() && a.contains("url") && a["url"].is_string()) {
    return DialogAnswer{DialogAnswer::Kind::Url, a["url"].get<std::string>()};
  }
  return std::nullopt;
}

std::optional<DialogAnswer> QueuedApp::open_file_dialog(const std::optional<std::string>& title,
                                                      const std::vector<FileFilter>& filters) {
  return next_answer(Json{{"kind", "file"},
                          {"title", title ? Json(*title) : Json(nullptr)},
                          {"filters", filters_json(filters)}});
}

std::optional<DialogAnswer> QueuedApp::open_folder_dialog(const std::optional<std::string>& title) {
  return next_answer(Json{{"kind", "folder"}, {"title", title ? Json(*title) : Json(nullptr)}});
}

std::optional<DialogAnswer> QueuedApp::save_file_dialog(const std::string& proposed_name,
                                                      const std::vector<FileFilter>& filters) {
  return next_answer(
      Json{{"kind", "save"}, {"proposedName", proposed_name}, {"filters", filters_json(filters)}});
}

bool QueuedApp::emit_all(const std::string& event, const Json& payload) {
  std::lock_guard lk(mu_);
  events_.push_back(Json{{"event", event}, {"payload", payload}});
  return true;
}

void QueuedApp::push_answer(const Json& answer) {
  std::lock_guard lk(mu_);
  answers_.push_back(answer);
}

Json QueuedApp::dialog_log() const {
  std::lock_guard lk(mu_);
  return dialogs_;
}

Json QueuedApp::exit_log() const {
  std::lock_guard lk(mu_);
  return exits_;
}

Json QueuedApp::event_log() const {
  std::lock_guard lk(mu_);
  return events_;
}

}  // namespace vorna
