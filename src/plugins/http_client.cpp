/*
 * Runs HTTP requests for a page through libcurl, one blocking transfer per pool task, and hands
 * the page the response in pieces it asks for. A request is first validated and registered under a
 * numeric id, then sent, then its body is read call by call until an answer says done or fails.
 * The libcurl callbacks on the transfer thread and the page's calls meet in the shared request
 * state: body bytes queue there, and a reply callback is parked there when its answer is not ready
 * yet. A registry maps ids to requests, remembers recent cancellations and counts running
 * transfers so that shutdown can wait for them.
 */
#include "plugins/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "lib/run_blocking.h"
#include "util/encoding.h"
#include "util/text.h"

namespace vorna {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer stops taking data once this much waits unread, and gives up when the page has not
// read any of it for kStallLimit: a page that dropped a response must not hold a thread forever.
constexpr size_t kMaxBuffered = 4u << 20;
// Upper bound for joining queued pieces into one read answer. Base64 makes a full 262144 bytes
// into 349528 characters.
constexpr size_t kMaxChunk = 256u << 10;
constexpr auto kStallLimit = std::chrono::seconds(60);
// Finished responses whose body nobody reads are forgotten after this long.
constexpr auto kUnreadLimit = std::chrono::minutes(5);
// How many cancelled ids stay known; past that the oldest is dropped and a late call on it gets
// the unknown-id answer instead.
constexpr size_t kRememberCancelled = 1024;

// Global setup has to precede other libcurl use and run once, even with several threads arriving
// together. Both the client's constructor and the URL check call this, so the check also works
// before a client exists.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which plain
// char can hold for non-ASCII bytes.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Accepts the characters HTTP allows in a method or header name, so spaces, colons and line breaks
// cannot slip into the request line or a header name. Empty text is refused.
bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

// Framing and connection headers are the transport's own; a page cannot set them (a browser
// ignores them the same way).
bool transport_header(const std::string& lname) {
  static const std::set<std::string> names = {"content-length", "transfer-encoding", "host",
                                              "connection",     "keep-alive",        "expect",
                                              "upgrade",        "te",                "trailer"};
  return names.count(lname) > 0;
}

// Strips line ends only at the back, so a leading CR or LF survives for parse_request to reject. "
// a b \r\n" gives b=2, e=4 and "a b". For "\r\n" alone b is 0 and e is npos, so the length wraps
// to 0 and the result is empty.
std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, e - b + 1);
}

// An empty responder is skipped, so callers can pass one they may not have filled.
void safe_reply(const Responder& r, bool ok, const Json& v) {
  if (!r) return;
  try {
    r(ok, v);
  } catch (...) {
    // The page went away; nothing to answer.
  }
}

// Takes the id in whichever numeric form the JSON carries it: 7 and 7.0 both give 7, while 7.5, -1
// and "7" throw ArgError.
uint64_t rid_arg(const Args& a, const Json& args) {
  if (!args.is_object() || !args.contains("rid")) {
    throw ArgError("invalid args `rid` for command `" + a.command() + "`: command " + a.command() +
                   " missing required key rid");
  }
  const Json& v = args["rid"];
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The range test comes before the cast because converting an out-of-range double to an integer
    // is undefined. Below 2^53 a double still holds every whole number exactly.
    if (d >= 0 && d < 9007199254740992.0 && d == static_cast<double>(static_cast<uint64_t>(d)))
      return static_cast<uint64_t>(d);
  }
  throw ArgError("invalid args `rid` for command `" + a.command() +
                 "`: invalid type: expected a request id");
}

}  // namespace

// Tests only the form of the URL: an http or https scheme and a non-empty host. No list of hosts
// is consulted. Redirect targets do not pass through here; perform limits their protocols itself.
bool http_url_in_scope(const std::string& url) {
  ensure_curl();
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s = lower(scheme);
      ok = (s == "http" || s == "https") && host && *host;
    }
    // Both strings belong to libcurl and start as null, which curl_free accepts, so this also
    // covers a failed second lookup.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  // curl guesses a scheme for some texts; the page must name it.
  const std::string l = lower(url.substr(0, 8));
  return ok && (l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0);
}

// ---- request state --------------------------------------------------------------------------

