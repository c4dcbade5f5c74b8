#pragma once
// Runs the desktop program under a private X server and drives it the way a user's desktop would:
// real X events for closing, X properties for sizes, screenshots from the server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorna::desktop_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The build tree holds the command host, the program, its test build and the X tool side by side.
#ifdef VORNA_HOST_PATH
inline fs::path build_dir() { return fs::path(VORNA_HOST_PATH).parent_path(); }
#else
// Benchmarks live one folder below the build tree's root.
inline fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
#endif
inline fs::path artifacts_dir() {
  fs::path d = build_dir() / "test-artifacts";
  fs::create_directories(d);
  return d;
}

inline std::string shell_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A private X server for one suite.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline && ::poll(&p, 1, 200) >= 0) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct XWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;
};

// One run of the program with its own data folders; killed if still running at the end.
class Program {
 public:
  // `home`: data and cache folders to use (and keep) instead of fresh ones, for a second run.
  Program(const XServer& x, const fs::path& binary, const std::vector<std::string>& args,
          const std::optional<fs::path>& home = std::nullopt)
      : display_(x.display()), keep_dir_(home.has_value()) {
    char tmpl[] = "/tmp/vorna-desktop-run.XXXXXX";
    dir_ = home ? *home : fs::path(::mkdtemp(tmpl));
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "cache");
    int out[2];
    if (::pipe(out) != 0) return;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* k : {"DISPLAY=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "NO_AT_BRIDGE="}) {
        if (kv.rfind(k, 0) == 0) kv.clear();
      }
      if (!kv.empty()) env_text.push_back(kv);
    }
    env_text.push_back("DISPLAY=" + display_);
    env_text.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env_text.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    env_text.push_back("NO_AT_BRIDGE=1");
    const std::string err_path = (dir_ / "stderr.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env_text) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    std::error_code ec;
    if (!keep_dir_) fs::remove_all(dir_, ec);
  }

  pid_t pid() const { return pid_; }
  const fs::path& home() const { return dir_; }
  fs::path data_home() const { return dir_ / "data"; }
  std::string stderr_text() const {
    std::ifstream in(dir_ / "stderr.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Every line the program has written so far.
  const std::vector<std::string>& lines() {
    pump(0);
    return lines_;
  }

  // Waits for a line starting with `prefix`; returns it. The default bound is only how long a
  // loaded machine may take to start WebKit's processes: a passing wait returns at the line.
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::milliseconds timeout = 60s) {
    const auto deadline = Clock::now() + timeout;
    size_t seen = 0;
    for (;;) {
      for (; seen < lines_.size(); ++seen) {
        if (lines_[seen].rfind(prefix, 0) == 0) return lines_[seen];
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pump(static_cast<int>(std::min<long>(left.count(), 100)));
    }
  }

  size_t count_lines(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  // The exit code once the process has ended within the time; nullopt while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (Clock::now() >= deadline) break;
      pump(50);
    }
    return status_;
  }

  bool running() { return !wait_exit(0ms); }

  // The program's mapped windows, as the X server sees them.
  std::vector<XWindow> windows() {
    std::vector<XWindow> out;
    std::istringstream in(xprobe("list " + std::to_string(pid_)));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      XWindow w;
      ls >> w.id >> w.x >> w.y >> w.width >> w.height;
      std::getline(ls, w.title);
      if (!w.title.empty() && w.title.front() == ' ') w.title.erase(0, 1);
      out.push_back(w);
    }
    return out;
  }

  std::optional<XWindow> wait_window(const std::string& title, std::chrono::milliseconds timeout = 60s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      for (const auto& w : windows()) {
        if (w.title == title) return w;
      }
      pump(100);
    }
    return std::nullopt;
  }

  // A close as the window manager sends it when the user clicks the close button.
  void close(const XWindow& w) { xprobe("close " + std::to_string(w.id)); }
  // Takes the window off the screen behind the program's back, as a minimised window is.
  void unmap(const XWindow& w) { xprobe("unmap " + std::to_string(w.id)); }
  void resize(const XWindow& w, int width, int height) {
    xprobe("resize " + std::to_string(w.id) + " " + std::to_string(width) + " " + std::to_string(height));
  }
  std::string min_size(const XWindow& w) {
    std::string s = xprobe("hints " + std::to_string(w.id));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  bool screenshot(const fs::path& file) {
    const std::string cmd = "DISPLAY=" + display_ + " import -window root '" + file.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0 && fs::exists(file);
  }

 private:
  std::string xprobe(const std::string& args) {
    return shell_output("DISPLAY=" + display_ + " '" + (build_dir() / "vorna-xprobe").string() + "' " + args);
  }

  void pump(int timeout_ms) {
    if (out_ < 0) return;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) {
      partial_.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
  }

  std::string display_;
  bool keep_dir_ = false;
  fs::path dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

inline fs::path probe_binary() { return build_dir() / "vorna-desktop-probe"; }
inline fs::path desktop_binary() { return build_dir() / "vorna-desktop"; }

}  // namespace vorna::desktop_test
