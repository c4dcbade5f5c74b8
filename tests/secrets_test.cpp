// Runs against the real Secret Service (scripts/with-test-env provides a private one).
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "secrets/keychain.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::TestApp;

namespace {

// Names unique to one run, so reruns against the same keyring start clean.
std::string fresh(const std::string& base) {
  // Seeded once per process; each later call takes the next number, so two tests with the same
  // base still get different names. The generator has no lock, so tests call this before they
  // start any threads.
  static std::mt19937_64 rng{std::random_device{}()};
  return base + "-" + std::to_string(rng());
}

// `n` counts copies, not bytes: repeat("é", 100) is 200 bytes long. The std::string(n, c)
// constructor can't build this, since it repeats a single char.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(SecretCommands, NameLengthIsCountedInBytes) {
  TestApp app;
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {std::string(200, 'n'), true},
      {std::string(201, 'n'), false},
      {repeat("é", 100), true},   // 200 bytes
      {repeat("é", 101), false},  // 202 bytes
      {"", false},
      {" ", true},  // no trimming: any characters are a name
  };
  for (const auto& c : cases) {
    // The order leaves an entry behind for accepted names: get_or_create runs after the delete and
    // stores a value again, hence the extra delete after this loop.
    for (const char* cmd : {"secret_get", "secret_set", "secret_delete", "secret_get_or_create"}) {
      Json args = {{"name", c.name}};
      if (std::string(cmd) == "secret_set") args["value"] = "v";
      auto a = app.call(cmd, args);
      if (c.ok) {
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // successful answer.
        EXPECT_TRUE(a.ok) << cmd << " " << c.name.size() << ": " << a.error();
      } else {
        ASSERT_FALSE(a.ok) << cmd << " " << c.name.size();
        EXPECT_EQ(a.error(), "Secret name must be 1-200 characters") << cmd;
      }
    }
    app.call("secret_delete", {{"name", c.name}});
  }
}

TEST(SecretCommands, SetGetOverwriteDelete) {
  TestApp app;
  const std::string name = fresh("plain");
  EXPECT_EQ(app.call("secret_get", {{"name", name}}).value, nullptr);
  // Deleting a name that was never stored counts as success, so callers need not check for it
  // first.
  auto del = app.call("secret_delete", {{"name", name}});
  ASSERT_TRUE(del.ok) << del.error();
  EXPECT_EQ(del.value, nullptr);

  // All rounds use one name, so each set after the first overwrites. The empty string must read
  // back as "", which keeps a stored empty value distinct from the null of an absent name; the
  // padded value must keep its spaces.
  for (const std::string& value :
       {std::string("first"), std::string("Ọ̀nà àbáwọlé — ключ 🔑 with\nline break"), std::string(),
        std::string("  padded  ")}) {
    auto s = app.call("secret_set", {{"name", name}, {"value", value}});
    ASSERT_TRUE(s.ok) << s.error();
    EXPECT_EQ(s.value, nullptr);
    auto g = app.call("secret_get", {{"name", name}});
    ASSERT_TRUE(g.ok) << g.error();
    EXPECT_EQ(g.value, value);
  }
  ASSERT_TRUE(app.call("secret_delete", {{"name", name}}).ok);
  EXPECT_EQ(app.call("secret_get", {{"name", name}}).value, nullptr);
  // Another name with the same beginning is another entry.
  ASSERT_TRUE(app.call("secret_set", {{"name", name + "x"}, {"value", "x"}}).ok);
  EXPECT_EQ(app.call("secret_get", {{"name", name}}).value, nullptr);
  app.call("secret_delete", {{"name", name + "x"}});
}

TEST(SecretCommands, NamesDifferingAfterANulCharacterDoNotShareAnEntry) {
  TestApp app;
  const std::string base = fresh("nul");
  ASSERT_TRUE(app.call("secret_set", {{"name", base}, {"value", "a"}}).ok);
  // The NUL is added as a counted string because a literal "\0b" would end at its first character.
  // The error prefix shows the name got past the length check and failed in the keychain layer.
  auto s = app.call("secret_set", {{"name", base + std::string(1, '\0') + "b"}, {"value", "b"}});
  ASSERT_FALSE(s.ok);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with this
  // prefix".
  EXPECT_EQ(s.error().rfind("Keychain error: ", 0), 0u) << s.error();
  // Had the name been cut at the NUL, it would equal `base` and this would read "b".
  EXPECT_EQ(app.call("secret_get", {{"name", base}}).value, "a");
  app.call("secret_delete", {{"name", base}});
}

TEST(SecretCommands, ValueLimitIs1280Utf16Units) {
  TestApp app;
  const std::string name = fresh("long");
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {std::string(1280, 'v'), true},
      {std::string(1281, 'v'), false},
      {repeat("€", 1280), true},           // three UTF-8 bytes, one UTF-16 unit each
      {repeat("🔑", 640), true},           // surrogate pairs: 1,280 units
      {repeat("🔑", 640) + "v", false},    // 1,281 units
  };
  // The cases tell units apart: 1,280 "€" are 3,840 bytes, so a byte limit would refuse them,
  // while the last case has only 641 code points, so a code point limit would let it through.
  for (const auto& c : cases) {
    auto s = app.call("secret_set", {{"name", name}, {"value", c.value}});
    if (c.ok) {
      ASSERT_TRUE(s.ok) << s.error();
      EXPECT_EQ(app.call("secret_get", {{"name", name}}).value, c.value);
    } else {
      ASSERT_FALSE(s.ok);
      EXPECT_EQ(s.error().rfind("Keychain error: ", 0), 0u) << s.error();
    }
  }
  app.call("secret_delete", {{"name", name}});
}