struct HttpClient::Request {
  // The fields from here to max_redirects are filled before the request enters the registry and
  // only read afterwards, so the transfer thread uses them without the lock. The state from sent
  // to finished_at is guarded by mu.
  uint64_t id = 0;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Raw covers both text and decoded bytes, sent as they are from raw; Form builds a multipart
  // body from parts.
  enum class BodyKind { None, Raw, Form } body_kind = BodyKind::None;
  std::string raw;
  struct Part {
    std::string name;
    bool file = false;
    std::string data;
    std::string filename;
    std::string type;
  };
  std::vector<Part> parts;
  // 0 means no time limit; perform then leaves the libcurl option unset.
  long timeout_ms = 0;
  long max_redirects = 20;

  std::mutex mu;
  std::condition_variable cv;
  // Atomic because on_progress reads it without taking mu.
  std::atomic<bool> cancelled{false};
  bool sent = false;
  // Set once the response head has been handed over. From then on body reads are accepted and
  // further header lines count as trailers.
  bool head_done = false;
  bool finished = false;
  bool stalled = false;
  // Kept after a failed transfer so that a read arriving later can still report it, once the
  // queued chunks are used up.
  std::optional<std::string> error;
  // The parked answers to a send and to a body read. Whoever answers moves the responder out under
  // mu, so each is answered by one party only.
  Responder send_reply;
  Responder read_reply;
  std::deque<std::string> chunks;
  // Sum of the sizes in chunks; both have to change together under mu, since on_data decides from
  // it whether to wait.
  size_t buffered = 0;
  Clock::time_point finished_at{};

  // Collected while the transfer runs.
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> resp_headers;
  // Set by perform before the transfer starts, so deliver_head can ask the handle for status and
  // final URL.
  CURL* curl = nullptr;
};

// Held by shared pointer in the client and in each pool task, so a task can still finish its
// bookkeeping while the client is being destroyed.
struct HttpClient::Registry {
  std::mutex mu;
  std::condition_variable idle;
  std::map<uint64_t, std::shared_ptr<Request>> requests;
  std::deque<uint64_t> cancelled_order;
  std::set<uint64_t> cancelled;
  uint64_t next_id = 1;
  // Counts transfers from submission to their last step, including those still queued in the pool.
  size_t running = 0;

  // Returns a shared pointer so the request stays valid for the caller even if another thread
  // forgets the id meanwhile.
  std::shared_ptr<Request> find(uint64_t id) {
    std::lock_guard lk(mu);
    auto it = requests.find(id);
    return it == requests.end() ? nullptr : it->second;
  }
  void forget(uint64_t id) {
    std::lock_guard lk(mu);
    requests.erase(id);
  }
  // Drops the request but keeps its id, so a send or read that crosses the cancellation is told it
  // was cancelled. The insert test keeps a repeated id from entering the order queue twice.
  void remember_cancelled(uint64_t id) {
    std::lock_guard lk(mu);
    requests.erase(id);
    if (cancelled.insert(id).second) {
      cancelled_order.push_back(id);
      if (cancelled_order.size() > kRememberCancelled) {
        cancelled.erase(cancelled_order.front());
        cancelled_order.pop_front();
      }
    }
  }
  bool was_cancelled(uint64_t id) {
    std::lock_guard lk(mu);
    return cancelled.count(id) > 0;
  }
};

