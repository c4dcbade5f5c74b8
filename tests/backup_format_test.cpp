// The backup container and its manifest: exact writing, strict reading.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "backup/backup_format.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::TempDir;

namespace {

// The base64 fields have the lengths a real header carries: 24 characters for a 16-byte salt, 16
// for a 12-byte nonce, 64 for a 48-byte wrapped key. The tests below search its encoded text for
// literal pieces such as "kdfT":3 or Mama Put, so a changed value here must be changed there too.
// Passing nullopt leaves the store name out altogether.
Header sample(std::optional<std::string> store = "Mama Put") {
  Header h;
  h.version = 1;
  h.createdAt = "2024-05-01T10:20:30Z";
  h.appVersion = "0.1.0";
  h.storeName = std::move(store);
  h.kdfM = 65536;
  h.kdfT = 3;
  h.kdfP = 1;
  h.salt = "AAAAAAAAAAAAAAAAAAAAAA==";
  h.nonce = "AAAAAAAAAAAAAAAA";
  h.wrappedKey = std::string(64, 'A');
  h.dbSha256 = std::string(64, 'a');
  h.dbBytes = 4096;
  return h;
}

// The eight magic bytes, then the manifest's length as four bytes, highest first: 65536 becomes 00
// 01 00 00. The length is a free argument so that a case can declare one that does not match what
// follows.
std::string preamble(uint32_t len) {
  std::string p = "VORNABK1";
  p.push_back(char(len >> 24));
  p.push_back(char(len >> 16));
  p.push_back(char(len >> 8));
  p.push_back(char(len));
  return p;
}

// The default snapshot is 8 bytes although the sample manifest says dbBytes is 4096. Cases built
// this way are still accepted, because reading the header does not compare the two.
std::string container(const std::string& manifest, const std::string& snapshot = "snapshot") {
  return preamble(uint32_t(manifest.size())) + manifest + snapshot;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// file is read back. Opening it truncates, so a short case keeps no tail of a longer one.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

TEST(Manifest, EncodesExactText) {
  Header h = sample("Ade's \"Shop\"\\\n\x01\x7f/Ọjà");
  EXPECT_EQ(encode_header(h),
            "{\"version\":1,\"createdAt\":\"2024-05-01T10:20:30Z\",\"appVersion\":\"0.1.0\","
            "\"storeName\":\"Ade's \\\"Shop\\\"\\\\\\n\\u0001\x7f/Ọjà\",\"kdfM\":65536,\"kdfT\":3,"
            "\"kdfP\":1,\"salt\":\"AAAAAAAAAAAAAAAAAAAAAA==\",\"nonce\":\"AAAAAAAAAAAAAAAA\","
            "\"wrappedKey\":\"" + std::string(64, 'A') + "\",\"dbSha256\":\"" +
                std::string(64, 'a') + "\",\"dbBytes\":4096}");
  EXPECT_EQ(decode_header(encode_header(h)), h);

  // Absent: the member goes, appVersion runs straight into kdfM. Empty: present and empty.
  const std::string absent = encode_header(sample(std::nullopt));
  EXPECT_NE(absent.find("\"appVersion\":\"0.1.0\",\"kdfM\":65536"), std::string::npos);
  EXPECT_EQ(absent.find("storeName"), std::string::npos);
  EXPECT_EQ(decode_header(absent), sample(std::nullopt));
  const std::string empty = encode_header(sample(""));
  EXPECT_NE(empty.find("\"storeName\":\"\","), std::string::npos);
  // Comparing with an optional that holds an empty text tells an empty name from an absent one,
  // which would be nullopt.
  EXPECT_EQ(decode_header(empty)->storeName, std::optional<std::string>(""));

  // The ends of the integer ranges. UINT64_MAX would not survive a detour through a double, which
  // rounds it up to 2^64. Version 0 decodes here; it is read_backup_header that turns it away.
  Header edges = sample();
  edges.version = 0;
  edges.kdfM = 4294967295u;
  edges.dbBytes = UINT64_MAX;
  EXPECT_EQ(decode_header(encode_header(edges)), edges);
}

TEST(Manifest, AcceptsEquivalentForms) {
  // Neither tail nor head has outer braces or a comma at its ends, so a case can put a store name
  // or unknown members between or around them.
  const std::string tail =
      "\"kdfM\":65536,\"kdfT\":3,\"kdfP\":1,\"salt\":\"AAAAAAAAAAAAAAAAAAAAAA==\","
      "\"nonce\":\"AAAAAAAAAAAAAAAA\",\"wrappedKey\":\"" + std::string(64, 'A') +
      "\",\"dbSha256\":\"" + std::string(64, 'a') + "\",\"dbBytes\":4096";
  const std::string head = "\"version\":1,\"createdAt\":\"2024-05-01T10:20:30Z\",\"appVersion\":\"0.1.0\"";
  const std::string reversed =
      "{\"dbBytes\":4096,\"dbSha256\":\"" + std::string(64, 'a') + "\",\"wrappedKey\":\"" +
      std::string(64, 'A') + "\",\"nonce\":\"AAAAAAAAAAAAAAAA\",\"salt\":\"AAAAAAAAAAAAAAAAAAAAAA==\","
      "\"kdfP\":1,\"kdfT\":3,\"kdfM\":65536,\"storeName\":\"Mama Put\",\"appVersion\":\"0.1.0\","
      "\"createdAt\":\"2024-05-01T10:20:30Z\",\"version\":1}";
  // The array form has no keys: its twelve values stand in the order the encoder writes the
  // members, and an absent store name still needs its null in fourth place.
  const std::string array =
      "[1,\"2024-05-01T10:20:30Z\",\"0.1.0\",null,65536,3,1,\"AAAAAAAAAAAAAAAAAAAAAA==\","
      "\"AAAAAAAAAAAAAAAA\",\"" + std::string(64, 'A') + "\",\"" + std::string(64, 'a') + "\",4096]";
  // An unknown value must be skipped at any such depth, so a nesting limit or a stack frame per
  // level would put this case at risk.
  std::string deep = std::string(20000, '[') + std::string(20000, ']');

  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> store;
  };
  const Case cases[] = {
      {"reversed members", reversed, "Mama Put"},
      {"white space everywhere", " \t\r\n{ " + head + " ,\n\"storeName\" : \"Mama Put\" , " + tail + "\t}\r\n ",
       "Mama Put"},
      {"null store name", "{" + head + ",\"storeName\":null," + tail + "}", std::nullopt},
      {"unknown keys, repeated, any value",
       "{\"x\":{\"a\":[1,2.5e-3,-0,true,false,null,\"\\ud800\"]}," + head + ",\"x\":{}," + tail +
           ",\"y\":[]}",
       std::nullopt},
      {"deeply nested unknown value", "{\"deep\":" + deep + "," + head + "," + tail + "}", std::nullopt},
      {"escaped key and surrogate pair",
       "{\"\\u0076ersion\":1,\"createdAt\":\"2024-05-01T10:20:30Z\",\"appVersion\":\"0.1.0\","
       "\"storeName\":\"\\ud83d\\ude00\"," + tail + "}",
       "\xF0\x9F\x98\x80"},
      {"array form, null store name", array, std::nullopt},
  };
  for (const auto& c : cases) {
    auto h = decode_header(c.text);
    ASSERT_TRUE(h) << c.what;
    Header want = sample(c.store);
    EXPECT_EQ(*h, want) << c.what;
  }
}

TEST(Manifest, RefusesEveryMalformedForm) {
  const std::string good = encode_header(sample());
  // Changes only the first match in a copy of the good manifest. That is enough to aim at one
  // member: "65536" first occurs in kdfM and "4096" in dbBytes.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const std::string no_store = encode_header(sample(std::nullopt));
  // One-letter texts stand in for salt, nonce, wrapped key and digest. Decoding checks the shape
  // and types only, not base64 or lengths.
  const std::string arr12 =
      "1,\"t\",\"v\",null,65536,3,1,\"s\",\"n\",\"w\",\"d\",4096";
  // Numbers must be plain integers, so 65536.0 is refused though its value is whole; 4294967296
  // and 18446744073709551616 are each one past their type's range. A null store name counts as
  // given, so a second one is a duplicate. Skipped values are still parsed, so a fault inside one
  // refuses the whole manifest.
  const std::pair<const char*, std::string> cases[] = {
      {"kdfT twice", with("\"kdfT\":3", "\"kdfT\":3,\"kdfT\":3")},
      {"storeName null then text", with("\"storeName\":\"Mama Put\"", "\"storeName\":null,\"storeName\":\"x\"")},
      {"missing dbBytes", with(",\"dbBytes\":4096", "")},
      {"missing version", with("\"version\":1,", "")},
      {"nonce null", with("\"nonce\":\"AAAAAAAAAAAAAAAA\"", "\"nonce\":null")},
      {"kdfM with fraction", with("65536", "65536.0")},
      {"kdfM with exponent", with("65536", "6.5536e4")},
      {"kdfM as string", with("65536", "\"65536\"")},
      {"version negative", with("\"version\":1", "\"version\":-1")},
      {"version minus zero", with("\"version\":1", "\"version\":-0")},
      {"version over u32", with("\"version\":1", "\"version\":4294967296")},
      {"leading zero", with("\"kdfT\":3", "\"kdfT\":03")},
      {"dbBytes over u64", with("4096", "18446744073709551616")},
      {"dbBytes boolean", with("4096", "true")},
      {"storeName number", with("\"Mama Put\"", "5")},
      {"text field number", with("\"0.1.0\"", "1")},
      {"comma before brace", with("4096}", "4096,}")},
      {"unquoted key", with("\"kdfP\"", "kdfP")},
      {"raw control character", with("Mama Put", "Mama\tPut")},
      {"invalid UTF-8", with("Mama Put", "Mama\xC3(Put")},
      {"lone surrogate in a known text", with("Mama Put", "\\udc00")},
      {"bad escape", with("Mama Put", "\\x41")},
      {"second object", good + "{}"},
      {"semicolon", good + ";"},
      {"NUL after", good + std::string(1, '\0')},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"vertical tab as space", good + "\v"},
      {"unknown value malformed", with("{", "{\"x\":[1,],")},
      {"unknown value unterminated", with("{", "{\"x\":{\"a\":1,")},
      {"top-level string", "\"x\""},
      {"top-level number", "1"},
      {"top-level null", "null"},
      {"empty object", "{}"},
      {"empty array", "[]"},
      {"empty", ""},
      {"only spaces", "   "},
      {"three elements", "[1,\"t\",\"v\"]"},
      {"eleven elements", "[1,\"t\",\"v\",65536,3,1,\"s\",\"n\",\"w\",\"d\",4096]"},
      {"thirteen elements", "[" + arr12 + ",1]"},
      {"comma before bracket", "[" + arr12 + ",]"},
      {"array store name number", "[1,\"t\",\"v\",7,65536,3,1,\"s\",\"n\",\"w\",\"d\",4096]"},
  };
  for (const auto& [what, text] : cases) {
    EXPECT_FALSE(decode_header(text)) << what;
  }
  // The unchanged bases must decode; otherwise the array cases above could be refused for some
  // reason other than the one they name.
  EXPECT_TRUE(decode_header("[" + arr12 + "]"));
  EXPECT_TRUE(decode_header(no_store));
}

