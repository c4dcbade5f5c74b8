#include "platform/desktop_shell.h"

#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "files/downloads.h"
#include "lifecycle/close_path.h"
#include "platform/browser_keys.h"
#include "platform/origin_policy.h"
#include "util/text.h"

namespace vorna {

namespace {

constexpr const char* kMessageHandler = "vorna";
constexpr const char* kProductName = "Vorna Desktop";
constexpr const char* kNotOwnPage = "Commands are only available to Vorna's own pages";

// Sets what the page reads at start: which window it is in, and that it runs inside the desktop
// program rather than a plain browser. Answers travel as JSON text and are parsed here: the web
// view's own conversion of reply objects loses the order of their keys (app_info's fields, a row's
// columns). Messages travel as JSON text too: handed over as an object, a long one (the
// statements of a year's report) was made into script values on this side, written out as
// JSON and only then read, while the next message waited its turn.
//
// The web view offers the message handler to every frame of the page, a sandboxed frame of any
// origin included, and says nothing of which frame sent a message. This script runs in the top
// frame only and is the only holder of the window's key, which it adds to every message; the
// shell answers nothing that lacks it. The key lives in this closure, out of reach of any frame
// that cannot already run script in the top document.
std::string label_script(const std::string& label, const std::string& key) {
  return "(function(){var v=window.__VORNA__||(window.__VORNA__={});v.label=" + dump_json(Json(label)) +
         ";v.isDesktop=true;var k=" + dump_json(Json(key)) + ";"
         "var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.vorna;"
         "if(h&&!h.__vornaText){var post=h.postMessage.bind(h);"
         "Object.defineProperty(h,'postMessage',{value:function(m){"
         "var o=m!==null&&typeof m==='object'?m:{},s;"
         "try{s=JSON.stringify({cmd:o.cmd,args:o.args,key:k});}catch(e){return Promise.reject(e);}"
         "return post(s).then(function(t){"
         "return typeof t==='string'?JSON.parse(t):t;});}});"
         "Object.defineProperty(h,'__vornaText',{value:true});"
         // The web view hands out the same handler object only while something holds it; once
         // collected, a fresh one without the key would take its place.
         "Object.defineProperty(v,'handler',{value:h});}})();";
}

// Links meant for a new window (target "_blank", or Ctrl or Shift held) to the web, mail or
// telephone go to the system's handler; the page itself stays where it is.
constexpr const char* kOpenerScript = R"JS(
(function () {
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.tagName === 'A' && el.href) { a = el; break; }
    }
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorna;
    if (!h) return;
    var p = h.postMessage({ cmd: 'plugin:opener|open_url', args: { url: url.href } });
    if (p && typeof p.catch === 'function') p.catch(function () {});
  });
})();
)JS";

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<Task*>(data); }

// Queues work for the main thread. An idle source on the default context, never a direct call:
// a worker must not run toolkit code even when the loop happens to be idle.
void post_main(Task fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), drop_task);
}

std::string glib_error_text(GError* e) {
  std::string s = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

}  // namespace

// ---- context ----------------------------------------------------------------------------------

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  size_t size = out.size();
  const auto r = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                         reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) {
    return err(std::string("the embedded file ") + asset.path + " is damaged");
  }
  return out;
}

Result<AppConfig> build_app_context(const ShellOptions& options) {
  const EmbeddedAsset* entry = find_asset(options.assets, kEntryPage);
  if (!entry) return err("the embedded front end has no entry page /index.html");
  if (auto page = decompress_asset(*entry); !page) return page.take_error();

  AppConfig c;
  c.product_name = kProductName;
  c.identifier = kAppIdentifier;
  c.version = VORNA_VERSION;
  WindowSpec& w = c.main_window;
  w.label = kMainWindowLabel;
  w.url = window_url_for(options.start_page);
  if (w.url.empty()) return err("the start page is not a page of the embedded front end");
  w.title = kProductName;
  w.width = 1280;
  w.height = 800;
  w.min_width = 1024;
  w.min_height = 560;
  if (options.icons) {
    if (const EmbeddedAsset* icon = find_asset({options.icons}, "/icons/32x32.png")) {
      auto png = decompress_asset(*icon);
      if (!png) return png.take_error();
      c.icon_png.assign(png->begin(), png->end());
    }
  }
  return c;
}