namespace {

using Request = HttpClient::Request;

// Needs r.mu held and at least one queued chunk. The first chunk is taken whatever its size, so
// progress is certain; more are joined while the total stays within kMaxChunk. With 16384-byte
// chunks, 16 fit exactly.
Json take_chunk_locked(Request& r) {
  std::string out;
  while (!r.chunks.empty() && (out.empty() || out.size() + r.chunks.front().size() <= kMaxChunk)) {
    out += r.chunks.front();
    r.buffered -= r.chunks.front().size();
    r.chunks.pop_front();
  }
  // Room was made in the buffer, so an on_data call waiting at the limit can go on.
  r.cv.notify_all();
  return Json{{"done", false},
              {"data", base64_encode(reinterpret_cast<const uint8_t*>(out.data()), out.size())}};
}

// Answers the pending send with status, headers and final URL. It is called for each piece of body
// and again at the end of the transfer; head_done lets only the first call through. Waiting until
// then means the headers of followed redirects have already been replaced.
void deliver_head(Request& r) {
  Responder reply;
  Json head;
  {
    std::lock_guard lk(r.mu);
    if (r.head_done || r.cancelled) return;
    r.head_done = true;
    long status = 0;
    char* url = nullptr;
    curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(r.curl, CURLINFO_EFFECTIVE_URL, &url);
    Json headers = Json::array();
    for (const auto& [n, v] : r.resp_headers) headers.push_back(Json::array({n, v}));
    head = Json{{"rid", r.id},
                {"status", status},
                {"statusText", r.status_text},
                {"url", url ? std::string(url) : r.url},
                {"headers", std::move(headers)}};
    reply = std::move(r.send_reply);
    // Cleared by hand, since a moved-from responder need not be empty and run_transfer tests this
    // field to see whether the send still needs an answer.
    r.send_reply = nullptr;
  }
  safe_reply(reply, true, head);
}

size_t on_header(char* data, size_t size, size_t n, void* ud) {
  auto& r = *static_cast<Request*>(ud);
  const size_t len = size * n;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::lock_guard lk(r.mu);
  if (r.head_done) return len;  // trailers
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an interim answer) starts over.
    r.resp_headers.clear();
    r.status_text.clear();
    // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, leaving "Not Found". A status line
    // without a second space leaves the text empty.
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) r.status_text = trim(line.substr(sp2 + 1));
  } else if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
      // Repeated names stay separate pairs in arrival order, so several Set-Cookie lines are not
      // merged.
      r.resp_headers.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
  }
  return len;
}

// Queues one piece of body, or passes it straight to a parked read. Blocking here is the
// back-pressure: libcurl reads no more from the network until the callback returns. Returning 0
// for a non-empty piece makes libcurl abort the transfer.
size_t on_data(char* data, size_t size, size_t n, void* ud) {
  auto& r = *static_cast<Request*>(ud);
  const size_t len = size * n;
  deliver_head(r);
  Responder reader;
  Json chunk;
  {
    std::unique_lock lk(r.mu);
    const auto deadline = Clock::now() + kStallLimit;
    // The limit is tested before adding, so it can be passed by one piece: with 4190000 bytes
    // waiting, 16384 more are accepted and the next call waits. The deadline is fixed on entry, so
    // unrelated wake-ups do not extend it.
    while (!r.cancelled && r.buffered >= kMaxBuffered) {
      if (r.cv.wait_until(lk, deadline) == std::cv_status::timeout && r.buffered >= kMaxBuffered) {
        r.stalled = true;
        return 0;
      }
    }
    if (r.cancelled) return 0;
    r.chunks.emplace_back(data, len);
    r.buffered += len;
    if (r.read_reply) {
      reader = std::move(r.read_reply);
      r.read_reply = nullptr;
      chunk = take_chunk_locked(r);
    }
  }
  // Sent after the lock is released, so a responder that leads to another read does not meet a
  // held mutex.
  safe_reply(reader, true, chunk);
  return len;
}

// A non-zero result aborts the transfer. libcurl calls this also while no data moves, so a
// cancelled request ends even when the server is silent.
int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(ud)->cancelled ? 1 : 0;
}

