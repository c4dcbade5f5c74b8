// Bench tool: real input through the X server, as a keyboard, a barcode scanner or a mouse gives
// it (XTest), timed to what it brings to the screen, read back from the X server's own pixels.
// Reads one command a line on standard input and answers each with one line. Regions are in the
// screen's coordinates; times are milliseconds from the input that matters (the key, the scanner's
// Enter, the button's release) to the first poll that saw the change.
// The region is read again each time the server reports something drawn on the screen (the DAMAGE
// extension), not on a timer: reading the cart's area every few hundred microseconds kept the X
// server and this program busy on a core of their own while the drawing being timed waited for it,
// and a small region (the echo's) cost next to nothing, so the two were not timed alike.
//
//   quiet X Y W H MS LIMIT           waits until the region has not changed for MS ms
//                                    -> "quiet T" | "busy"
//   key KEYSYM X Y W H MIN LIMIT     presses and releases one key -> "key T" once at least MIN
//                                    pixels of the region have changed
//   scan GAP_US CODE X Y W H RGB TOL MIN LIMIT
//                                    types CODE, one key every GAP_US µs, then Return, and waits
//                                    until at least MIN pixels of the region have the colour RGB
//                                    (hex, within TOL a channel) that did not have it before
//                                    -> "scan T SENT AT" (SENT: µs from the first key to the Return;
//                                    AT: when the Return went, ms since the epoch)
//   click CX CY X Y W H MIN LIMIT    a left click at CX,CY -> "click T" once at least MIN pixels
//                                    of the region have changed
//   clickscan CX CY AFTER_MS GAP_US CODE X Y W H RGB TOL MIN LIMIT
//                                    a left click at CX,CY, then AFTER_MS after its release a scan
//                                    as above, timed from its Return the same way
//                                    -> "clickscan T SENT AT"
//   pixel X Y                        the colour of one pixel -> "pixel RRGGBB"
// On a limit passed without the change: "timeout". Anything else: "error <what>".
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int native_order() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 1 ? LSBFirst : MSBFirst;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Reads a region of the screen, through shared memory when the server offers it: a copy over the
// socket for every poll would load the very server whose drawing is being timed.
class Grabber {
 public:
  explicit Grabber(Display* d) : d_(d), root_(DefaultRootWindow(d)) { shm_ = XShmQueryExtension(d) == True; }
  ~Grabber() { drop(); }

  // The region's pixels as 0xRRGGBB, row after row.
  bool grab(int x, int y, int w, int h, std::vector<uint32_t>& out) {
    if (w <= 0 || h <= 0) return false;
    XImage* img = nullptr;
    if (shm_) {
      if (!ensure(w, h)) return false;
      if (!XShmGetImage(d_, root_, image_, x, y, AllPlanes)) return false;
      img = image_;
    } else {
      img = XGetImage(d_, root_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
      if (!img) return false;
    }
    out.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (img->bits_per_pixel == 32 && img->byte_order == native_order()) {
      // The common screen: read the rows as they lie rather than a call per pixel, which on the
      // cart's area kept a core busy beside the drawing being timed.
      for (int r = 0; r < h; ++r) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(r) * static_cast<size_t>(img->bytes_per_line));
        uint32_t* to = out.data() + static_cast<size_t>(r) * static_cast<size_t>(w);
        for (int c = 0; c < w; ++c) to[c] = row[c] & 0xffffffu;
      }
    } else {
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) out[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)] =
            static_cast<uint32_t>(XGetPixel(img, c, r)) & 0xffffffu;
      }
    }
    if (!shm_) XDestroyImage(img);
    return true;
  }

 private:
  bool ensure(int w, int h) {
    if (image_ && w == w_ && h == h_) return true;
    drop();
    const int screen = DefaultScreen(d_);
    image_ = XShmCreateImage(d_, DefaultVisual(d_, screen), static_cast<unsigned>(DefaultDepth(d_, screen)), ZPixmap,
                             nullptr, &info_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!image_) return false;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(h), IPC_CREAT | 0600);
    if (info_.shmid < 0) return false;
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    if (!XShmAttach(d_, &info_)) return false;
    XSync(d_, False);
    // Marked for removal now: it goes once both sides have let go, however this program ends.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    w_ = w;
    h_ = h;
    return true;
  }
  void drop() {
    if (!image_) return;
    XShmDetach(d_, &info_);
    XDestroyImage(image_);
    shmdt(info_.shmaddr);
    image_ = nullptr;
  }

  Display* d_;
  Window root_;
  bool shm_ = false;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  int w_ = 0;
  int h_ = 0;
};

long changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  long n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

bool near_colour(uint32_t p, uint32_t c, int tol) {
  for (int s = 0; s < 24; s += 8) {
    const int a = static_cast<int>((p >> s) & 0xff);
    const int b = static_cast<int>((c >> s) & 0xff);
    if (std::abs(a - b) > tol) return false;
  }
  return true;
}

KeyCode code_of(Display* d, const std::string& keysym) {
  const KeySym s = XStringToKeysym(keysym.c_str());
  return s == NoSymbol ? 0 : XKeysymToKeycode(d, s);
}

