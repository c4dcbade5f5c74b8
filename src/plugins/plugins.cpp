/*
 * Decides which plugin calls a page may make and carries out those that pass. PluginHost::handle
 * takes a call named "plugin:<plugin>|<op>" and refuses it unless both the window label and the
 * capability table allow it. Store and http operations are handed on together with the responder,
 * and those plugins answer for themselves; the rest runs at once in window_op, whose result handle
 * sends back. window_op checks the page's arguments with the helpers above it before passing them
 * to WindowHost.
 */
#include "plugins/plugins.h"

#include <algorithm>
#include <map>
#include <set>

#include "lib/run_blocking.h"
#include "plugins/http_client.h"
#include "plugins/kv_store.h"
#include "util/text.h"

namespace vorna {

namespace {

// What the pages of the allowed windows may call, per plugin. Anything else is refused before it
// reaches a plugin, whatever the plugin itself offers.
const std::map<std::string, std::set<std::string>>& capability() {
  // An entry grants an operation but does not implement it: "theme" of "window" passes this table,
  // yet window_op has no branch for it and answers that it was not found. A new operation
  // therefore needs both an entry here and a handler.
  static const std::map<std::string, std::set<std::string>> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
        "reload", "reset", "save", "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "print",
        "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "show", "theme", "title"}},
  };
  return table;
}

// Both names must match exactly; an unknown plugin is refused just like an unlisted operation.
bool granted(const std::string& plugin, const std::string& op) {
  auto it = capability().find(plugin);
  return it != capability().end() && it->second.count(op) > 0;
}

// Window labels and event names: the same narrow alphabet everywhere, so a label can never be
// mistaken for a path or a script fragment by the window layer.
bool valid_name(const std::string& s, const std::string& extra) {
  // Length is counted in bytes, from 1 to 256. extra widens the alphabet for one caller: "a.b"
  // passes as an event name, where extra holds the dot, but not as a window label.
  if (s.empty() || s.size() > 256) return false;
  // The unsigned type matters, because isalnum is undefined for negative values.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':') continue;
    if (extra.find(static_cast<char>(c)) != std::string::npos) continue;
    return false;
  }
  return true;
}

std::string lower_prefix(const std::string& s, size_t n) {
  // substr stops at the end of a shorter string, so n may exceed the length. Only this copy is
  // lowered; the caller's text keeps its case.
  std::string out = s.substr(0, n);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A link the system opener may receive: web pages, mail and telephone numbers only.
bool openable_url(const std::string& url) {
  // Runs ahead of the scheme tests, so mail and telephone links are held to it as well.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
  }
  // Schemes ignore case, and 8 bytes cover the longest prefix compared here, the 7 of "mailto:".
  // "MAILTO:x" is thus matched as "mailto:x".
  const std::string head = lower_prefix(url, 8);
  if (head.rfind("mailto:", 0) == 0 || head.rfind("tel:", 0) == 0) return true;
  return http_url_in_scope(url);
}

// A page a new window may load: a path of the application's own pages, never another origin.
bool own_page(const std::string& url) {
  if (url.empty()) return true;
  // "//host" names another origin without any scheme, and browsers read a backslash in a web
  // address as a slash, so both forms are refused before the scheme test.
  if (url.rfind("//", 0) == 0 || url.find('\\') != std::string::npos) return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  // A scheme is letters, digits, "+", "-" or "." before the first ":", ahead of any "/", "?" or
  // "#".
  size_t colon = url.find(':');
  size_t stop = url.find_first_of("/?#");
  // In "settings?next=a:b" the "?" at 8 comes before the ":" at 15, so the colon is no scheme and
  // the page passes. "data:x" has a colon and no stop character, so it is refused.
  return colon == std::string::npos || (stop != std::string::npos && stop < colon);
}