// Frees the libcurl objects on every way out of perform, exceptions included. The header list and
// form must outlive the transfer because the handle only points to them.
struct CurlParts {
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~CurlParts() {
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// Returns the failure text, or nullopt when the transfer completed.
std::optional<std::string> perform(Request& r) {
  CurlParts c;
  c.h = curl_easy_init();
  if (!c.h) return "Could not start the request";
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = c.h;
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would be unsafe with transfers on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // With 0 redirects allowed, following is switched off and the page receives the 3xx response
  // itself; otherwise exceeding the limit fails the transfer.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, r.max_redirects);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "VornaDesktop/" VORNA_VERSION);
  // libcurl skips the progress callback unless this is 0, and cancellation depends on that
  // callback.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &r);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  if (r.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, r.timeout_ms);

  bool has_type = false;
  bool has_encoding = false;
  for (const auto& [name, value] : r.headers) {
    const std::string l = lower(name);
    if (l == "content-type") {
      if (r.body_kind == Request::BodyKind::Form) continue;  // the boundary is ours to set
      has_type = true;
    }
    if (l == "accept-encoding") has_encoding = true;
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // libcurl copies the text into the list, so the local line may go away.
    c.headers = curl_slist_append(c.headers, line.c_str());
  }
  // A name with nothing after the colon removes the header. Otherwise libcurl may add "Expect:
  // 100-continue" to larger uploads and pause for the server's go-ahead.
  c.headers = curl_slist_append(c.headers, "Expect:");
  if (r.body_kind == Request::BodyKind::Raw && !has_type) {
    // Without this curl would label the body as a URL-encoded form.
    c.headers = curl_slist_append(c.headers, "Content-Type:");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers);
  // The page sees decoded bodies, as a browser's fetch does, unless it asked for an encoding.
  if (!has_encoding) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (r.body_kind == Request::BodyKind::Raw) {
      // The explicit size lets a body contain zero bytes. POSTFIELDS does not copy, so r.raw must
      // stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.raw.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.raw.data());
    } else if (r.body_kind == Request::BodyKind::Form) {
      c.mime = curl_mime_init(h);
      for (const auto& p : r.parts) {
        curl_mimepart* part = curl_mime_addpart(c.mime);
        curl_mime_name(part, p.name.c_str());
        curl_mime_data(part, p.data.data(), p.data.size());
        if (p.file) {
          curl_mime_filename(part, p.filename.c_str());
          curl_mime_type(part, p.type.empty() ? "application/octet-stream" : p.type.c_str());
        }
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, c.mime);
    } else if (r.method == "POST") {
      // A POST without a body still needs an empty one set, or libcurl would try to read the data
      // from its default input.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    // The body options above make libcurl choose POST; this replaces just the verb, for example
    // with PUT. Without a body, a DELETE is a bodyless request with its verb replaced.
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  {
    std::lock_guard lk(r.mu);
    r.curl = h;
  }
  CURLcode rc = curl_easy_perform(h);
  // An HTTP error status such as 404 also lands here, since libcurl is not told to fail on it;
  // only transport problems and aborts go further.
  if (rc == CURLE_OK) {
    deliver_head(r);  // a response without a body
    std::lock_guard lk(r.mu);
    r.curl = nullptr;
    return std::nullopt;
  }
  std::lock_guard lk(r.mu);
  r.curl = nullptr;
  // Our own reasons come first, because libcurl reports them merely as a callback abort or a write
  // error.
  if (r.cancelled) return std::string(kRequestCancelled);
  if (r.stalled) return std::string("The response body was not read in time");
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_OPERATION_TIMEDOUT) return "Request timed out: " + text;
  return text;
}

// Body of the pool task: runs the transfer, records the outcome and answers whichever responder is
// still parked. The request is forgotten when that answer was final; otherwise it stays registered
// so later reads can drain the chunks and then see the error or the end.
void run_transfer(std::shared_ptr<HttpClient::Registry> reg, std::shared_ptr<Request> r) {
  std::optional<std::string> failure;
  try {
    failure = perform(*r);
  } catch (...) {
    failure = task_failed_message(next_task_id(), std::current_exception());
  }
  Responder reply;
  Json value;
  bool ok = true;
  bool forget = false;
  {
    std::lock_guard lk(r->mu);
    r->finished = true;
    r->finished_at = Clock::now();
    if (failure) {
      r->error = failure;
      if (!r->head_done && r->send_reply) {
        reply = std::move(r->send_reply);
        r->send_reply = nullptr;
        ok = false;
        value = *failure;
        forget = true;
      } else if (r->read_reply) {
        reply = std::move(r->read_reply);
        r->read_reply = nullptr;
        ok = false;
        value = *failure;
        forget = true;
      } else if (r->cancelled || r->stalled) {
        forget = true;
      }
    } else if (r->read_reply && r->chunks.empty()) {
      reply = std::move(r->read_reply);
      r->read_reply = nullptr;
      value = Json{{"done", true}};
      forget = true;
    }
  }
  // Done after r->mu is released, because the registry lock is never taken while a request lock is
  // held.
  if (forget) reg->forget(r->id);
  safe_reply(reply, ok, value);
  // Counted down last, so once the client's destructor sees 0, this transfer has sent its replies.
  std::lock_guard lk(reg->mu);
  --reg->running;
  reg->idle.notify_all();
}

// Turns the page's arguments into a request, stopping at the first error. Nothing is registered or
// sent here.
Result<std::shared_ptr<Request>> parse_request(const Json& args) {
  const std::string command = "plugin:http|fetch";
  Args a(command, args);
  auto r = std::make_shared<Request>();
  r->url = a.text("url");
  if (!http_url_in_scope(r->url)) return err("url not allowed on the configured scope: " + clipped(r->url));

  std::string method = a.opt_text("method").value_or("GET");
  if (!is_token(method)) return err("Invalid HTTP method: " + clipped(method));
  const std::string upper_m = [&] {
    std::string u = method;
    std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return std::toupper(c); });
    return u;
  }();
  // Common verbs are normalised, so "get" becomes GET, which the exact comparisons here and in
  // perform rely on. Other tokens keep their spelling.
  for (const char* m : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"}) {
    if (upper_m == m) method = m;
  }
  if (upper_m == "CONNECT" || upper_m == "TRACE" || upper_m == "TRACK") {
    return err("HTTP method " + clipped(method) + " is not allowed");
  }
  r->method = method;