TEST(BackupHeader, ContainerRules) {
  TempDir dir;
  const auto p = dir.path() / "f.vbk";
  const std::string manifest = encode_header(sample());
  const std::string corrupt = kBackupCorrupt;

  Header v2 = sample();
  v2.version = 2;
  Header v0 = sample();
  v0.version = 0;
  std::string v2_missing = encode_header(v2);
  // 15 is the length of ,"dbBytes":4096 with its comma. This manifest is both newer and
  // incomplete, and it must be reported as corrupt: the version is judged only once the whole
  // manifest has decoded.
  v2_missing.replace(v2_missing.find(",\"dbBytes\":4096"), 15, "");
  // Exactly 65536 bytes: the manifest padded with white space.
  std::string full = manifest + std::string(65536 - manifest.size(), ' ');
  // One byte over the limit, and still valid JSON with trailing spaces, so only its length can get
  // it refused.
  std::string too_long = full + " ";

  // An empty second text means the file is accepted. The cases run from a cut preamble and wrong
  // magic, through lengths of 0, 65537 and one more than the file holds, to the manifest itself.
  // Version 0 gets the same answer as version 2.
  const std::pair<std::string, std::string> cases[] = {
      {"", corrupt},
      {"VORNABK1", corrupt},
      {preamble(1).substr(0, 11), corrupt},
      {"vORNABK1" + container(manifest).substr(8), corrupt},
      {"VORNABK2" + container(manifest).substr(8), corrupt},
      {preamble(0) + manifest, corrupt},
      {preamble(65537) + too_long, corrupt},
      {preamble(uint32_t(manifest.size() + 1)) + manifest, corrupt},
      {container(manifest + "\n \t\r"), ""},
      {container(manifest + std::string(1, '\0')), corrupt},
      {container(manifest + "{}"), corrupt},
      {container(full), ""},
      {container(manifest, ""), ""},
      {container(encode_header(v2)), kBackupNewer},
      {container(encode_header(v0)), kBackupNewer},
      {container(v2_missing), corrupt},
  };
  int i = 0;
  for (const auto& [bytes, want] : cases) {
    write_file(p, bytes);
    auto h = read_backup_header(p.string());
    if (want.empty()) {
      // The message is built only when the assertion fails, so error() is read only when there is
      // one.
      ASSERT_TRUE(h) << i << ": " << h.error();
      EXPECT_EQ(h->storeName, std::optional<std::string>("Mama Put"));
    } else {
      ASSERT_FALSE(h) << i;
      EXPECT_EQ(h.error(), want) << i;
    }
    ++i;
  }

  auto missing = read_backup_header((dir.path() / "nope.vbk").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot open the backup file: No such file or directory");
  // Linux lets a folder be opened for reading and fails at the first read, yet the refusal must
  // still begin with the opening message.
  std::filesystem::create_directory(dir.path() / "folder.vbk");
  auto folder = read_backup_header((dir.path() / "folder.vbk").string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("Cannot open the backup file: ", 0), 0u) << folder.error();
  // A C call would stop at the NUL and open f.vbk, which the loop has left in place, so the name
  // has to be refused as a whole.
  auto nul = read_backup_header(p.string() + std::string(1, '\0') + "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().rfind("Cannot open the backup file: ", 0), 0u);
}

TEST(BackupHeader, NamesStampsAndAad) {
  // The prefix with its closing hyphen and the .vbk ending must match exactly, capitals included.
  // What stands between them is not checked and may be empty.
  const std::pair<std::string, bool> names[] = {
      {"vorna-backup-20240501-102030.vbk", true},
      {"vorna-backup-20240501-102030-7.vbk", true},
      {"vorna-backup-.vbk", true},
      {"vorna-backup.vbk", false},
      {"vorna-backup-", false},
      {"vorna-backup-vbk", false},
      {"VORNA-BACKUP-20240501-102030.VBK", false},
      {"vorna-backup-1.vbk.tmp", false},
      {"x-vorna-backup-1.vbk", false},
      {".vorna-backup-0123456789ab.tmp", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(is_backup_file_name(name), ok) << name;

  const auto [stamp, created] = backup_timestamps();
  // The shapes are asserted first because the substr offsets below rely on them. Both texts must
  // come from one clock reading: 2024-05-01T10:20:30Z goes with 20240501-102030.
  ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}-\d{6})"))) << stamp;
  ASSERT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << created;
  EXPECT_EQ(stamp, created.substr(0, 4) + created.substr(5, 2) + created.substr(8, 2) + "-" +
                       created.substr(11, 2) + created.substr(14, 2) + created.substr(17, 2));

  std::array<uint8_t, 32> digest{};
  // Every byte differs, so a reversed or shifted digest would show.
  for (size_t i = 0; i < 32; ++i) digest[i] = uint8_t(i);
  Bytes aad = backup_aad(digest);
  // Eight magic bytes and the 32 raw digest bytes, not their hex text. AES-GCM authenticates this
  // data, so a key wrapped under one layout cannot be unwrapped under another.
  ASSERT_EQ(aad.size(), 40u);
  EXPECT_EQ(std::string(aad.begin(), aad.begin() + 8), "VORNABK1");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), aad.begin() + 8));
}
