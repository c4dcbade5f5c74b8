#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <optional>

#include "lib/dispatcher.h"
#include "lib/single_instance.h"
#include "platform/desktop_shell.h"
#include "platform/paint_path.h"
#include "secrets/secret_store.h"

namespace vorna {

namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  _exit(101);
}

struct ContextJob {
  const ShellOptions* options;
  std::optional<Result<AppConfig>> result;
};

void* build_context_thread(void* arg) {
  pthread_setname_np(pthread_self(), "vorna-context");
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_app_context(*job->options);
  } catch (const std::exception& e) {
    job->result = Result<AppConfig>(err(e.what()));
  } catch (...) {
    job->result = Result<AppConfig>(err("unknown failure"));
  }
  return nullptr;
}

// The context is built on its own thread with a large stack and joined at once; nothing else
// runs meanwhile.
Result<AppConfig> build_context(const ShellOptions& options) {
  ContextJob job{&options, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return job.result ? *job.result : Result<AppConfig>(err("the context builder did not finish"));
}

// A second program on the same data folder would write the same store from another process: the
// folder is taken here, before anything opens it, and a later start brings the running window
// forward and ends. Without a data folder there is nothing to share, and the program runs as it
// would have.
void take_data_folder(DesktopShell& shell) {
  auto root = shell.app_data_root();
  if (!root) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto taken = claim_data_folder(*root, std::chrono::milliseconds(0));
    if (!taken) return;
    if (taken->outcome == ClaimOutcome::Claimed) {
      // Held for the rest of the process; the system lets go of it when the process ends.
      FolderClaim* claim = taken->claim.release();
      claim->listen_for_later_starts([&shell] { return shell.come_forward(); });
      return;
    }
    // The running program may still be starting, or be ending: it is asked again until it
    // answers or the folder comes free.
    if (ask_holder_to_come_forward(*root)) {
      std::fflush(nullptr);
      _exit(0);
    }
    if (std::chrono::steady_clock::now() >= until) {
      std::fprintf(stderr, "%s: %s\n", kFolderInUse, path_text(*root).c_str());
      std::fflush(nullptr);
      _exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

void run(ShellOptions options) {
  // Before any thread starts: the web processes inherit this environment.
  choose_paint_path();
  // The shell with its page scripts (URL opener), the managed state (close guard, database,
  // keychain) and the plugins, then the command dispatcher.
  auto shell = std::make_shared<DesktopShell>(options);
  take_data_folder(*shell);
  // Both live for the rest of the process; nothing of the back end runs at exit.
  auto* ctx = new AppContext(shell, make_keychain_store());
  auto* plugins = new PluginHost(*ctx, *shell);
  if (options.extend) options.extend(*ctx, *shell);
  shell->attach(*ctx, *plugins);

  auto config = build_context(options);
  if (!config) {
    std::fprintf(stderr, "error while building the generated application context: %s\n",
                 config.error().c_str());
    std::fflush(nullptr);
    _exit(101);
  }

  // Our own options and arguments are none: the toolkit must not read the command line either.
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("error while running the application: cannot open the display");
  }
  if (auto st = shell->start(*config); !st) {
    fatal("error while running the application: " + st.error());
  }
  const int code = shell->run_loop();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace vorna