// ---- the shell --------------------------------------------------------------------------------

struct Win {
  DesktopShell::Impl* impl = nullptr;
  std::string label;
  std::string key;  // held by the top frame's start script only
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The product name drawn by the toolkit over the view until the page has drawn its first frame,
  // so a window that appears while the machine is busy is never an empty rectangle.
  GtkWidget* cover = nullptr;
  bool name_drawn = false;
  WebKitUserContentManager* ucm = nullptr;
};

struct DesktopShell::Impl {
  DesktopShell* self = nullptr;
  ShellOptions options;
  std::thread::id main_thread = std::this_thread::get_id();
  AppContext* ctx = nullptr;
  PluginHost* plugins = nullptr;
  WebKitWebContext* web = nullptr;
  GdkPixbuf* icon = nullptr;
  std::string main_label;
  // Main thread only.
  std::map<std::string, std::unique_ptr<Win>> windows;
  bool exiting = false;
  int exit_code = 0;

  std::mutex cache_mu;
  std::map<const EmbeddedAsset*, GBytes*> decoded;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  // Runs fn on the main thread and waits for its result.
  template <class T>
  T sync(std::function<T()> fn) {
    if (on_main()) return fn();
    auto p = std::make_shared<std::promise<T>>();
    auto fut = p->get_future();
    post_main([p, fn = std::move(fn)] {
      try {
        p->set_value(fn());
      } catch (...) {
        p->set_exception(std::current_exception());
      }
    });
    return fut.get();
  }

  Win* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  GBytes* asset_bytes(const EmbeddedAsset* a) {
    std::lock_guard lk(cache_mu);
    auto it = decoded.find(a);
    if (it != decoded.end()) return g_bytes_ref(it->second);
    auto raw = decompress_asset(*a);
    if (!raw) return nullptr;
    GBytes* b = g_bytes_new(raw->data(), raw->size());
    decoded[a] = b;
    return g_bytes_ref(b);
  }

  void exit_now(int code);
  Status open_window(const WindowSpec& spec);
  bool emit(const std::optional<std::string>& target, const std::string& event, const Json& payload);
  void on_message(Win* w, JSCValue* value, WebKitScriptMessageReply* reply);
  std::optional<DialogAnswer> dialog(GtkFileChooserAction action, const std::optional<std::string>& title,
                                     const std::vector<FileFilter>& filters,
                                     const std::optional<std::string>& proposed_name);
};

