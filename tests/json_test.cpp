// The program's JSON text must be the library's own compact text, byte for byte: pages and peers
// read it, and stored files hold it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "util/json.h"
#include "util/text.h"

using namespace vorna;

namespace {

// `ascii`: letters beyond ASCII as their \u escapes, as the window's page channel sends its answers.
std::string library(const Json& j, bool ascii = false) { return j.dump(-1, ' ', ascii, Json::error_handler_t::replace); }

TEST(DumpJson, WritesWhatTheLibraryWrites) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  const Json cases[] = {
      nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
      0.1, 1.0, -2.5e300, std::nan(""), std::numeric_limits<double>::infinity(), "", every_ascii,
      "Ọbẹ ₦1,500 — naïve 😀", std::string("\xC3", 1), "a\xE2\x82" "b", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\xC0\xAF",
      Json::array(), Json::object(), Json::array({1, "two", nullptr, Json::array({Json::object()})}),
      Json{{"z", 1}, {"a\n\"key\"", {{"inner", "\x01\x7f"}}}, {"\xFF", "bad key"}},
      Json::binary({1, 2, 3}),
  };
  for (const bool ascii : {false, true}) {
    for (const auto& j : cases) EXPECT_EQ(dump_json(j, ascii), library(j, ascii)) << library(j, ascii);
  }
}

TEST(DumpJson, WritesRandomTextAsTheLibraryDoes) {
  std::mt19937 gen(20261216);
  // Mostly ASCII with some multi-byte and broken sequences, as a long answer may hold.
  const std::string pieces[] = {"a", "Z", "\"", "\\", "\n", "\x1f", "\x7f", "é", "₦", "😀", "\xC3", "\x80", "\xE2\x82", " "};
  for (int round = 0; round < 300; ++round) {
    std::string s;
    const int n = static_cast<int>(gen() % 64);
    for (int i = 0; i < n; ++i) s += pieces[gen() % (gen() % 4 == 0 ? std::size(pieces) : 3)];
    const Json j = Json::array({s, Json{{s, s}}});
    ASSERT_EQ(dump_json(j), library(j)) << library(j);
    ASSERT_EQ(dump_json(j, true), library(j, true)) << library(j, true);
  }
}

TEST(ValidUtf8, FindsABrokenByteAfterLongAscii) {
  for (size_t at = 0; at < 40; ++at) {
    std::string s(40, 'x');
    EXPECT_TRUE(is_valid_utf8(s));
    s[at] = '\x80';
    EXPECT_FALSE(is_valid_utf8(s)) << at;
    s[at] = 'x';
    s.insert(at, "é");
    EXPECT_TRUE(is_valid_utf8(s)) << at;
    s.resize(at + 1);
    EXPECT_FALSE(is_valid_utf8(s)) << at;
  }
}

}  // namespace