  if (args.contains("headers") && !args["headers"].is_null()) {
    const Json& hs = args["headers"];
    auto add = [&](const Json& n, const Json& v) -> Status {
      if (!n.is_string() || !v.is_string()) return err("Header names and values must be text");
      std::string name = n.get<std::string>();
      std::string value = trim(v.get<std::string>());
      if (!is_token(name)) return err("Invalid header name: " + clipped(name));
      // The explicit length 3 puts the zero byte into the set; without it the text would end
      // before it. A line break in a value would start a new header.
      if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return err("Invalid value for header " + clipped(name));
      }
      // Transport headers are dropped silently rather than refused, so the rest of the request
      // still goes through.
      if (!transport_header(lower(name))) r->headers.emplace_back(name, value);
      return {};
    };
    // The array form keeps order and repeated names; the object form can hold each name once.
    if (hs.is_array()) {
      for (const auto& pair : hs) {
        if (!pair.is_array() || pair.size() != 2) return err("Headers must be [name, value] pairs");
        auto st = add(pair[0], pair[1]);
        if (!st) return st.take_error();
      }
    } else if (hs.is_object()) {
      for (auto it = hs.begin(); it != hs.end(); ++it) {
        auto st = add(Json(it.key()), it.value());
        if (!st) return st.take_error();
      }
    } else {
      return err("Headers must be [name, value] pairs");
    }
  }

  if (args.contains("body") && !args["body"].is_null()) {
    const Json& b = args["body"];
    if (!b.is_object() || !b.contains("type") || !b["type"].is_string()) {
      return err("Request body must name its type");
    }
    const std::string type = b["type"].get<std::string>();
    if (type == "text") {
      if (!b.contains("text") || !b["text"].is_string()) return err("A text body needs its text");
      r->body_kind = Request::BodyKind::Raw;
      r->raw = b["text"].get<std::string>();
    } else if (type == "bytes") {
      if (!b.contains("data") || !b["data"].is_string()) return err("A bytes body needs its data");
      auto bytes = base64_decode_strict(b["data"].get<std::string>());
      if (!bytes) return err("A bytes body must be base64");
      r->body_kind = Request::BodyKind::Raw;
      r->raw.assign(bytes->begin(), bytes->end());
    } else if (type == "form") {
      if (!b.contains("parts") || !b["parts"].is_array()) return err("A form body needs its parts");
      r->body_kind = Request::BodyKind::Form;
      for (const auto& p : b["parts"]) {
        if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) {
          return err("Every form part needs a name");
        }
        Request::Part part;
        part.name = p["name"].get<std::string>();
        // A text value makes an ordinary field and wins if data is present too; base64 data makes
        // a file part.
        if (p.contains("value") && p["value"].is_string()) {
          part.data = p["value"].get<std::string>();
        } else if (p.contains("data") && p["data"].is_string()) {
          auto bytes = base64_decode_strict(p["data"].get<std::string>());
          if (!bytes) return err("Form file " + clipped(part.name) + " must be base64");
          part.file = true;
          part.data.assign(bytes->begin(), bytes->end());
          part.filename = p.contains("filename") && p["filename"].is_string()
                              ? p["filename"].get<std::string>() : "blob";
          part.type = p.contains("contentType") && p["contentType"].is_string()
                          ? p["contentType"].get<std::string>() : "";
          for (const std::string* s : {&part.filename, &part.type}) {
            if (s->find_first_of(std::string("\r\n\"\0", 4)) != std::string::npos) {
              return err("Invalid form file name or type for " + clipped(part.name));
            }
          }
        } else {
          return err("Form part " + clipped(part.name) + " needs a value or data");
        }
        // Part names, like file names and types, end up inside the part's own header lines, where
        // quotes and line breaks are delimiters.
        if (part.name.find_first_of(std::string("\r\n\"\0", 4)) != std::string::npos) {
          return err("Invalid form part name");
        }
        r->parts.push_back(std::move(part));
      }
    } else {
      return err("Unknown request body type: " + clipped(type));
    }
    // Tested on the normalised method, so a body with "get" is refused as well; an empty text body
    // also counts as a body.
    if (r->method == "GET" || r->method == "HEAD") {
      return err("Request with GET/HEAD method cannot have body.");
    }
  }

  auto num = [&](const char* key, long max) -> Result<long> {
    if (!args.contains(key) || args[key].is_null()) return 0L;
    const Json& v = args[key];
    if (!v.is_number()) return err(std::string(key) + " must be a number");
    double d = v.get<double>();
    // Written as !(d >= 0) so that NaN fails too. Fractions are cut: 1500.9 becomes 1500.
    if (!(d >= 0) || d > static_cast<double>(max)) return err(std::string(key) + " is out of range");
    return static_cast<long>(d);
  };
  auto timeout = num("timeoutMs", 24L * 3600 * 1000);
  if (!timeout) return timeout.take_error();
  r->timeout_ms = *timeout;
  // Checked separately because num gives 0 for a missing key, which would replace the default of
  // 20 with no redirects.
  if (args.contains("maxRedirections") && !args["maxRedirections"].is_null()) {
    auto redirs = num("maxRedirections", 50);
    if (!redirs) return redirs.take_error();
    r->max_redirects = *redirs;
  }
  return r;
}

