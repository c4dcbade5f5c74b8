#include "lib/dispatcher.h"

namespace vorna {

void add_app_commands(CommandTable& t) {
  t.main("app_info", [](Invocation& in) -> Result<Json> {
    auto dir = resolve_data_dir(*in.ctx.app);
    if (!dir) return dir.take_error();
    Json info = Json::object();
    info["version"] = VORNA_VERSION;
    info["buildDate"] = VORNA_BUILD_DATE;
    info["platform"] = "linux";
    info["dataDir"] = path_text(*dir);
    return info;
  });

  t.main("app_exit", [](Invocation& in) -> Result<Json> {
    in.ctx.app->request_exit(0);
    return Json(nullptr);
  });

  t.main("close_guard_set", [](Invocation& in) -> Result<Json> {
    const bool enabled = in.args.boolean("enabled");
    CloseGuard& g = in.ctx.guard;
    g.enabled.store(enabled);
    g.requested.store(false);
    // Re-arming means the page chose to stay open: a pending close watchdog must not fire.
    if (enabled) g.rearm_epoch.fetch_add(1);
    return Json(nullptr);
  });
}

}  // namespace vorna