// The keysym of a character a scanner types (letters, digits and the few marks codes carry).
std::string keysym_of(char ch) {
  switch (ch) {
    case '-': return "minus";
    case '.': return "period";
    case '/': return "slash";
    case ' ': return "space";
    default: return std::string(1, ch);
  }
}

void press(Display* d, KeyCode k, bool shift) {
  static const KeyCode shift_code = XKeysymToKeycode(d, XStringToKeysym("Shift_L"));
  if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, k, True, CurrentTime);
  XTestFakeKeyEvent(d, k, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  XFlush(d);
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// Tells when anything is drawn on the screen. Without the extension every wait is a short sleep.
class Drawn {
 public:
  explicit Drawn(Display* d) : d_(d) {
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XDamageQueryExtension(d, &event_base_, &error_base) && XDamageQueryVersion(d, &major, &minor)) {
      damage_ = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
      XSync(d, False);
    }
  }
  ~Drawn() {
    if (damage_) XDamageDestroy(d_, damage_);
  }
  // Forgets what was drawn so far. Called before a grab: whatever is drawn from here on, during the
  // grab included, ends the next wait, so nothing drawn after the grab goes unread.
  void forget() {
    if (!damage_) return;
    drain();
    XDamageSubtract(d_, damage_, None, None);
    XFlush(d_);
  }
  // Until something is drawn after the last `forget`, or `ms` pass.
  void wait(double ms) {
    if (!damage_) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      return;
    }
    if (drain()) return;
    const int fd = ConnectionNumber(d_);
    fd_set in;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    timeval tv{};
    const long us = std::max(0L, static_cast<long>(ms * 1000));
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    if (select(fd + 1, &in, nullptr, nullptr, &tv) > 0) drain();
  }

 private:
  // Whether a drawing was reported; every waiting event read.
  bool drain() {
    bool any = false;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == event_base_ + XDamageNotify) any = true;
    }
    return any;
  }

  Display* d_;
  Damage damage_ = 0;
  int event_base_ = 0;
};

// Reads the region each time something is drawn until `done` says yes of it, or the limit passes;
// the time of the first grab that said yes, from `from`. (A wait never lasts longer than a few
// milliseconds, should a drawing ever reach the screen unreported.)
template <typename Done>
std::string poll_until(Grabber& g, Drawn& drawn, const Box& r, Clock::time_point from, double limit_ms, Done done) {
  std::vector<uint32_t> now;
  while (ms_since(from) < limit_ms) {
    drawn.forget();
    if (g.grab(r.x, r.y, r.w, r.h, now) && done(now)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f", ms_since(from));
      return buf;
    }
    drawn.wait(std::min(5.0, limit_ms - ms_since(from)));
  }
  return "";
}

// A scanner's code: its keys, with Shift for capitals, and the Return that ends it.
struct Burst {
  std::vector<KeyCode> keys;
  std::vector<bool> shifts;
  KeyCode enter = 0;
  bool ok = false;
};

Burst burst_of(Display* d, const std::string& code) {
  Burst b;
  b.ok = !code.empty();
  for (char ch : code) {
    const bool upper = ch >= 'A' && ch <= 'Z';
    const KeyCode k = code_of(d, keysym_of(upper ? static_cast<char>(ch - 'A' + 'a') : ch));
    if (!k) b.ok = false;
    b.keys.push_back(k);
    b.shifts.push_back(upper);
  }
  b.enter = code_of(d, "Return");
  if (!b.enter) b.ok = false;
  return b;
}

