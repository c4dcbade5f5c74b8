// One program per data folder: the claim on the folder, the call to the running program, and the
// command host refusing a folder that another copy holds.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "lib/single_instance.h"
#include "support/harness.h"

using namespace vorna;
using namespace std::chrono_literals;
using vorna::test::TempDir;
namespace fs = std::filesystem;

TEST(DataFolderClaim, OneHolderAtATimeAndALaterStartReachesIt) {
  TempDir dir;
  const fs::path root = dir.path() / "com.vorna.desktop";
  auto first = claim_data_folder(root, 0ms);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->outcome, ClaimOutcome::Claimed);

  // Nobody listens yet: the later start is not told it reached anyone.
  EXPECT_FALSE(ask_holder_to_come_forward(root));
  std::atomic<int> raised{0};
  std::atomic<bool> ending{false};
  ASSERT_TRUE(first->claim->listen_for_later_starts([&] {
    if (ending) return false;
    ++raised;
    return true;
  }));

  auto second = claim_data_folder(root, 200ms);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, ClaimOutcome::HeldElsewhere);
  EXPECT_FALSE(second->claim);
  EXPECT_TRUE(ask_holder_to_come_forward(root));
  for (int i = 0; i < 200 && raised == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(raised.load(), 1);
  // A holder on its way out does not say it came forward: the later start waits for the folder.
  ending = true;
  EXPECT_FALSE(ask_holder_to_come_forward(root));
  EXPECT_EQ(raised.load(), 1);

  // Another folder is another program's business.
  auto elsewhere = claim_data_folder(dir.path() / "other", 0ms);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->outcome, ClaimOutcome::Claimed);
  EXPECT_FALSE(ask_holder_to_come_forward(dir.path() / "other"));

  // Let go, the folder is free for the next start.
  first->claim.reset();
  auto third = claim_data_folder(root, 0ms);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->outcome, ClaimOutcome::Claimed);
}

namespace {

// A command host over `data_home` whose input stays open until close_input().
struct RunningHost {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;

  explicit RunningHost(const fs::path& data_home) {
    int i[2], o[2], e[2];
    if (::pipe2(i, O_CLOEXEC) || ::pipe2(o, O_CLOEXEC) || ::pipe2(e, O_CLOEXEC)) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(i[0], 0);
      ::dup2(o[1], 1);
      ::dup2(e[1], 2);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      ::execl(VORNA_HOST_PATH, VORNA_HOST_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(i[0]);
    ::close(o[1]);
    ::close(e[1]);
    in = i[1];
    out = o[0];
    err = e[0];
  }

  void send(const std::string& lines) { (void)!::write(in, lines.data(), lines.size()); }

  // Reads stdout until `lines` answers came or the stream ended.
  std::string answers(int lines, std::chrono::seconds bound) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + bound;
    char buf[4096];
    while (std::count(text.begin(), text.end(), '\n') < lines && std::chrono::steady_clock::now() < until) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    return text;
  }

  std::string rest_of(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    return text;
  }

  // Ends input and waits for the exit code (-1 when it did not exit normally).
  int finish() {
    if (in >= 0) ::close(in);
    in = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ~RunningHost() {
    if (in >= 0) ::close(in);
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
};

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The host answers in the order calls finish, so each call waits for the one before.
std::string call(RunningHost& host, int id, const std::string& cmd, const std::string& args) {
  host.send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n");
  return host.answers(1, 60s);
}

// Opens the store, makes sure of its table and records a sale by `who`; the answers, in order.
std::string sell(RunningHost& host, const std::string& who) {
  std::string out = call(host, 1, "db_open", "{\"path\":\"store.db\",\"key\":\"" + kKey + "\"}");
  out += call(host, 2, "db_run", "{\"sql\":\"CREATE TABLE IF NOT EXISTS sales(who TEXT)\"}");
  out += call(host, 3, "db_run", "{\"sql\":\"INSERT INTO sales VALUES ('" + who + "')\"}");
  return out;
}

const std::string kWho = "{\"sql\":\"SELECT who FROM sales\"}";

}  // namespace

TEST(DataFolderClaim, ASecondHostOnTheSameFolderWritesNothingAndSaysWhy) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir home;
  RunningHost first(home.path());
  ASSERT_GT(first.pid, 0);
  const std::string answered = sell(first, "first");
  ASSERT_EQ(std::count(answered.begin(), answered.end(), '\n'), 3) << answered;
  ASSERT_EQ(answered.find("error"), std::string::npos) << answered;

  // Started while the first still runs: it answers nothing and leaves the store alone.
  RunningHost second(home.path());
  second.send("{\"id\":1,\"cmd\":\"db_open\",\"args\":{\"path\":\"store.db\",\"key\":\"" + kKey + "\"}}\n" +
              "{\"id\":2,\"cmd\":\"db_run\",\"args\":{\"sql\":\"INSERT INTO sales VALUES ('second')\"}}\n");
  EXPECT_EQ(second.finish(), 3);
  EXPECT_EQ(second.rest_of(second.out), "");
  EXPECT_NE(second.rest_of(second.err).find(kFolderInUse), std::string::npos);

  EXPECT_NE(call(first, 9, "db_all", kWho).find("[{\"who\":\"first\"}]"), std::string::npos);
  EXPECT_EQ(first.finish(), 0);

  // Once the first has ended, the next start takes the folder.
  RunningHost third(home.path());
  const std::string sold = sell(third, "third");
  EXPECT_EQ(sold.find("error"), std::string::npos) << sold;
  EXPECT_NE(call(third, 4, "db_all", kWho).find("[{\"who\":\"first\"},{\"who\":\"third\"}]"), std::string::npos);
  EXPECT_EQ(third.finish(), 0);
}