namespace {

// ---- serving the embedded front end ----

void serve_asset(WebKitURISchemeRequest* req, gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const char* path = webkit_uri_scheme_request_get_path(req);
  const EmbeddedAsset* asset =
      uri && is_app_url(uri) ? resolve_asset(impl->options.assets, path ? path : "/") : nullptr;
  GBytes* bytes = asset ? impl->asset_bytes(asset) : nullptr;
  if (!bytes) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type(content_type_for(asset->path));
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  // The entry page loads its module scripts in CORS mode; the web view wants the grant spelled
  // out even for the page's own origin. No other origin can load from here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the page's channel ----

// One pending answer to the page. Answered and released on the main thread only, whichever
// thread the command finishes on.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* jsc;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), jsc(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsc);
  }
  // `text`: the answer written out, in ASCII, letters beyond it as escapes the page's parser reads
  // back: a single one (a customer's name) made the whole of a long answer a text of two bytes a
  // letter, on its way into a script value, across to the page and through its parser.
  void send(const std::string& text) {
    // Made from the bytes with their length: from a C string the engine took about twice as long
    // over a megabyte.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* v = jsc_value_new_string_from_bytes(jsc, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

Responder make_responder(DesktopShell::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* jsc) {
  // Deleting on the main thread too: the last reference may be dropped on a worker.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc), [impl](PendingReply* p) {
    if (impl->on_main()) {
      delete p;
    } else {
      post_main([p] { delete p; });
    }
  });
  return [impl, pending](bool ok, const Json& value) {
    // Written out where the command finished: a year's report is then neither written out on the
    // window's thread, which every other message and answer waits on, nor copied whole to be
    // carried over to it. `{"ok":…}` or `{"error":…}`.
    std::string text = (ok ? "{\"ok\":" : "{\"error\":") + dump_json(value, true) + "}";
    if (impl->on_main()) {
      pending->send(text);
      return;
    }
    post_main([pending, text = std::move(text)] { pending->send(text); });
  };
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->impl->on_message(w, value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* self = static_cast<Win*>(data)->impl->self;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  const bool user = webkit_navigation_action_is_user_gesture(action) ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  NavVerdict verdict = navigation_verdict(target, user);
  // New windows are never made by the page this way; the customer display is opened by its own
  // window command.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && verdict == NavVerdict::Load) {
    verdict = NavVerdict::Refuse;
  }
  switch (verdict) {
    case NavVerdict::Load:
      webkit_policy_decision_use(decision);
      break;
    case NavVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      (void)self->open_url(target);
      break;
    case NavVerdict::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A page download (an export saved without a dialog) lands in the Downloads folder under a free
// name; nothing is ever written over a file that is already there.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::filesystem::path folder = vorna::downloads_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path target = vorna::free_file_name(folder, suggested ? suggested : "download");
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool ours = uri && is_app_url(uri);
  // The till scans barcodes with the camera; nothing else is granted, and nothing to a page that
  // is not the front end.
  const bool wanted = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                      WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
                      WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request);
  if (ours && wanted) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A right click offers no Back, Reload or Inspect: the window is the program, not a browser. A text
// field keeps the editing entries a cashier expects there.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        break;
      default:
        drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

// Reload and history keys stop at the window, before the page or the web view sees them.
gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer) {
  const KeyMods m{(e->state & GDK_CONTROL_MASK) != 0, (e->state & GDK_SHIFT_MASK) != 0,
                  (e->state & GDK_MOD1_MASK) != 0};
  return is_browser_navigation_key(e->keyval, m) ? TRUE : FALSE;
}

gboolean on_view_button(GtkWidget*, GdkEventButton* e, gpointer) {
  return is_history_button(e->button) ? TRUE : FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  DesktopShell::Impl* impl = w->impl;
  if (impl->exiting || !impl->ctx) return FALSE;
  const CloseDecision d = decide_close(impl->ctx->guard, w->label);
  if (!d.hold) return FALSE;
  if (!impl->emit(std::nullopt, kCloseRequestedEvent, nullptr)) {
    // Nobody could be told, so nobody will finish the work: end now.
    impl->exit_now(0);
    return TRUE;
  }
  if (!d.watchdog) return TRUE;
  DesktopShell* self = impl->self;
  start_close_watchdog(impl->ctx->guard, d.epoch, impl->options.close_watchdog,
                       [self] { self->request_exit(0); });
  return TRUE;
}

// A frame of the page has been drawn: the toolkit's name gives way to it.
constexpr const char* kDrawnHandler = "vornaDrawn";
constexpr const char* kDrawnScript = R"JS(
(function () {
  function tell() {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { window.webkit.messageHandlers.vornaDrawn.postMessage(1); });
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', tell);
  else tell();
})();
)JS";

void on_page_drawn(WebKitUserContentManager*, gpointer, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (!w->cover) return;
  gtk_widget_destroy(w->cover);
  w->cover = nullptr;
}

gboolean on_name_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (!w->name_drawn) {
    w->name_drawn = true;
    if (w->impl->options.on_name_drawn) w->impl->options.on_name_drawn(w->label);
  }
  return FALSE;
}