// Builds a new object from checked fields instead of passing the page's own on, so a key not named
// here never reaches the window layer. For the optional fields, null counts as absent.
Result<Json> window_options(const Json& args) {
  if (!args.is_object() || !args.contains("options") || !args["options"].is_object()) {
    return err("invalid args `options` for command `plugin:webview|create_webview_window`: "
               "command plugin:webview|create_webview_window missing required key options");
  }
  const Json& in = args["options"];
  Json out = Json::object();
  if (!in.contains("label") || !in["label"].is_string() ||
      !valid_name(in["label"].get<std::string>(), "")) {
    return err("Window label must be letters, digits, \"-\", \"/\", \":\" or \"_\"");
  }
  out["label"] = in["label"];
  // A missing url, or one that is not text, falls back to the start page rather than failing.
  const std::string url = in.contains("url") && in["url"].is_string()
                              ? in["url"].get<std::string>() : "index.html";
  if (!own_page(url)) return err("A window may only load the application's own pages: " + clipped(url));
  out["url"] = url;
  if (in.contains("title") && !in["title"].is_null()) {
    if (!in["title"].is_string()) return err("Window title must be text");
    out["title"] = in["title"];
  }
  for (const char* k : {"x", "y", "width", "height"}) {
    if (!in.contains(k) || in[k].is_null()) continue;
    if (!in[k].is_number()) return err(std::string("Window ") + k + " must be a number");
    double v = in[k].get<double>();
    // Both bounds are exclusive, and the negated form also refuses NaN, for which every comparison
    // is false. Positions may be negative: -50 is accepted for x but fails the next test for
    // width.
    if (!(v > -1e6 && v < 1e6)) return err(std::string("Window ") + k + " is out of range");
    if ((std::string(k) == "width" || std::string(k) == "height") && v <= 0) {
      return err(std::string("Window ") + k + " must be above 0");
    }
    out[k] = v;
  }
  for (const char* k : {"fullscreen", "decorations", "focus", "visible", "center"}) {
    if (!in.contains(k) || in[k].is_null()) continue;
    if (!in[k].is_boolean()) return err(std::string("Window ") + k + " must be true or false");
    out[k] = in[k];
  }
  return out;
}

// A label that is not text is treated like a missing one and gives the fallback.
std::string label_arg(const Json& args, const std::string& fallback) {
  if (args.is_object() && args.contains("label") && args["label"].is_string()) {
    return args["label"].get<std::string>();
  }
  return fallback;
}

// Success carries no value, so the page receives null.
Result<Json> status_reply(const Status& st) {
  if (!st) return st.take_error();
  return Json(nullptr);
}

}  // namespace

// The match is exact. A window created under another label can show a page, but handle refuses its
// plugin calls.
bool plugin_window_allowed(const std::string& label) {
  return label == "main" || label == "customer";
}

// ctx and windows are references and must outlive this object. Members are destroyed in reverse
// order, http before store, and each of the two waits for its running work to end.
struct PluginHost::Impl {
  Impl(AppContext& c, WindowHost& w) : ctx(c), windows(w), store(c), http(c.pool) {}
  AppContext& ctx;
  WindowHost& windows;
  KvStores store;
  HttpClient http;

  Result<Json> window_op(const std::string& plugin, const std::string& op, const Call& call);
};

PluginHost::PluginHost(AppContext& ctx, WindowHost& windows)
    : impl_(std::make_unique<Impl>(ctx, windows)) {}

// Defined here because unique_ptr can delete Impl only where the type is complete.
PluginHost::~PluginHost() = default;