// Types the burst and waits for MIN pixels of the region to take the colour they did not have in
// `before`; the answer's tail is " T SENT AT", or empty on the limit.
std::string type_burst(Display* d, Grabber& g, Drawn& drawn, const Burst& b, long gap_us, const Box& r,
                       const std::vector<uint32_t>& before, uint32_t colour, int tol, long min, double limit) {
  const auto first = Clock::now();
  for (size_t i = 0; i < b.keys.size(); ++i) {
    // Each key at its own moment from the first, so a late one does not push the rest.
    std::this_thread::sleep_until(first + std::chrono::microseconds(gap_us * static_cast<long>(i)));
    press(d, b.keys[i], b.shifts[i]);
  }
  std::this_thread::sleep_until(first + std::chrono::microseconds(gap_us * static_cast<long>(b.keys.size())));
  XTestFakeKeyEvent(d, b.enter, True, CurrentTime);
  XFlush(d);
  const auto t0 = Clock::now();
  XTestFakeKeyEvent(d, b.enter, False, CurrentTime);
  XFlush(d);
  const double sent = std::chrono::duration<double, std::micro>(t0 - first).count();
  const double enter_at = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string t = poll_until(g, drawn, r, t0, limit, [&](const std::vector<uint32_t>& now) {
    long fresh = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      if (near_colour(now[i], colour, tol) && !near_colour(before[i], colour, tol)) ++fresh;
    }
    return fresh >= min;
  });
  if (t.empty()) return "";
  char buf[96];
  std::snprintf(buf, sizeof buf, " %.0f %.1f", sent, enter_at);
  return " " + t + buf;
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int ev, er, major, minor;
  if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    std::fprintf(stderr, "the X server has no XTest\n");
    return 1;
  }
  Grabber g(d);
  Drawn drawn(d);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string out;
    Box r;
    if (cmd == "quiet") {
      double quiet = 0, limit = 0;
      in >> r.x >> r.y >> r.w >> r.h >> quiet >> limit;
      const auto start = Clock::now();
      std::vector<uint32_t> last, now;
      auto still = Clock::now();
      out = "busy";
      g.grab(r.x, r.y, r.w, r.h, last);
      while (ms_since(start) < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!g.grab(r.x, r.y, r.w, r.h, now)) break;
        if (now != last) {
          last.swap(now);
          still = Clock::now();
        } else if (ms_since(still) >= quiet) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "quiet %.1f", ms_since(start));
          out = buf;
          break;
        }
      }
    } else if (cmd == "key") {
      std::string keysym;
      long min = 1;
      double limit = 0;
      in >> keysym >> r.x >> r.y >> r.w >> r.h >> min >> limit;
      const KeyCode k = code_of(d, keysym);
      std::vector<uint32_t> before;
      if (!k) {
        out = "error no key " + keysym;
      } else if (!g.grab(r.x, r.y, r.w, r.h, before)) {
        out = "error grab";
      } else {
        XTestFakeKeyEvent(d, k, True, CurrentTime);
        XFlush(d);
        const auto t0 = Clock::now();
        XTestFakeKeyEvent(d, k, False, CurrentTime);
        XFlush(d);
        const std::string t = poll_until(g, drawn, r, t0, limit, [&](const std::vector<uint32_t>& now) { return changed(now, before) >= min; });
        out = t.empty() ? "timeout" : "key " + t;
      }
    } else if (cmd == "scan") {
      long gap_us = 0;
      std::string code, rgb;
      int tol = 0;
      long min = 0;
      double limit = 0;
      in >> gap_us >> code >> r.x >> r.y >> r.w >> r.h >> rgb >> tol >> min >> limit;
      const uint32_t colour = static_cast<uint32_t>(std::strtoul(rgb.c_str(), nullptr, 16));
      std::vector<uint32_t> before;
      const Burst b = burst_of(d, code);
      if (!b.ok) {
        out = "error no key for " + code;
      } else if (!g.grab(r.x, r.y, r.w, r.h, before)) {
        out = "error grab";
      } else {
        const std::string t = type_burst(d, g, drawn, b, gap_us, r, before, colour, tol, min, limit);
        out = t.empty() ? "timeout" : "scan" + t;
      }
    } else if (cmd == "clickscan") {
      int cx = 0, cy = 0;
      double after = 0;
      long gap_us = 0;
      std::string code, rgb;
      int tol = 0;
      long min = 0;
      double limit = 0;
      in >> cx >> cy >> after >> gap_us >> code >> r.x >> r.y >> r.w >> r.h >> rgb >> tol >> min >> limit;
      const uint32_t colour = static_cast<uint32_t>(std::strtoul(rgb.c_str(), nullptr, 16));
      std::vector<uint32_t> before;
      const Burst b = burst_of(d, code);
      XTestFakeMotionEvent(d, -1, cx, cy, CurrentTime);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (!b.ok) {
        out = "error no key for " + code;
      } else if (!g.grab(r.x, r.y, r.w, r.h, before)) {
        out = "error grab";
      } else {
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(after * 1000)));
        const std::string t = type_burst(d, g, drawn, b, gap_us, r, before, colour, tol, min, limit);
        out = t.empty() ? "timeout" : "clickscan" + t;
      }
    } else if (cmd == "click") {
      int cx = 0, cy = 0;
      long min = 1;
      double limit = 0;
      in >> cx >> cy >> r.x >> r.y >> r.w >> r.h >> min >> limit;
      std::vector<uint32_t> before;
      XTestFakeMotionEvent(d, -1, cx, cy, CurrentTime);
      XSync(d, False);
      // The pointer's arrival may draw a hover: that is not the click's doing.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (!g.grab(r.x, r.y, r.w, r.h, before)) {
        out = "error grab";
      } else {
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        const auto t0 = Clock::now();
        const std::string t = poll_until(g, drawn, r, t0, limit, [&](const std::vector<uint32_t>& now) { return changed(now, before) >= min; });
        out = t.empty() ? "timeout" : "click " + t;
      }
    } else if (cmd == "pixel") {
      in >> r.x >> r.y;
      std::vector<uint32_t> px;
      if (g.grab(r.x, r.y, 1, 1, px)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "pixel %06x", px[0]);
        out = buf;
      } else {
        out = "error grab";
      }
    } else {
      out = "error unknown command";
    }
    std::cout << out << std::endl;
  }
  // The display closes as the program ends, once the grabber and the damage above have let go of
  // it: closed here, they would be freed on a connection already gone.
  return 0;
}