// The name in the page's own colours and size, centred on the page's background.
GtkWidget* make_cover(const std::string& name) {
  static GtkCssProvider* css = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p,
                                    ".vorna-cover { background-color: rgb(247, 246, 240); }"
                                    ".vorna-cover label { color: rgb(26, 26, 26); font-size: 28px; font-weight: 600; }",
                                    -1, nullptr);
    return p;
  }();
  GtkWidget* box = gtk_event_box_new();
  GtkWidget* label = gtk_label_new(name.c_str());
  gtk_container_add(GTK_CONTAINER(box), label);
  for (GtkWidget* wdg : {box, label}) {
    GtkStyleContext* sc = gtk_widget_get_style_context(wdg);
    gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "vorna-cover");
  return box;
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->impl->options.on_mapped(w->label);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  DesktopShell::Impl* impl = w->impl;
  const std::string label = w->label;
  g_signal_handlers_disconnect_by_data(w->ucm, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_object_unref(w->ucm);
  impl->windows.erase(label);  // w is gone from here on
  if (impl->exiting) return;
  impl->emit(std::nullopt, kWindowClosedEvent, Json{{"label", label}});
  if (label == kMainWindowLabel) {
    std::vector<std::string> labels;
    for (const auto& [l, win] : impl->windows) labels.push_back(l);
    for (const auto& other : windows_to_close_after_main(labels)) {
      if (Win* o = impl->find(other)) gtk_window_close(GTK_WINDOW(o->window));
    }
  }
  if (impl->windows.empty()) impl->exit_now(0);
}

bool json_bool(const Json& o, const char* key, bool fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<int> json_int(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return static_cast<int>(it->get<double>());
}

}  // namespace

void DesktopShell::Impl::exit_now(int code) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  gtk_main_quit();
  // A modal dialog (the print dialog) runs a loop of its own on top of the main one, and the main
  // loop only returns once that one ends. Should this timer ever fire, the program is still held
  // by such a loop: end the process directly, as nothing else is left to do after the loop.
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        std::fflush(nullptr);
        _exit(static_cast<DesktopShell::Impl*>(data)->exit_code);
      },
      this);
}

bool DesktopShell::Impl::emit(const std::optional<std::string>& target, const std::string& event,
                              const Json& payload) {
  const std::string js = "(function(){var v=window.__VORNA__;if(v&&typeof v.dispatch==='function')v.dispatch(" +
                         dump_json(Json{{"event", event}, {"payload", payload}}) + ");})();";
  bool sent = false;
  for (auto& [label, w] : windows) {
    if (target && *target != label) continue;
    webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    sent = true;
  }
  return sent;
}

void DesktopShell::Impl::on_message(Win* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto respond = make_responder(this, reply, jsc_value_get_context(value));
  // Only the embedded front end may reach the commands: a page that got here from anywhere else is
  // answered with a refusal and nothing runs.
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !is_app_url(uri)) {
    respond(false, Json(kNotOwnPage));
    return;
  }
  Json msg;
  // Only the page's own script sends text; anything else is no message of ours.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  try {
    msg = parse_json_bounded(text ? text : "null");
  } catch (...) {
    msg = nullptr;
  }
  g_free(text);
  // A frame inside the page (an inline frame, sandboxed or not) has the handler but not the key.
  if (!carries_page_key(msg, w->key)) {
    respond(false, Json(kNotOwnPage));
    return;
  }
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
    respond(false, Json("Bad request: cmd must be a string"));
    return;
  }
  Call call;
  call.name = msg["cmd"].get<std::string>();
  call.args = msg.contains("args") && !msg["args"].is_null() ? msg["args"] : Json::object();
  call.window = w->label;
  call.respond = respond;
  const std::string name = call.name;
  bool handled = false;
  if (name.rfind("plugin:", 0) == 0) {
    handled = plugins && plugins->handle(std::move(call));
  } else if (ctx) {
    handled = invoke_handler(*ctx, std::move(call));
  }
  if (!handled) respond(false, Json(not_found_message(name)));
}