// Runs on the caller's thread and returns its answer instead of sending it. ArgError may be thrown
// for bad arguments, so the caller has to catch it.
Result<Json> PluginHost::Impl::window_op(const std::string& plugin, const std::string& op,
                                         const Call& call) {
  const Json& args = call.args;
  const std::string command = "plugin:" + plugin + "|" + op;
  Args a(command, args);

  if (plugin == "event" && (op == "emit" || op == "emit_to")) {
    // Stays unset for emit; emit_to fills it with one checked label.
    std::optional<std::string> target;
    if (op == "emit_to") {
      target = a.text("target");
      if (!valid_name(*target, "")) return err("Invalid window label: " + clipped(*target));
    }
    const std::string event = a.text("event");
    if (!valid_name(event, ".")) {
      return err("Event names must be letters, digits, \"-\", \"/\", \":\", \".\" or \"_\"");
    }
    // A missing payload is sent as null, so leaving it out is no error.
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    if (!windows.emit(target, event, payload)) return err("The event " + clipped(event) + " could not be sent");
    return Json(nullptr);
  }
  if (plugin == "opener" && op == "open_url") {
    const std::string url = a.text("url");
    if (!openable_url(url)) return err("Not allowed to open url " + clipped(url));
    return status_reply(windows.open_url(url));
  }
  if (plugin == "webview" && op == "print") {
    // A page prints itself; it has no say over other windows.
    return status_reply(windows.print(call.window));
  }
  if (plugin == "webview" && op == "create_webview_window") {
    auto options = window_options(args);
    if (!options) return options.take_error();
    return status_reply(windows.create_window(*options));
  }
  if (plugin == "window" && op == "get_all_windows") {
    Json out = Json::array();
    for (const auto& l : windows.window_labels()) out.push_back(l);
    return out;
  }
  if (plugin == "window" && (op == "show" || op == "close")) {
    // Without a label the operation applies to the calling window; with one, a page may show or
    // close another window.
    const std::string label = label_arg(args, call.window);
    if (!valid_name(label, "")) return err("Invalid window label: " + clipped(label));
    auto labels = windows.window_labels();
    // The label must belong to an existing window, so a well-formed but unknown one gets an error
    // that names it.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
      return err("Window not found: " + clipped(label));
    }
    return status_reply(op == "show" ? windows.show_window(label) : windows.close_window(label));
  }
  if (plugin == "window" && op == "available_monitors") return windows.available_monitors();
  if (plugin == "window" && op == "primary_monitor") {
    Json all = windows.available_monitors();
    // The first monitor in the list is taken as the primary one; an empty list gives null.
    return all.is_array() && !all.empty() ? all[0] : Json(nullptr);
  }
  if (plugin == "window" && (op == "current_monitor" || op == "scale_factor")) {
    const std::string label = label_arg(args, call.window);
    Json m = windows.current_monitor(label);
    if (op == "current_monitor") return m;
    // If the window's monitor is unknown or reports no numeric factor, the answer is 1.0, so the
    // page gets a number either way.
    if (m.is_object() && m.contains("scaleFactor") && m["scaleFactor"].is_number()) {
      return m["scaleFactor"];
    }
    return Json(1.0);
  }
  // Reached by operations the table grants but no branch above handles.
  return err(not_found_message(command));
}

// False means the name is not a plugin call and nothing was answered. True means the call was
// dealt with here, refusals and errors included, so the caller must not answer it again.
bool PluginHost::handle(Call call) {
  if (call.name.rfind("plugin:", 0) != 0) return false;
  // Uses call.respond by reference, so it must not run once the responder has been moved away; the
  // store and http branches return right after the move for that reason.
  auto reply = [&](const Result<Json>& r) {
    try {
      r ? call.respond(true, r.value()) : call.respond(false, Json(r.error()));
    } catch (...) {
      // A page that has gone away cannot be answered.
    }
  };
  // 7 is the length of "plugin:". "plugin:store|get" leaves "store|get", which the first bar
  // splits into plugin "store" and operation "get".
  const std::string rest = call.name.substr(7);
  const size_t bar = rest.find('|');
  const std::string plugin = bar == std::string::npos ? rest : rest.substr(0, bar);
  const std::string op = bar == std::string::npos ? "" : rest.substr(bar + 1);

  // Stands ahead of every dispatch, so no plugin sees a call that was not granted. The names come
  // from the page and are clipped before they go into the message.
  if (!plugin_window_allowed(call.window) || !granted(plugin, op)) {
    reply(err(clipped(call.name) + " not allowed on window \"" + clipped(call.window) + "\""));
    return true;
  }
  if (plugin == "store" && KvStores::has_op(op)) {
    // The job outlives this call, so arguments and responder are moved into it; the answer comes
    // from a pool thread.
    impl_->store.handle(op, std::move(call.args), std::move(call.respond));
    return true;
  }
  if (plugin == "http" && HttpClient::has_op(op)) {
    impl_->http.handle(op, call.args, std::move(call.respond));
    return true;
  }
  Result<Json> r = err("");
  // Exceptions become error answers here, so the page still gets a reply and handle's caller does
  // not see them.
  try {
    r = impl_->window_op(plugin, op, call);
  } catch (const ArgError& e) {
    r = err(e.what());
  } catch (...) {
    r = err(task_failed_message(next_task_id(), std::current_exception()));
  }
  reply(r);
  return true;
}

}  // namespace vorna
