#include "host_shell.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <botan/hash.h>

#include "plugins/plugins.h"
#include "util/encoding.h"

namespace vorna::host {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxHead = 32 * 1024;
constexpr size_t kMaxBody = 64u << 20;
constexpr int kDefaultMaxConnections = 256;
// Command sockets and event streams stay open for as long as their page does. A page keeps one of
// each per window; beyond a quarter of the slots, the quietest gives way to a new one, so they can
// never hold the slots that the page's calls need.
constexpr int kLongLivedShare = 4;
// A body the host never reads needs no room: only a call carries one.
constexpr size_t kMaxOtherBody = 64 * 1024;
constexpr size_t kMaxQueuedEvents = 10000;
// A browser sends a request's head at once, and its body straight after; a connection that has
// sent nothing for this long is holding a slot, not about to ask for something.
constexpr std::chrono::seconds kDefaultIdle{10};
// A body of the largest size crosses loopback in well under a second, even on a busy machine.
constexpr std::chrono::seconds kBodyTime{60};

using Clock = std::chrono::steady_clock;

bool plain_label(const std::string& s) {
  if (s.empty() || s.size() > 256) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':';
  });
}

// ---- events to pages ----------------------------------------------------------------------------

class EventHub {
 public:
  struct Subscriber {
    std::string label;
    std::deque<std::string> queue;
    bool dropped = false;
  };

  std::shared_ptr<Subscriber> subscribe(const std::string& label) {
    auto s = std::make_shared<Subscriber>();
    s->label = label;
    std::lock_guard lk(mu_);
    subs_.push_back(s);
    return s;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lk(mu_);
    subs_.erase(std::remove(subs_.begin(), subs_.end(), s), subs_.end());
  }
  bool listening(const std::string& label) {
    std::lock_guard lk(mu_);
    return std::any_of(subs_.begin(), subs_.end(), [&](const auto& s) { return s->label == label; });
  }
  // The labels of the pages listening now, each once.
  std::vector<std::string> labels() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& s : subs_) {
      if (std::find(out.begin(), out.end(), s->label) == out.end()) out.push_back(s->label);
    }
    return out;
  }
  void publish(const std::optional<std::string>& target, const std::string& event,
               const Json& payload) {
    const std::string frame =
        "data: " + dump_json(Json{{"event", event}, {"payload", payload}}) + "\n\n";
    std::lock_guard lk(mu_);
    for (auto& s : subs_) {
      if (target && s->label != *target) continue;
      // A page that stopped reading loses its stream rather than the host its memory.
      if (s->queue.size() >= kMaxQueuedEvents) s->dropped = true;
      else s->queue.push_back(frame);
    }
    cv_.notify_all();
  }
  // Next frame, "" on a quiet interval, nullopt once the subscriber was dropped.
  std::optional<std::string> next(const std::shared_ptr<Subscriber>& s,
                                  std::chrono::milliseconds quiet) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, quiet, [&] { return !s->queue.empty() || s->dropped; });
    if (s->dropped) return std::nullopt;
    if (s->queue.empty()) return std::string();
    std::string f = std::move(s->queue.front());
    s->queue.pop_front();
    return f;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
};

// ---- the headless window layer ------------------------------------------------------------------

// Keeps the window list and records what the page asked of windows, the printer and the system
// opener, for the tests to read back through host commands.
class HeadlessWindows : public WindowHost {
 public:
  explicit HeadlessWindows(EventHub& hub) : hub_(hub) {}