Status DesktopShell::Impl::open_window(const WindowSpec& spec) {
  if (spec.label.empty()) return err("A window needs a label");
  if (find(spec.label)) return err("a window with label `" + spec.label + "` already exists");
  if (!is_app_url(spec.url)) return err("Only Vorna's own pages can be shown in a window");

  auto w = std::make_unique<Win>();
  w->impl = this;
  w->label = spec.label;
  w->ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kMessageHandler, nullptr);
  const char* allow[] = {"vorna://localhost/*", nullptr};
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->ucm, s);
    webkit_user_script_unref(s);
  };
  w->key = new_page_key();
  add_script(label_script(spec.label, w->key));
  add_script(kOpenerScript);
  if (!options.extra_script.empty()) add_script(options.extra_script);
  if (spec.label == kMainWindowLabel) add_script(kDrawnScript);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                         w->ucm, "settings", settings, "is-controlled-by-automation",
                                         options.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // Until the page paints its first frame the view shows this, the page's own background, rather
  // than a white or black rectangle.
  const GdkRGBA page_colour{247 / 255.0, 246 / 255.0, 240 / 255.0, 1.0};
  webkit_web_view_set_background_color(w->view, &page_colour);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry g{};
    g.min_width = spec.min_width;
    g.min_height = spec.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (icon) gtk_window_set_icon(win, icon);
  gtk_window_set_decorated(win, spec.decorations);
  if (!spec.focus) gtk_window_set_focus_on_map(win, FALSE);
  if (spec.x && spec.y) {
    gtk_window_move(win, *spec.x, *spec.y);
  } else {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (spec.fullscreen) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = spec.x && spec.y ? gdk_display_get_monitor_at_point(display, *spec.x, *spec.y) : nullptr;
    int index = -1;
    for (int i = 0; m && i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == m) index = i;
    }
    if (index >= 0) {
      gtk_window_fullscreen_on_monitor(win, gtk_window_get_screen(win), index);
    } else {
      gtk_window_fullscreen(win);
    }
  }
  Win* raw = w.get();
  if (spec.label == kMainWindowLabel) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w->view));
    w->cover = make_cover(spec.title);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w->cover);
    g_signal_connect_after(gtk_bin_get_child(GTK_BIN(w->cover)), "draw", G_CALLBACK(on_name_drawn), raw);
    webkit_user_content_manager_register_script_message_handler(w->ucm, kDrawnHandler);
    g_signal_connect(w->ucm, "script-message-received::vornaDrawn", G_CALLBACK(on_page_drawn), raw);
    gtk_container_add(GTK_CONTAINER(win), overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  }

  g_signal_connect(w->ucm, "script-message-with-reply-received::vorna", G_CALLBACK(on_script_message), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(w->view, "create", G_CALLBACK(refuse_new_view), raw);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), raw);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), raw);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_view_button), raw);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_view_button), raw);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_window_key), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);
  if (options.on_mapped) g_signal_connect(w->window, "map-event", G_CALLBACK(on_map_event), raw);
  windows[spec.label] = std::move(w);

  webkit_web_view_load_uri(raw->view, spec.url.c_str());
  if (spec.visible) {
    gtk_widget_show_all(raw->window);
  } else {
    gtk_widget_show(GTK_WIDGET(raw->view));
  }
  return {};
}

namespace {

struct DialogJob {
  std::shared_ptr<std::promise<std::optional<DialogAnswer>>> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  std::optional<DialogAnswer> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    if (char* name = gtk_file_chooser_get_filename(fc)) {
      answer = DialogAnswer{DialogAnswer::Kind::Path, name};
      g_free(name);
    } else if (char* uri = gtk_file_chooser_get_uri(fc)) {
      answer = DialogAnswer{DialogAnswer::Kind::Url, uri};
      g_free(uri);
    }
  }
  job->done->set_value(answer);
  delete job;
  g_object_unref(dialog);
}

// GTK's patterns are case-sensitive; the dialog should offer "REPORT.CSV" as well as "report.csv".
std::string any_case_pattern(const std::string& ext) {
  if (ext.empty()) return "*";
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

}  // namespace

std::optional<DialogAnswer> DesktopShell::Impl::dialog(GtkFileChooserAction action,
                                                       const std::optional<std::string>& title,
                                                       const std::vector<FileFilter>& filters,
                                                       const std::optional<std::string>& proposed_name) {
  if (options.dialog_answer) {
    if (auto answer = options.dialog_answer()) return *answer;
  }
  auto done = std::make_shared<std::promise<std::optional<DialogAnswer>>>();
  auto fut = done->get_future();
  auto open = [done, action, title, filters, proposed_name] {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title ? title->c_str() : nullptr, nullptr, action,
                                                          nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_local_only(fc, TRUE);
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    if (proposed_name) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      gtk_file_chooser_set_current_name(fc, proposed_name->c_str());
    }
    g_signal_connect(d, "response", G_CALLBACK(on_dialog_response), new DialogJob{done});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), FALSE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  };
  // The command bodies call this from the blocking pool; the dialog lives on the main thread and
  // this thread waits for its answer.
  if (on_main()) {
    open();
    while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gtk_main_iteration();
  } else {
    post_main(open);
  }
  return fut.get();
}

