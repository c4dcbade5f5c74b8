/*
 * Holds a data folder for one process through an flock on its .running file, and lets later starts
 * reach that process over a Unix socket. claim_data_folder takes the lock and passes the
 * descriptor to a FolderClaim; listen_for_later_starts then binds an address derived from the
 * folder, and ask_holder_to_come_forward connects to that address. The lock alone decides who
 * holds the folder.
 */
#include "lib/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>

#include "crypto/crypto.h"
#include "lib/dispatcher.h"
#include "util/encoding.h"

namespace vorna {

namespace {

std::string os_error_text(int code) { return std::error_code(code, std::system_category()).message(); }

// An abstract socket named after the folder: nothing on disk to go stale after a crash, and a
// name short enough whatever the folder's path.
sockaddr_un address_for(const std::filesystem::path& root, socklen_t& len) {
  std::error_code ec;
  // Different spellings of one folder must lead to one name, so the path is resolved before
  // hashing.
  auto canonical = std::filesystem::weakly_canonical(root, ec);
  const std::string text = (ec ? root : canonical).native();
  Sha256 sha;
  sha.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const auto digest = sha.finish();
  const std::string name = "vorna-desktop-" + hex_lower(digest.data(), 16);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // Abstract names are compared over their full length, trailing zeros included, so both ends must
  // pass this exact length.
  len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

}  // namespace

struct FolderClaim::Listener {
  int fd = -1;
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

FolderClaim::FolderClaim(int lock_fd, std::filesystem::path root) : lock_fd_(lock_fd), root_(std::move(root)) {}

FolderClaim::~FolderClaim() {
  // Wakes the accept thread, which then returns and drops its share of the Listener; the
  // descriptor is closed only when the last share goes.
  if (listener_ && listener_->fd >= 0) ::shutdown(listener_->fd, SHUT_RDWR);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool FolderClaim::listen_for_later_starts(std::function<bool()> on_raise) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t len = 0;
  const sockaddr_un addr = address_for(root_, len);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  listener_ = std::make_shared<Listener>();
  listener_->fd = fd;
  std::thread([listener = listener_, on_raise = std::move(on_raise)] {
    for (;;) {
      int c = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Nothing the caller sends is read: the call itself is the request. The one byte back tells
      // it the program came forward, so it can end.
      if (on_raise()) (void)::send(c, "k", 1, MSG_NOSIGNAL);
      ::close(c);
    }
  }).detach();
  return true;
}

Result<ClaimResult> claim_data_folder(const std::filesystem::path& root, std::chrono::milliseconds wait) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return err("Cannot create " + path_text(root) + ": " + ec.message());
  const std::filesystem::path file = root / ".running";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err("Cannot open " + path_text(file) + ": " + os_error_text(errno));
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Non-blocking, so that the deadline can be checked between tries. With a wait of 120 ms the
    // tries fall at about 0, 50, 100 and 150 ms; a wait of 0 still gets one.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ClaimResult r;
      r.outcome = ClaimOutcome::Claimed;
      r.claim = std::make_unique<FolderClaim>(fd, root);
      return r;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // Saved first, since close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return err("Cannot lock " + path_text(file) + ": " + os_error_text(e));
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  return ClaimResult{};
}

bool ask_holder_to_come_forward(const std::filesystem::path& root) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t len = 0;
  const sockaddr_un addr = address_for(root, len);
  bool told = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    // The holder answers once it has taken the call.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte = 0;
    // A holder that declines closes without sending, so recv gives 0; a timeout gives -1. Both
    // count as not told.
    told = ::recv(fd, &byte, 1, 0) == 1;
  }
  ::close(fd);
  return told;
}

}  // namespace vorna