// Wakes whatever waits on the request and answers its pending send and read with the
// cancellation; replies go out after the lock is released.
void cancel_request(HttpClient::Request& r, bool drop_body) {
  Responder send, read;
  {
    std::lock_guard lk(r.mu);
    // Set under the lock although it is atomic: on_data tests it under the same lock before
    // waiting, so the wake-up below cannot fall between test and wait.
    r.cancelled = true;
    send = std::move(r.send_reply);
    read = std::move(r.read_reply);
    r.send_reply = nullptr;
    r.read_reply = nullptr;
    if (drop_body) {
      r.chunks.clear();
      r.buffered = 0;
    }
    r.cv.notify_all();
  }
  safe_reply(send, false, Json(kRequestCancelled));
  safe_reply(read, false, Json(kRequestCancelled));
}

}  // namespace

// ---- the client -----------------------------------------------------------------------------

HttpClient::HttpClient(BlockingPool& pool) : pool_(pool), reg_(std::make_shared<Registry>()) {
  ensure_curl();
}

// Cancels what is left and blocks until the running count is 0. The pool therefore has to keep
// executing submitted tasks until this returns.
HttpClient::~HttpClient() {
  std::vector<std::shared_ptr<Request>> all;
  {
    // Only collects pointers under the registry lock; cancelling sends replies and takes each
    // request's lock, so it happens after release.
    std::lock_guard lk(reg_->mu);
    for (auto& [id, r] : reg_->requests) all.push_back(r);
  }
  for (auto& r : all) cancel_request(*r, false);
  std::unique_lock lk(reg_->mu);
  reg_->idle.wait(lk, [&] { return reg_->running == 0; });
}