  Status create_window(const Json& options) override {
    std::lock_guard lk(mu_);
    const std::string label = options.value("label", "");
    if (std::find(labels_.begin(), labels_.end(), label) != labels_.end()) {
      return err("a window with label `" + label + "` already exists");
    }
    labels_.push_back(label);
    log_["windows"].push_back(Json{{"op", "create"}, {"label", label}, {"options", options}});
    return {};
  }
  Status show_window(const std::string& label) override {
    std::lock_guard lk(mu_);
    log_["windows"].push_back(Json{{"op", "show"}, {"label", label}});
    return {};
  }
  Status close_window(const std::string& label) override {
    {
      std::lock_guard lk(mu_);
      labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
      log_["windows"].push_back(Json{{"op", "close"}, {"label", label}});
    }
    if (!hub_.listening(label)) hub_.publish(std::nullopt, kWindowClosedEvent, Json{{"label", label}});
    return {};
  }
  // A page that stood for a window of its own stopped listening: that window is gone.
  void page_left(const std::string& label) {
    {
      std::lock_guard lk(mu_);
      if (std::find(labels_.begin(), labels_.end(), label) != labels_.end()) return;
    }
    if (!hub_.listening(label)) hub_.publish(std::nullopt, kWindowClosedEvent, Json{{"label", label}});
  }
  // A page opened straight at a window's address (a test's customer display) is that window while
  // it listens, as every page of the desktop program lives in a window of its own.
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    {
      std::lock_guard lk(mu_);
      out = labels_;
    }
    for (auto& l : hub_.labels()) {
      if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(std::move(l));
    }
    return out;
  }
  Json available_monitors() override {
    std::lock_guard lk(mu_);
    return monitors_;
  }
  Json current_monitor(const std::string&) override {
    std::lock_guard lk(mu_);
    return monitors_.empty() ? Json(nullptr) : monitors_[0];
  }
  Status print(const std::string& label) override {
    std::lock_guard lk(mu_);
    log_["printed"].push_back(label);
    return {};
  }
  Status open_url(const std::string& url) override {
    std::lock_guard lk(mu_);
    log_["opened"].push_back(url);
    return {};
  }
  bool emit(const std::optional<std::string>& target, const std::string& event,
            const Json& payload) override {
    {
      std::lock_guard lk(mu_);
      log_["events"].push_back(Json{{"target", target ? Json(*target) : Json(nullptr)},
                                    {"event", event},
                                    {"payload", payload}});
    }
    hub_.publish(target, event, payload);
    return true;
  }

  Json log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  void set_monitors(Json monitors) {
    {
      std::lock_guard lk(mu_);
      monitors_ = std::move(monitors);
    }
    hub_.publish(std::nullopt, kMonitorsChangedEvent, nullptr);
  }

 private:
  EventHub& hub_;
  std::mutex mu_;
  std::vector<std::string> labels_{"main"};
  Json monitors_ = Json::array({Json{{"name", "Headless 1"},
                                     {"position", {{"x", 0}, {"y", 0}}},
                                     {"size", {{"width", 1920}, {"height", 1080}}},
                                     {"scaleFactor", 1.0}}});
  Json log_ = Json{{"windows", Json::array()},
                   {"opened", Json::array()},
                   {"printed", Json::array()},
                   {"events", Json::array()}};
};

// ---- HTTP ----------------------------------------------------------------------------------------

struct HttpRequest {
  std::string method;
  std::string target;
  // HTTP/1.1 without "Connection: close": the client may send its next request on this connection.
  bool keep_alive = false;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

bool send_all(int fd, std::string_view s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// With `keep` the connection stays open for the client's next request; false when it cannot.
bool send_response(int fd, int status, const std::string& type, const std::string& body,
                   bool head_only = false, bool keep = false) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" +
                    "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
                    (keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
  if (!head_only) out += body;
  return send_all(fd, out) && keep;
}

void send_text(int fd, int status, const std::string& text) {
  send_response(fd, status, "text/plain; charset=utf-8", text + "\n");
}

// Like recv, but gives up at `by`: a peer that sends a byte now and then must still finish by
// then, or it could hold its connection for ever.
ssize_t recv_by(int fd, char* buf, size_t len, Clock::time_point by) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()).count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Reads up to the blank line that ends the head; what follows it (the start of the body) stays in
// `data`. nullopt after answering a head that is too large, or when the peer left or was too slow.
std::optional<size_t> read_head(int fd, std::string& data, Clock::time_point by) {
  char buf[16384];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) {
      send_text(fd, 431, "Request head too large");
      return std::nullopt;
    }
    ssize_t n = recv_by(fd, buf, sizeof buf, by);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
  }
  return end;
}

bool parse_request_line(std::string line, HttpRequest& req) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  std::string version, extra;
  const bool ok = (first >> req.method >> req.target >> version) && !(first >> extra) &&
                  version.rfind("HTTP/1.", 0) == 0 && !req.target.empty() && req.target[0] == '/';
  req.keep_alive = ok && version == "HTTP/1.1";
  return ok;
}

// The header lines into lower-case names; "" when they are well formed, else the refusal's text.
std::string parse_headers(std::istringstream& lines, HttpRequest& req) {
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return "Bad header";
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (req.headers.count(name) && (name == "host" || name == "origin" || name == "content-length")) {
      return "Repeated " + name + " header";
    }
    req.headers[name] = value;
  }
  std::string connection = req.header("connection");
  std::transform(connection.begin(), connection.end(), connection.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (connection.find("close") != std::string::npos) req.keep_alive = false;
  return "";
}