DesktopShell::DesktopShell(ShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = std::move(options);
}

DesktopShell::~DesktopShell() = default;

namespace {

// A WebDriver session drives the main window itself rather than a window of its own.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  auto* s = static_cast<DesktopShell::Impl*>(data);
  Win* w = s->find(s->main_label);
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kAppIdentifier).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

}  // namespace

void DesktopShell::attach(AppContext& ctx, PluginHost& plugins) {
  impl_->ctx = &ctx;
  impl_->plugins = &plugins;
}

Status DesktopShell::start(const AppConfig& config) {
  Impl& s = *impl_;
  // Local storage and other site data live beside the program's data so they survive restarts;
  // without a data folder the program still runs, only forgetting them at exit.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto root = app_data_root()) {
    const std::string base = (*root / "webview").string();
    const char* cache_home = g_get_user_cache_dir();
    const std::string cache = std::string(cache_home ? cache_home : base.c_str()) + "/" + kAppIdentifier + "/webview";
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  // One context for every window, so the pages share storage and a broadcast channel.
  s.web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(s.web, std::string(kAppScheme).c_str(), serve_asset, &s, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(s.web);
  webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_local(sec, std::string(kAppScheme).c_str());
  g_signal_connect(s.web, "download-started", G_CALLBACK(on_download_started), nullptr);
  // A screen plugged in or taken away: the till opens or closes the customer window on it.
  if (GdkDisplay* display = gdk_display_get_default()) {
    auto changed = +[](GdkDisplay*, GdkMonitor*, gpointer shell) {
      auto* impl = static_cast<DesktopShell::Impl*>(shell);
      if (!impl->exiting) impl->emit(std::nullopt, kMonitorsChangedEvent, nullptr);
    };
    g_signal_connect(display, "monitor-added", G_CALLBACK(changed), &s);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(changed), &s);
  }
  s.main_label = config.main_window.label;
  if (s.options.allow_automation) {
    webkit_web_context_set_automation_allowed(s.web, TRUE);
    g_signal_connect(s.web, "automation-started", G_CALLBACK(on_automation_started), &s);
  }

  if (!config.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, config.icon_png.data(), config.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) s.icon = GDK_PIXBUF(g_object_ref(pb));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return s.open_window(config.main_window);
}

bool DesktopShell::come_forward() {
  Impl* impl = impl_.get();
  return impl->sync<bool>([impl] {
    if (impl->exiting) return false;
    Win* w = impl->find(impl->main_label);
    if (!w) return false;
    gtk_widget_show(w->window);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_window_present(GTK_WINDOW(w->window));
    return true;
  });
}

int DesktopShell::run_loop() {
  if (!impl_->exiting) gtk_main();
  return impl_->exit_code;
}

void DesktopShell::request_exit(int code) {
  if (impl_->on_main()) {
    impl_->exit_now(code);
    return;
  }
  Impl* impl = impl_.get();
  post_main([impl, code] { impl->exit_now(code); });
  // Should the loop never get to it, end the process anyway.
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::fflush(nullptr);
    _exit(code);
  }).detach();
}

std::optional<DialogAnswer> DesktopShell::open_file_dialog(const std::optional<std::string>& title,
                                                           const std::vector<FileFilter>& filters) {
  return impl_->dialog(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, std::nullopt);
}

std::optional<DialogAnswer> DesktopShell::open_folder_dialog(const std::optional<std::string>& title) {
  return impl_->dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, std::nullopt);
}

std::optional<DialogAnswer> DesktopShell::save_file_dialog(const std::string& proposed_name,
                                                           const std::vector<FileFilter>& filters) {
  return impl_->dialog(GTK_FILE_CHOOSER_ACTION_SAVE, std::nullopt, filters, proposed_name);
}

bool DesktopShell::emit_all(const std::string& event, const Json& payload) {
  return emit(std::nullopt, event, payload);
}

bool DesktopShell::emit(const std::optional<std::string>& target, const std::string& event,
                        const Json& payload) {
  if (impl_->on_main()) return impl_->emit(target, event, payload);
  Impl* impl = impl_.get();
  post_main([impl, target, event, payload] { impl->emit(target, event, payload); });
  return true;
}