// Has to name the same operations that handle branches on.
bool HttpClient::has_op(const std::string& op) {
  return op == "fetch" || op == "fetch_send" || op == "fetch_read_body" || op == "fetch_cancel" ||
         op == "fetch_cancel_body";
}

void HttpClient::handle(const std::string& op, const Json& args, Responder respond) {
  const std::string command = "plugin:http|" + op;
  uint64_t rid = 0;
  try {
    // Only validates and registers, answering with the new id. No network traffic starts until
    // fetch_send, and this is the one operation that needs no rid.
    if (op == "fetch") {
      auto r = parse_request(args);
      if (!r) return safe_reply(respond, false, Json(r.error()));
      std::lock_guard lk(reg_->mu);
      // Forget finished responses that the page never read to the end.
      const auto now = Clock::now();
      for (auto it = reg_->requests.begin(); it != reg_->requests.end();) {
        Request& q = *it->second;
        std::lock_guard qlk(q.mu);
        if (q.finished && !q.read_reply && now - q.finished_at > kUnreadLimit) {
          it = reg_->requests.erase(it);
        } else {
          ++it;
        }
      }
      (*r)->id = reg_->next_id++;
      reg_->requests[(*r)->id] = *r;
      return safe_reply(respond, true, Json((*r)->id));
    }
    Args a(command, args);
    rid = rid_arg(a, args);
  } catch (const ArgError& e) {
    return safe_reply(respond, false, Json(e.what()));
  }

  std::shared_ptr<Request> r = reg_->find(rid);
  if (op == "fetch_cancel" || op == "fetch_cancel_body") {
    if (r) {
      // Recorded before the pending replies go out, so a page that reacts to them with another
      // call already finds the id marked as cancelled.
      reg_->remember_cancelled(rid);
      cancel_request(*r, true);
    }
    // Cancelling an unknown or finished id is answered as a success, so the page may cancel at any
    // time.
    return safe_reply(respond, true, Json(nullptr));
  }
  if (!r) {
    if (reg_->was_cancelled(rid)) return safe_reply(respond, false, Json(kRequestCancelled));
    return safe_reply(respond, false, Json("Unknown request id " + std::to_string(rid)));
  }

  if (op == "fetch_send") {
    bool already = false;
    {
      std::lock_guard lk(r->mu);
      // Test and set happen under one lock, so of two simultaneous sends only one starts a
      // transfer; the other keeps its responder and gets the error.
      already = r->sent;
      if (!already) {
        r->sent = true;
        r->send_reply = std::move(respond);
      }
    }
    if (already) {
      return safe_reply(respond, false,
                        Json("Request " + std::to_string(rid) + " was already sent"));
    }
    {
      std::lock_guard lk(reg_->mu);
      // Raised before submitting, so a quick task cannot lower the count first and the destructor
      // cannot miss a queued one.
      ++reg_->running;
    }
    // Captures the registry and the request, not the client itself.
    pool_.submit([reg = reg_, r] { run_transfer(reg, r); });
    return;
  }

  if (op == "fetch_read_body") {
    Json value;
    bool ok = true;
    bool forget = false;
    {
      std::lock_guard lk(r->mu);
      // The order of these tests matters: queued data goes out before a recorded error or the end,
      // so a transfer that breaks midway still delivers what arrived.
      if (!r->head_done) {
        ok = false;
        value = "The response of request " + std::to_string(rid) + " has not arrived";
      } else if (r->read_reply) {
        ok = false;
        value = "A body read is already waiting for request " + std::to_string(rid);
      } else if (!r->chunks.empty()) {
        value = take_chunk_locked(*r);
      } else if (r->error) {
        ok = false;
        value = *r->error;
        forget = true;
      } else if (r->finished) {
        value = Json{{"done", true}};
        forget = true;
      } else {
        // Nothing to give yet. The responder is parked under the same lock that guards finished,
        // so the transfer cannot end unnoticed in between; on_data, run_transfer or a cancellation
        // answers it.
        r->read_reply = std::move(respond);
        return;
      }
    }
    if (forget) reg_->forget(rid);
    return safe_reply(respond, ok, value);
  }
  safe_reply(respond, false, Json(not_found_message(command)));
}

}  // namespace vorna