// The body's length from the head; nullopt after answering a length the host refuses.
std::optional<size_t> body_length(int fd, const HttpRequest& req) {
  if (req.headers.count("transfer-encoding")) {
    send_text(fd, 501, "Chunked request bodies are not supported");
    return std::nullopt;
  }
  const std::string cl = req.header("content-length");
  if (cl.empty()) return 0;
  if (cl.size() > 12 || cl.find_first_not_of("0123456789") != std::string::npos) {
    send_text(fd, 400, "Bad Content-Length");
    return std::nullopt;
  }
  const size_t want = std::stoull(cl);
  if (want > kMaxBody) {
    send_text(fd, 413, "Request body too large");
    return std::nullopt;
  }
  return want;
}

// Completes the body from what came with the head; false when the peer left first. Bytes past the
// body (the start of the client's next request) go to `carry`.
bool read_body(int fd, std::string already, size_t want, std::string& body, std::string& carry,
               Clock::time_point by) {
  body = std::move(already);
  if (body.size() > want) {
    carry = body.substr(want);
    body.resize(want);
  }
  char buf[16384];
  while (body.size() < want) {
    ssize_t n = recv_by(fd, buf, std::min(sizeof buf, want - body.size()), by);
    if (n <= 0) return false;
    body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Reads one request, starting with what was read of it with the previous one (`carry`, which
// then holds what was read past it); nullopt after answering a malformed one (or when the peer
// left, or kept the connection idle past `idle`). `admit` sees the head before any of the body is
// read, and answers a request it refuses itself: a body of another site's is never taken in.
std::optional<HttpRequest> read_request(int fd, std::string& carry, std::chrono::milliseconds idle,
                                        const std::function<bool(const HttpRequest&, size_t)>& admit) {
  std::string data = std::move(carry);
  carry.clear();
  const auto end = read_head(fd, data, Clock::now() + idle);
  if (!end) return std::nullopt;
  HttpRequest req;
  std::istringstream lines(data.substr(0, *end));
  std::string line;
  std::getline(lines, line);
  if (!parse_request_line(line, req)) {
    send_text(fd, 400, "Bad request line");
    return std::nullopt;
  }
  if (auto bad = parse_headers(lines, req); !bad.empty()) {
    send_text(fd, 400, bad);
    return std::nullopt;
  }
  const auto want = body_length(fd, req);
  if (!want || !admit(req, *want)) return std::nullopt;
  if (!read_body(fd, data.substr(*end + 4), *want, req.body, carry, Clock::now() + kBodyTime)) {
    return std::nullopt;
  }
  return req;
}

// Closing with unread input makes the kernel reset the connection, which can destroy an error
// answer before the client reads it: stop sending, then drain what the client still sends.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[16384];
  size_t total = 0;
  while (total < (4u << 20)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  ::close(fd);
}

// ---- the page's command socket (RFC 6455, text messages only) ------------------------------------

// The accept key for a handshake's Sec-WebSocket-Key.
std::string socket_accept_key(const std::string& key) {
  auto sha1 = Botan::HashFunction::create_or_throw("SHA-1");
  sha1->update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  const auto digest = sha1->final_stdvec();
  return base64_encode(digest.data(), digest.size());
}

bool header_has_token(std::string value, const std::string& token) {
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  std::istringstream parts(value);
  std::string part;
  while (std::getline(parts, part, ',')) {
    part.erase(0, part.find_first_not_of(" \t"));
    part.erase(part.find_last_not_of(" \t") + 1);
    if (part == token) return true;
  }
  return false;
}

std::string socket_frame(uint8_t opcode, const std::string& payload) {
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  const uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  return out + payload;
}

// One end of a page's socket. Answers come from pool threads in the order they finish; once the
// reading side has ended nothing more is written, so the descriptor is never written after the
// connection's thread closes it (when its number may already belong to another connection).
struct SocketPeer {
  int fd;
  std::mutex write_mu;
  bool open = true;
  explicit SocketPeer(int f) : fd(f) {}
  bool send(uint8_t opcode, const std::string& payload) {
    std::lock_guard lk(write_mu);
    if (!open) return false;
    if (!send_all(fd, socket_frame(opcode, payload))) {
      // The page learns the socket is gone, and fails what it still waits for.
      open = false;
      ::shutdown(fd, SHUT_RDWR);
    }
    return open;
  }
  void end() {
    std::lock_guard lk(write_mu);
    open = false;
  }
};

// Reads exactly `want` bytes, taking first what was already read past the handshake. `ready`
// waits until there is something to read, or gives up (false) on a client gone quiet.
bool read_exact(int fd, std::string& pending, size_t want, std::string& out, const std::function<bool()>& ready) {
  char buf[16384];
  while (pending.size() < want) {
    if (!ready()) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  out = pending.substr(0, want);
  pending.erase(0, want);
  return true;
}

std::optional<std::string> percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

std::string query_param(const std::string& target, const std::string& key) {
  size_t q = target.find('?');
  if (q == std::string::npos) return "";
  std::istringstream parts(target.substr(q + 1));
  std::string kv;
  while (std::getline(parts, kv, '&')) {
    size_t eq = kv.find('=');
    if (kv.substr(0, eq) == key) {
      auto v = percent_decode(eq == std::string::npos ? "" : kv.substr(eq + 1));
      return v.value_or("");
    }
  }
  return "";
}

std::string content_type(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".gif", "image/gif"},
      {".webp", "image/webp"},                {".ico", "image/x-icon"},
      {".woff", "font/woff"},                 {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                   {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},           {".wasm", "application/wasm"},
  };
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

Call call_from(const Json& body) {
  Call call;
  call.name = body["cmd"].get<std::string>();
  call.args = body.contains("args") && !body["args"].is_null() ? body["args"] : Json::object();
  call.window = body.contains("window") && body["window"].is_string()
                    ? body["window"].get<std::string>() : "main";
  return call;
}

}  // namespace

// ---- the shell -----------------------------------------------------------------------------------

struct HostShell::Impl {
  AppContext& ctx;
  EventHub hub;
  HeadlessWindows windows{hub};
  PluginHost plugins;

  bool serving = false;
  fs::path dist;
  int listen_fd = -1;
  int port = 0;
  std::atomic<int> connections{0};
  std::chrono::milliseconds idle = kDefaultIdle;
  int max_connections = kDefaultMaxConnections;
  // What each open connection is doing, and since when. When every slot is taken, a connection
  // waiting for its next request gives way first, then one that has been answering longest (a
  // client that never reads holds its answer in the send); a page's socket or event stream only
  // ever gives way to another of its kind (see kLongLivedShare).
  enum class Doing { waiting, answering, socket, stream };
  struct Slot {
    Doing doing;
    Clock::time_point since;  // for a socket, when the client last sent anything
  };
  std::mutex slots_mu;
  std::map<int, Slot> slots;
  std::thread accept_thread;
  // For tests of a lost answer: the next call of this name that succeeds kills the host, after the
  // work is done and before its answer leaves.
  std::mutex die_mu;
  std::string die_on;

  explicit Impl(AppContext& c) : ctx(c), plugins(c, windows) {}

  void add_commands();
  Status listen_on(int wanted_port);
  void accept_loop();
  void serve_connection(int fd);
  std::optional<HttpRequest> next_request(int fd, std::string& carry);
  void mark(int fd, Doing doing);
  // Notes that the client just sent something; a slot already given up stays given up.
  void touch(int fd);
  void forget(int fd);
  bool make_room();
  void make_long_lived_room(int fd);
  // Refuses, before its body is read, a request that will not be served; true to read on.
  bool admit(int fd, const HttpRequest& req, size_t body);
  bool answer(int fd, const HttpRequest& req, std::string& carry);
  bool same_origin_host(const HttpRequest& req) const;
  bool allowed_origin(const std::string& origin) const;
  bool from_this_site(const HttpRequest& req) const;
  bool invoke(int fd, const HttpRequest& req);
  // The answer to one call, as the page reads it: {"ok": value} or {"error": value}.
  void dispatch(Call call, std::function<void(const Json&)> reply);
  void command_socket(int fd, const HttpRequest& req, std::string& carry);
  void events(int fd, const HttpRequest& req);
  bool static_file(int fd, const HttpRequest& req);
};

void HostShell::Impl::add_commands() {
  // For tests: what the page asked of windows, printer and opener, and the monitors it sees.
  ctx.commands->main("host_shell_log", [this](Invocation&) -> Result<Json> { return windows.log(); });
  ctx.commands->main("host_die_on_answer", [this](Invocation& in) -> Result<Json> {
    auto cmd = in.args.opt_text("cmd");
    std::lock_guard lk(die_mu);
    die_on = cmd ? *cmd : std::string();
    return Json(nullptr);
  });
  ctx.commands->main("host_monitors_set", [this](Invocation& in) -> Result<Json> {
    auto monitors = in.args.opt_list("monitors");
    windows.set_monitors(monitors ? *monitors : Json::array());
    return Json(nullptr);
  });
}

Status HostShell::Impl::listen_on(int wanted_port) {
  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) return err(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(wanted_port));
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 128) != 0) {
    return err("Cannot listen on 127.0.0.1:" + std::to_string(wanted_port) + ": " +
               std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return {};
}

void HostShell::Impl::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    if (connections.load() >= max_connections && !make_room()) {
      send_text(fd, 503, "Too many connections");
      ::close(fd);
      continue;
    }
    ++connections;
    // A client that takes none of its answer for this long loses the connection, whatever it
    // asked for: an answer never waits on it for ever.
    const auto stall = std::chrono::duration_cast<std::chrono::microseconds>(idle);
    timeval limit{static_cast<time_t>(stall.count() / 1000000), static_cast<suseconds_t>(stall.count() % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Every write is a whole answer or a whole piece of one: none should wait for the client's
    // acknowledgement of the one before (a file's last piece would, for the delayed ack).
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([this, fd] {
      try {
        serve_connection(fd);
      } catch (...) {
        // One bad connection never ends the host.
      }
      // Taken off before the descriptor is closed, so room is never made by shutting a number
      // that already belongs to a newer connection.
      forget(fd);
      linger_close(fd);
      --connections;
    }).detach();
  }
}

bool HostShell::Impl::same_origin_host(const HttpRequest& req) const {
  // Only the names the harness itself prints: another name pointing here is a rebinding attempt.
  const std::string host = req.header("host");
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

// What a browser says of where a request comes from, when it says anything.
bool HostShell::Impl::from_this_site(const HttpRequest& req) const {
  return !req.headers.count("sec-fetch-site") || req.header("sec-fetch-site") == "same-origin";
}

bool HostShell::Impl::allowed_origin(const std::string& origin) const {
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

// A page sends its commands one after another, each a small request: answered on one connection,
// they spare a new connection and thread apiece. Any refusal closes the connection.
void HostShell::Impl::serve_connection(int fd) {
  std::string carry;
  for (;;) {
    auto req = next_request(fd, carry);
    if (!req || !answer(fd, *req, carry)) return;
  }
}

std::optional<HttpRequest> HostShell::Impl::next_request(int fd, std::string& carry) {
  mark(fd, Doing::waiting);
  return read_request(fd, carry, idle, [this, fd](const HttpRequest& req, size_t body) {
    if (!admit(fd, req, body)) return false;
    mark(fd, Doing::answering);
    return true;
  });
}

void HostShell::Impl::mark(int fd, Doing doing) {
  std::lock_guard lk(slots_mu);
  slots[fd] = Slot{doing, Clock::now()};
}

void HostShell::Impl::touch(int fd) {
  std::lock_guard lk(slots_mu);
  if (auto it = slots.find(fd); it != slots.end()) it->second.since = Clock::now();
}

void HostShell::Impl::forget(int fd) {
  std::lock_guard lk(slots_mu);
  slots.erase(fd);
}

// Every slot is taken: a connection waiting for a request gives its slot up, the one that has
// waited longest; else the one that has been answering longest. Sockets that a client merely opens
// and leaves silent, or answers it never reads, would otherwise lock every page out until they
// time out, and more can be opened as fast as they do.
bool HostShell::Impl::make_room() {
  std::lock_guard lk(slots_mu);
  for (Doing doing : {Doing::waiting, Doing::answering}) {
    auto oldest = slots.end();
    for (auto it = slots.begin(); it != slots.end(); ++it) {
      if (it->second.doing == doing && (oldest == slots.end() || it->second.since < oldest->second.since)) oldest = it;
    }
    if (oldest == slots.end()) continue;
    ::shutdown(oldest->first, SHUT_RDWR);
    slots.erase(oldest);
    return true;
  }
  return false;
}

// A socket or stream beyond its share of the slots: the quietest gives way, a socket by when its
// client last sent anything (a page's socket carries its calls and answers the host's pings), a
// stream by when it was opened.
void HostShell::Impl::make_long_lived_room(int fd) {
  std::lock_guard lk(slots_mu);
  const auto long_lived = [](Doing d) { return d == Doing::socket || d == Doing::stream; };
  int held = 0;
  auto quietest = slots.end();
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (!long_lived(it->second.doing)) continue;
    ++held;
    if (it->first != fd && (quietest == slots.end() || it->second.since < quietest->second.since)) quietest = it;
  }
  if (held <= std::max(1, max_connections / kLongLivedShare) || quietest == slots.end()) return;
  ::shutdown(quietest->first, SHUT_RDWR);
  slots.erase(quietest);
}

bool HostShell::Impl::admit(int fd, const HttpRequest& req, size_t body) {
  if (!same_origin_host(req)) return send_text(fd, 421, "Unknown host"), false;
  const std::string path = req.target.substr(0, req.target.find_first_of("?#"));
  if (path == "/__vorna/invoke") {
    if (req.method != "POST") return send_text(fd, 405, "Use POST"), false;
    // Commands come only from pages of this origin; a browser always names the origin of a POST.
    if (!allowed_origin(req.header("origin"))) {
      send_response(fd, 403, "application/json", dump_json(Json{{"error", "Forbidden origin"}}));
      return false;
    }
    return true;
  }
  if (body > kMaxOtherBody) return send_text(fd, 413, "Request body too large"), false;
  if (path == "/__vorna/socket") {
    if (req.method != "GET") return send_text(fd, 405, "Use GET"), false;
    // A browser names the origin of every socket it opens, and sockets are not held to the
    // same-origin rule: the origin is all that keeps another site's page out.
    if (!allowed_origin(req.header("origin"))) return send_text(fd, 403, "Forbidden origin"), false;
    return true;
  }
  if (path == "/__vorna/events") {
    if (req.method != "GET" && req.method != "POST") return send_text(fd, 405, "Use POST"), false;
    // Any page can make a browser fetch this address without an origin (a script or image tag),
    // and a stream stands for a window the other pages are told about: without the origin, or
    // asked for by another site, nothing is listed. The page itself posts, which names it.
    if (!allowed_origin(req.header("origin")) || !from_this_site(req)) {
      return send_text(fd, 403, "Forbidden origin"), false;
    }
    return true;
  }
  if (req.method != "GET" && req.method != "HEAD") return send_text(fd, 405, "Method not allowed"), false;
  return true;
}

// Answers one request that `admit` let through; true when the connection stays open for the next.
bool HostShell::Impl::answer(int fd, const HttpRequest& req, std::string& carry) {
  const std::string path = req.target.substr(0, req.target.find_first_of("?#"));
  if (path == "/__vorna/invoke") return invoke(fd, req);
  if (path == "/__vorna/socket") {
    mark(fd, Doing::socket);
    make_long_lived_room(fd);
    command_socket(fd, req, carry);
    return false;
  }
  if (path == "/__vorna/events") {
    mark(fd, Doing::stream);
    make_long_lived_room(fd);
    events(fd, req);
    return false;
  }
  return static_file(fd, req);
}

bool HostShell::Impl::invoke(int fd, const HttpRequest& req) {
  Json body;
  try {
    body = parse_json_bounded(req.body);
  } catch (const std::exception& e) {
    send_response(fd, 400, "application/json",
                  dump_json(Json{{"error", std::string("Bad request: ") + e.what()}}));
    return false;
  }
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
    send_response(fd, 400, "application/json",
                  dump_json(Json{{"error", "Bad request: cmd must be a string"}}));
    return false;
  }
  auto answer = std::make_shared<std::promise<Json>>();
  auto future = answer->get_future();
  dispatch(call_from(body), [answer](const Json& reply) { answer->set_value(reply); });
  return send_response(fd, 200, "application/json", dump_json(future.get()), false, req.keep_alive);
}

void HostShell::Impl::dispatch(Call call, std::function<void(const Json&)> reply) {
  const std::string name = call.name;
  auto once = std::make_shared<std::once_flag>();
  call.respond = [this, once, name, reply](bool ok, const Json& value) {
    std::call_once(*once, [&] {
      if (ok) {
        std::lock_guard lk(die_mu);
        if (!die_on.empty() && die_on == name) ::raise(SIGKILL);
      }
      reply(ok ? Json{{"ok", value}} : Json{{"error", value}});
    });
  };
  if (name.rfind("plugin:", 0) == 0) {
    plugins.handle(std::move(call));
  } else if (!invoke_handler(ctx, std::move(call))) {
    reply(Json{{"error", not_found_message(name)}});
  }
}

// A page's calls over one socket: each message {"id", "cmd", "args", "window"} is answered by
// {"id", "ok"} or {"id", "error"} as soon as it is done, so a slow call holds up no other. One
// message that is not such a call ends the socket, as a malformed request ends a connection.
void HostShell::Impl::command_socket(int fd, const HttpRequest& req, std::string& carry) {
  const std::string key = req.header("sec-websocket-key");
  const auto nonce = base64_decode_strict(key);
  if (!header_has_token(req.header("upgrade"), "websocket") ||
      !header_has_token(req.header("connection"), "upgrade") ||
      req.header("sec-websocket-version") != "13" || !nonce || nonce->size() != 16) {
    return send_text(fd, 400, "Bad socket handshake");
  }
  if (!send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + socket_accept_key(key) + "\r\n\r\n")) {
    return;
  }
  // A page keeps its socket for as long as it is open, however quiet: a quiet one is pinged, which
  // a browser answers by itself, and one that answers nothing for as long again is closed. One that
  // stops reading its answers loses the socket (the send limit) rather than holding the threads
  // that answer it.
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  auto peer = std::make_shared<SocketPeer>(fd);
  const int quiet_ms = static_cast<int>(std::min<long long>(idle.count(), 600'000));
  auto ready = [&]() -> bool {
    bool pinged = false;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, quiet_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r > 0) {
        touch(fd);
        return true;
      }
      if (pinged || !peer->send(0x9, "")) return false;
      pinged = true;
    }
  };
  std::string pending = std::move(carry);
  std::string message;
  bool in_message = false;
  auto close_with = [&](uint16_t code) {
    std::string why{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    peer->send(0x8, why);
  };
  for (;;) {
    std::string head, more, mask, payload;
    if (!read_exact(fd, pending, 2, head, ready)) break;
    const auto b0 = static_cast<uint8_t>(head[0]), b1 = static_cast<uint8_t>(head[1]);
    const bool fin = b0 & 0x80;
    const uint8_t opcode = b0 & 0x0F;
    uint64_t length = b1 & 0x7F;
    // The client masks every frame and uses no extension.
    if ((b0 & 0x70) || !(b1 & 0x80)) {
      close_with(1002);
      break;
    }
    if (length >= 126) {
      if (!read_exact(fd, pending, length == 126 ? 2 : 8, more, ready)) break;
      length = 0;
      for (unsigned char c : more) length = (length << 8) | c;
    }
    // Control frames stand alone and are short; data frames make one message at a time.
    const bool control = opcode & 0x8;
    if ((control && (!fin || length > 125)) || (opcode == 0x0 && !in_message) ||
        (opcode == 0x1 && in_message)) {
      close_with(1002);
      break;
    }
    // Compared apart first: a length near 2^64 would wrap the sum round to a small number.
    if (length > kMaxBody || length + message.size() > kMaxBody) {
      close_with(1009);
      break;
    }
    if (!read_exact(fd, pending, 4, mask, ready) || !read_exact(fd, pending, length, payload, ready)) break;
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    if (opcode == 0x8) {
      close_with(1000);
      break;
    }
    if (opcode == 0x9) {
      peer->send(0xA, payload);
      continue;
    }
    if (opcode == 0xA) continue;
    if (opcode != 0x0 && opcode != 0x1) {
      close_with(1003);
      break;
    }
    message += payload;
    in_message = !fin;
    if (!fin) continue;
    Json body;
    try {
      body = parse_json_bounded(message);
    } catch (const std::exception&) {
      close_with(1007);
      break;
    }
    message.clear();
    if (!body.is_object() || !body.contains("id") || !body.contains("cmd") || !body["cmd"].is_string()) {
      close_with(1007);
      break;
    }
    Json id = body["id"];
    dispatch(call_from(body), [peer, id](const Json& reply) {
      Json out = reply;
      out["id"] = id;
      peer->send(0x1, dump_json(out));
    });
  }
  peer->end();
}

void HostShell::Impl::events(int fd, const HttpRequest& req) {
  std::string label = query_param(req.target, "window");
  if (label.empty()) label = "main";
  if (!plain_label(label)) return send_text(fd, 400, "Bad window label");
  auto sub = hub.subscribe(label);
  // The comment line tells the page its subscription is live.
  bool ok = send_all(fd,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                     "Connection: close\r\n\r\n: connected\n\n");
  // A page that goes away is noticed within a quarter second, not at the next event: it may have
  // stood for a window, whose closing the other pages are told of.
  auto quiet_since = std::chrono::steady_clock::now();
  while (ok) {
    auto frame = hub.next(sub, std::chrono::milliseconds(250));
    if (!frame) break;
    if (frame->empty()) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
      if (std::chrono::steady_clock::now() - quiet_since < std::chrono::seconds(15)) continue;
      frame = std::string(": ping\n\n");
    }
    quiet_since = std::chrono::steady_clock::now();
    ok = send_all(fd, *frame);
  }
  hub.unsubscribe(sub);
  windows.page_left(label);
}

bool HostShell::Impl::static_file(int fd, const HttpRequest& req) {
  const bool head = req.method == "HEAD";
  auto decoded = percent_decode(req.target.substr(0, req.target.find_first_of("?#")));
  if (!decoded || decoded->find('\0') != std::string::npos ||
      decoded->find('\\') != std::string::npos) {
    return send_text(fd, 400, "Bad path"), false;
  }
  std::string path = *decoded;
  // No step outside the front end's folder, whatever the request spells.
  std::istringstream segs(path);
  std::string seg;
  while (std::getline(segs, seg, '/')) {
    if (seg == "..") return send_text(fd, 400, "Bad path"), false;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(dist, ec);
  if (ec) return send_text(fd, 404, "The front end is not built"), false;
  // The asset fallback chain: the path, then with ".html", then "/index.html", then the entry page.
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    fs::path file = fs::weakly_canonical(root / fs::path(candidate).relative_path(), ec);
    if (ec || !fs::is_regular_file(file, ec)) continue;
    auto rel = file.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    // Sent in pieces as read: a large file asked for by many clients at once is never held whole
    // in memory once per client.
    const auto size = fs::file_size(file, ec);
    if (ec) continue;
    const bool keep = req.keep_alive;
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type(file) + "\r\nContent-Length: " +
                      std::to_string(size) + "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
                      (keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
    if (!send_all(fd, out)) return false;
    if (head) return keep;
    std::vector<char> piece(64 * 1024);
    uintmax_t sent = 0;
    while (sent < size) {
      in.read(piece.data(), static_cast<std::streamsize>(std::min<uintmax_t>(piece.size(), size - sent)));
      const auto got = static_cast<size_t>(in.gcount());
      // A file that shrank under the host cannot fill the length it was announced with.
      if (got == 0 || !send_all(fd, std::string_view(piece.data(), got))) return false;
      sent += got;
    }
    return keep;
  }
  send_text(fd, 404, "Not found");
  return false;
}

// ---- public face ---------------------------------------------------------------------------------

HostShell::HostShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HostShell::~HostShell() {
  if (impl_->listen_fd >= 0) {
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
    ::close(impl_->listen_fd);
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  }
}

std::unique_ptr<HostShell> HostShell::create(AppContext& ctx, int argc, char** argv,
                                             std::string& error) {
  auto impl = std::make_unique<Impl>(ctx);
  impl->add_commands();
  int port = 0;
  std::optional<fs::path> dist;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--serve") {
      impl->serving = true;
    } else if (a == "--port" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(v) > 65535) {
        error = "--port needs a number from 0 to 65535";
        return nullptr;
      }
      port = std::stoi(v);
    } else if (a == "--dist" && i + 1 < argc) {
      dist = fs::path(argv[++i]);
    } else if (a == "--idle-ms" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(v) == 0) {
        error = "--idle-ms needs a number from 1 to 9999999";
        return nullptr;
      }
      impl->idle = std::chrono::milliseconds(std::stoi(v));
    } else if (a == "--max-connections" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(v) < 2) {
        error = "--max-connections needs a number from 2 to 9999";
        return nullptr;
      }
      impl->max_connections = std::stoi(v);
    } else {
      error = "Unknown option " + a +
              " (options: --serve [--port N] [--dist DIR] [--idle-ms N] [--max-connections N])";
      return nullptr;
    }
  }
  if (!impl->serving) return std::unique_ptr<HostShell>(new HostShell(std::move(impl)));

  if (!dist) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    dist = exe.parent_path().parent_path() / "web" / "dist";
  }
  impl->dist = *dist;
  auto st = impl->listen_on(port);
  if (!st) {
    error = st.error();
    return nullptr;
  }
  std::cerr << "listening on http://127.0.0.1:" << impl->port << "/" << std::endl;
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<HostShell>(new HostShell(std::move(impl)));
}

bool HostShell::handle(Call& call) {
  if (call.name.rfind("plugin:", 0) != 0) return false;
  impl_->plugins.handle(std::move(call));
  return true;
}

void HostShell::wait_if_serving() {
  if (!impl_->serving) return;
  for (;;) ::pause();
}

}  // namespace vorna::host