Status DesktopShell::create_window(const Json& options) {
  if (!options.is_object()) return err("Window options must be an object");
  WindowSpec spec;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  spec.label = text("label").value_or("");
  const std::string page = text("url").value_or("index.html");
  spec.url = window_url_for(page);
  if (spec.url.empty()) return err("Only Vorna's own pages can be shown in a window: " + clipped(page));
  spec.title = text("title").value_or(kProductName);
  spec.width = json_int(options, "width").value_or(800);
  spec.height = json_int(options, "height").value_or(600);
  if (!json_bool(options, "center", false)) {
    spec.x = json_int(options, "x");
    spec.y = json_int(options, "y");
  }
  spec.fullscreen = json_bool(options, "fullscreen", false);
  spec.decorations = json_bool(options, "decorations", true);
  spec.focus = json_bool(options, "focus", true);
  spec.visible = json_bool(options, "visible", true);
  Impl* impl = impl_.get();
  return impl->sync<Status>([impl, spec] { return impl->open_window(spec); });
}

Status DesktopShell::show_window(const std::string& label) {
  Impl* impl = impl_.get();
  return impl->sync<Status>([impl, label]() -> Status {
    Win* w = impl->find(label);
    if (!w) return err("window not found");
    gtk_widget_show_all(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  });
}

Status DesktopShell::close_window(const std::string& label) {
  Impl* impl = impl_.get();
  return impl->sync<Status>([impl, label]() -> Status {
    Win* w = impl->find(label);
    if (!w) return err("window not found");
    // A close request, not a destroy: it goes through the same handling as the user's close.
    gtk_window_close(GTK_WINDOW(w->window));
    return {};
  });
}

std::vector<std::string> DesktopShell::window_labels() {
  Impl* impl = impl_.get();
  return impl->sync<std::vector<std::string>>([impl] {
    std::vector<std::string> out;
    for (const auto& [label, w] : impl->windows) out.push_back(label);
    return out;
  });
}

namespace {

Json monitor_json(GdkMonitor* m, int index) {
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const int sf = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  // Positions and sizes in device pixels, with the factor to turn them into logical ones.
  return Json{{"name", model && *model ? std::string(model) : "Monitor " + std::to_string(index + 1)},
              {"position", {{"x", g.x * sf}, {"y", g.y * sf}}},
              {"size", {{"width", g.width * sf}, {"height", g.height * sf}}},
              {"scaleFactor", sf}};
}

}  // namespace

Json DesktopShell::available_monitors() {
  return impl_->sync<Json>([] {
    Json out = Json::array();
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) {
      out.push_back(monitor_json(gdk_display_get_monitor(d, i), i));
    }
    return out;
  });
}

Json DesktopShell::current_monitor(const std::string& label) {
  Impl* impl = impl_.get();
  return impl->sync<Json>([impl, label]() -> Json {
    Win* w = impl->find(label);
    GdkDisplay* d = gdk_display_get_default();
    if (!w || !d) return nullptr;
    GdkWindow* gw = gtk_widget_get_window(w->window);
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return nullptr;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      if (gdk_display_get_monitor(d, i) == m) return monitor_json(m, i);
    }
    return monitor_json(m, 0);
  });
}

Status DesktopShell::print(const std::string& label) {
  Impl* impl = impl_.get();
  return impl->sync<Status>([impl, label]() -> Status {
    if (!impl->find(label)) return err("window not found");
    // The print dialog runs its own loop; start it after this call has been answered.
    post_main([impl, label] {
      Win* w = impl->find(label);
      if (!w) return;
      WebKitPrintOperation* op = webkit_print_operation_new(w->view);
      webkit_print_operation_run_dialog(op, GTK_WINDOW(w->window));
      g_object_unref(op);
    });
    return {};
  });
}

Status DesktopShell::open_url(const std::string& url) {
  if (!is_external_scheme(url)) return err("Not allowed to open " + clipped(url));
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) {
    return err("Failed to open " + clipped(url) + ": " + glib_error_text(e));
  }
  return {};
}

}  // namespace vorna
