// Headless host of the command dispatcher: one JSON request per line on stdin, one answer per
// line on stdout, in completion order.
//   request: {"id": N, "cmd": "name", "args": {...}}
//   answer:  {"id": N, "ok": value} or {"id": N, "error": "message"}
// At end of input it finishes the pending calls and exits 0.
// Every command of the dispatcher is reached this way, the batched database commands included:
//   {"id": 7, "cmd": "db_read", "args": {"statements": [{"sql": "SELECT ...", "params": [1]}], "settled": true}}
//     -> {"id": 7, "ok": {"version": "41.3", "rows": [[{...}, ...]]}}
//   {"id": 8, "cmd": "db_write", "args": {"statements": [...], "expect": "41.3"}}
//     -> {"id": 8, "ok": {"version": "42.3", "changes": [1, 1]}}, or {"id": 8, "ok": {"stale": true, ...}}
//        when the store was written after the read that answered "41.3" (nothing is written then).
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "host_shell.h"
#include "lib/queued_app.h"
#include "lib/dispatcher.h"
#include "lib/single_instance.h"

using namespace vorna;

namespace {

std::mutex out_mu;

void write_line(const Json& j) {
  std::string line = dump_json(j);
  std::lock_guard lk(out_mu);
  std::cout << line << '\n' << std::flush;
}

void add_host_commands(CommandTable& t, std::shared_ptr<QueuedApp> host) {
  t.main("host_dialog_push", [host](Invocation& in) -> Result<Json> {
    Json answer = nullptr;
    // Read straight from the argument object: null is a cancel.
    if (in.args.opt_text("path")) answer = Json{{"path", *in.args.opt_text("path")}};
    if (in.args.opt_text("url")) answer = Json{{"url", *in.args.opt_text("url")}};
    host->push_answer(answer);
    return Json(nullptr);
  });
  t.main("host_dialog_log", [host](Invocation&) -> Result<Json> { return host->dialog_log(); });
  t.main("host_exit_log", [host](Invocation&) -> Result<Json> { return host->exit_log(); });
  t.main("host_event_log", [host](Invocation&) -> Result<Json> { return host->event_log(); });
  t.main("host_close_guard", [](Invocation& in) -> Result<Json> {
    return Json{{"enabled", in.ctx.guard.enabled.load()},
                {"requested", in.ctx.guard.requested.load()}};
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Reading would otherwise flush std::cout from this thread while a task thread writes an answer
  // under out_mu, and the racing flushes send the same answer twice.
  std::cin.tie(nullptr);
  auto host = std::make_shared<QueuedApp>();
  // The host serves the same commands over the same data folder as the desktop program, so it
  // takes the folder the same way: it never writes a store that a running program has open. It has
  // no window to bring forward; it waits a little for a program that is ending, then says why it
  // stops. Without a data folder the commands answer their own messages, as before.
  std::unique_ptr<FolderClaim> claim;
  if (auto root = host->app_data_root()) {
    if (auto taken = claim_data_folder(*root, std::chrono::seconds(10))) {
      if (taken->outcome != ClaimOutcome::Claimed) {
        std::cerr << kFolderInUse << ": " << path_text(*root) << '\n';
        return 3;
      }
      claim = std::move(taken->claim);
    }
  }
  auto ctx = std::make_unique<AppContext>(host, make_keychain_store());
  add_host_commands(*ctx->commands, host);
  std::string shell_error;
  auto shell = vorna::host::HostShell::create(*ctx, argc, argv, shell_error);
  if (!shell) {
    std::cerr << shell_error << '\n';
    return 2;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json req;
    try {
      req = parse_json_bounded(line);
    } catch (const std::exception& e) {
      write_line(Json{{"id", nullptr}, {"error", std::string("Bad request: ") + e.what()}});
      continue;
    }
    Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
    if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
      write_line(Json{{"id", id}, {"error", "Bad request: cmd must be a string"}});
      continue;
    }
    Call call;
    call.name = req["cmd"].get<std::string>();
    call.args = req.contains("args") && !req["args"].is_null() ? req["args"] : Json::object();
    call.window = req.contains("window") && req["window"].is_string()
                      ? req["window"].get<std::string>() : "main";
    call.respond = [id](bool ok, const Json& value) {
      write_line(ok ? Json{{"id", id}, {"ok", value}} : Json{{"id", id}, {"error", value}});
    };
    std::string name = call.name;
    if (shell->handle(call)) continue;
    if (!invoke_handler(*ctx, std::move(call))) {
      write_line(Json{{"id", id}, {"error", not_found_message(name)}});
    }
  }
  shell->wait_if_serving();
  ctx->pool.wait_idle();
  std::cout.flush();
  return 0;
}