TEST(SecretCommands, GetOrCreateMakesOneValueUnderConcurrency) {
  TestApp app;
  const std::string name = fresh("db-offline");
  std::vector<std::future<vorna::test::Answer>> calls;
  for (int i = 0; i < 8; ++i) {
    // launch::async gives each call its own thread; the default policy may defer the work to
    // get(), which would run the calls one after another. Capturing by reference holds even if an
    // ASSERT returns early, since these futures wait in their destructors and `calls` is destroyed
    // before `name` and `app`.
    calls.push_back(std::async(std::launch::async, [&] {
      return app.call("secret_get_or_create", {{"name", name}});
    }));
  }
  std::set<std::string> values;
  for (auto& f : calls) {
    auto a = f.get();
    ASSERT_TRUE(a.ok) << a.error();
    values.insert(a.value.get<std::string>());
  }
  // The set drops duplicates, so size 1 means all eight callers got the same value.
  ASSERT_EQ(values.size(), 1u);
  const std::string value = *values.begin();
  EXPECT_TRUE(std::regex_match(value, std::regex("[0-9a-f]{64}"))) << value;
  EXPECT_EQ(app.call("secret_get", {{"name", name}}).value, value);

  // An existing value, whatever its form, is returned as it is.
  ASSERT_TRUE(app.call("secret_set", {{"name", name}, {"value", "kept"}}).ok);
  EXPECT_EQ(app.call("secret_get_or_create", {{"name", name}}).value, "kept");
  app.call("secret_delete", {{"name", name}});

  // Different names get different values.
  auto a = app.call("secret_get_or_create", {{"name", name + "a"}});
  auto b = app.call("secret_get_or_create", {{"name", name + "b"}});
  EXPECT_NE(a.value, b.value);
  app.call("secret_delete", {{"name", name + "a"}});
  app.call("secret_delete", {{"name", name + "b"}});
}

TEST(SecretCommands, ArgumentsAreChecked) {
  TestApp app;
  auto a = app.call("secret_set", {{"name", "n"}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error().find("value"), std::string::npos) << a.error();
  auto b = app.call("secret_get", {{"name", 5}});
  ASSERT_FALSE(b.ok);
  EXPECT_NE(b.error().find("name"), std::string::npos) << b.error();
}

TEST(Keychain, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  // Five UTF-8 bytes but two units, so neither a byte count nor a doubled count passes.
  EXPECT_EQ(utf16_length("é€"), 2u);
  EXPECT_EQ(utf16_length("🔑"), 2u);
}

TEST(Keychain, UnreachableServiceIsReportedAsUnavailable) {
  // A process of its own: the Secret Service connection is made once per process.
  const std::string cmd =
      std::string("printf '%s\\n' '{\"id\":1,\"cmd\":\"secret_get\",\"args\":{\"name\":\"x\"}}' "
                  "'{\"id\":2,\"cmd\":\"secret_set\",\"args\":{\"name\":\"x\",\"value\":\"v\"}}' "
                  "| env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vorna-bus '") +
      VORNA_HOST_PATH + "'";
  // printf reuses its format for each argument, giving the host two request lines and then end of
  // input. The bus address is changed for the host process alone.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // A pipeline's status is that of its last command, here the host: it must exit with 0 even
  // though both requests fail.
  ASSERT_EQ(pclose(p), 0) << out;
  std::istringstream lines(out);
  std::string line;
  int answers = 0;
  while (std::getline(lines, line)) {
    auto j = Json::parse(line);
    ASSERT_TRUE(j.contains("error")) << line;
    EXPECT_EQ(j["error"].get<std::string>().rfind(
                  "The operating system keychain is unavailable or access was denied: ", 0),
              0u)
        << line;
    ++answers;
  }
  // Without this count, a host that printed nothing would pass, as the loop above would check
  // nothing.
  EXPECT_EQ(answers, 2);
}

TEST(SecretCommands, UnlockedCallsRunSideBySide) {
  // secret_get, secret_set and secret_delete take no lock; the keychain layer must cope with
  // calls from several pool threads at once.
  TestApp app;
  const std::string base = fresh("parallel");
  std::vector<std::future<std::string>> work;
  for (int i = 0; i < 12; ++i) {
    // `i` is captured by value because the loop goes on changing it. The return type is spelled
    // out since the returns mix std::string and a literal.
    work.push_back(std::async(std::launch::async, [&app, &base, i]() -> std::string {
      // Each worker keeps to its own name; with a shared one, another worker's delete could land
      // between the set and the get.
      const std::string name = base + "-" + std::to_string(i);
      const std::string value = "value " + std::to_string(i);
      for (int round = 0; round < 5; ++round) {
        auto s = app.call("secret_set", {{"name", name}, {"value", value}});
        // Failures travel back as text, because ASSERT macros can't be used in a function that
        // returns a value.
        if (!s.ok) return s.error();
        auto g = app.call("secret_get", {{"name", name}});
        if (g.value != value) return "read back " + dump_json(g.value);
        auto d = app.call("secret_delete", {{"name", name}});
        if (!d.ok) return d.error();
      }
      return "";
    }));
  }
  // An empty string means all five rounds passed; otherwise the comparison prints the worker's
  // message.
  for (auto& f : work) EXPECT_EQ(f.get(), "");
}
