// The file dialog commands and the pieces they are made of. Dialogs answer from the queue of the
// headless shell, so every case runs without a desktop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "files/dialogs.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::read_file;
using vorna::test::TempDir;
using vorna::test::TestApp;
namespace fs = std::filesystem;

namespace {

TEST(FileNames, SanitizeAndSuggest) {
  struct Case {
    const char* in;
    const char* sanitized;
    const char* suggested;
  } cases[] = {
      {"sales/2026:01*report?.csv", "sales-2026-01-report-.csv", "sales-2026-01-report-.csv"},
      {"  ..hidden  ", "  ..hidden  ", "hidden"},
      {"...", "...", "export"},
      {"", "", "export"},
      // Trimming happens before the dots go, and only once: the space after the dot stays.
      {". a", ". a", " a"},
      // Letters and digits of any script stay, accents included; other symbols do not.
      {"Café Ñandú Ελληνικά Привет 東京 ٣", "Café Ñandú Ελληνικά Привет 東京 ٣",
       "Café Ñandú Ελληνικά Привет 東京 ٣"},
      {"a\\b<c>d|e\"f'g\th\ni€j", "a-b-c-d-e-f-g-h-i-j", "a-b-c-d-e-f-g-h-i-j"},
      // A combining mark that is not alphabetic is one character and becomes one "-".
      {"e\xCC\x81", "e-", "e-"},
      // Roman numeral (a letter number) and superscript two (another number) are kept.
      {"Ⅻ²", "Ⅻ²", "Ⅻ²"},
      {"\xC2\xA0name\xC2\xA0", "-name-", "-name-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.in), c.sanitized) << c.in;
    EXPECT_EQ(suggested_file_name(c.in), c.suggested) << c.in;
  }
}

TEST(FileNames, EnsureExtension) {
  struct Case {
    const char* path;
    const char* ext;
    const char* out;
  } cases[] = {
      {"/t/report", "csv", "/t/report.csv"},
      {"/t/report.CSV", "csv", "/t/report.CSV"},
      {"/t/report.txt", "csv", "/t/report.txt.csv"},
      {"/t/report.txt", "", "/t/report.txt"},
      {"/t/.csv", "csv", "/t/.csv.csv"},          // a leading dot is no extension
      {"/t.d/report", "csv", "/t.d/report.csv"},  // a dot in a folder name is not the file's
      {"/t/archive.tar.gz", "GZ", "/t/archive.tar.gz"},
      {"/t/report.", "csv", "/t/report..csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(ensure_extension(c.path, c.ext).string(), c.out) << c.path;
}

TEST(DialogAnswers, PathsAndFileUrls) {
  using K = DialogAnswer::Kind;
  EXPECT_EQ(*dialog_path_to_local({K::Path, "/home/a b/x.vbk"}), fs::path("/home/a b/x.vbk"));
  EXPECT_EQ(*dialog_path_to_local({K::Url, "file:///home/a%20b/%C3%A9.csv"}), fs::path("/home/a b/é.csv"));
  EXPECT_EQ(*dialog_path_to_local({K::Url, "FILE://localhost/tmp/x?q=1#f"}), fs::path("/tmp/x"));
  EXPECT_EQ(*dialog_path_to_local({K::Url, "file:/tmp/100%"}), fs::path("/tmp/100%"));
  for (const char* bad : {"https://example.com/x.csv", "smb://server/share/x", "file://server/share/x",
                          "file:relative", "file:///tmp/a%00b", "not a url"}) {
    auto r = dialog_path_to_local({K::Url, bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Could not use the chosen location: URL is not a valid path");
  }
}

TEST(WriteFileAtomic, ReplacesAndLeavesNoPartFile) {
  TempDir dir;
  const fs::path target = dir.path() / "out.csv";
  ASSERT_TRUE(write_file_atomic(target, "old contents that are longer"));
  ASSERT_TRUE(write_file_atomic(target, std::string("a,b\r\n\xEF\xBB\xBF", 7)));
  EXPECT_EQ(read_file(target), std::string("a,b\r\n\xEF\xBB\xBF", 7));
  EXPECT_FALSE(fs::exists(dir.path() / "out.csv.part"));
}

TEST(WriteFileAtomic, FailuresKeepTheOldFileAndRemoveThePart) {
  TempDir dir;
  // The rename cannot replace a folder: the ".part" file is removed again.
  const fs::path folder = dir.path() / "taken";
  fs::create_directories(folder / "inside");
  auto r = write_file_atomic(folder, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Could not write the file: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(dir.path() / "taken.part"));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));

  // Nowhere to write the temporary file.
  auto missing = write_file_atomic(dir.path() / "no" / "such.csv", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not write the file: No such file or directory");
}

TEST(DialogCommands, PickFileFiltersAndAnswers) {
  TestApp app;
  app.shell().push_answer(Json{{"path", "/tmp/b.vbk"}});
  auto a = app.call("pick_file", {{"title", "Restore"}, {"extensions", {"vbk"}}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value, "/tmp/b.vbk");

  // Absent, null and empty extensions all mean no filter; a cancel answers null.
  app.call("pick_file", Json::object());
  app.call("pick_file", {{"extensions", nullptr}});
  auto empty = app.call("pick_file", {{"extensions", Json::array()}});
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.value.is_null());

  const Json log = app.shell().dialog_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["title"], "Restore");
  EXPECT_EQ(log[0]["filters"], Json::parse(R"([{"name":"Files","extensions":["vbk"]}])"));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(log[i]["filters"], Json::array()) << i;
  EXPECT_TRUE(log[1]["title"].is_null());

  auto bad = app.call("pick_file", {{"extensions", {"csv", 3}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error().find("extensions"), std::string::npos);
}

TEST(DialogCommands, PickFolderTurnsFileUrlsIntoPaths) {
  TestApp app;
  app.shell().push_answer(Json{{"url", "file:///srv/back%20ups"}});
  auto a = app.call("pick_folder", {{"title", "Backups"}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value, "/srv/back ups");

  app.shell().push_answer(Json{{"url", "sftp://host/x"}});
  auto bad = app.call("pick_folder");
  EXPECT_EQ(bad.error(), "Could not use the chosen location: URL is not a valid path");
  EXPECT_EQ(app.shell().dialog_log()[0]["kind"], "folder");
}

TEST(DialogCommands, SaveFileTextProposesAndWrites) {
  TestApp app;
  TempDir dir;
  struct Case {
    Json args;
    std::string chosen;
    std::string written;
    std::string proposed;
    Json filters;
  } cases[] = {
      {{{"suggestedName", "sales/2026:01*report?"}, {"contents", "x"}}, "summary", "summary.csv",
       "sales-2026-01-report-", Json::parse(R"([{"name":"Export","extensions":["csv"]}])")},
      {{{"suggestedName", "a"}, {"contents", "x"}, {"extension", "csv"}}, "summary.CSV", "summary.CSV", "a",
       Json::parse(R"([{"name":"Export","extensions":["csv"]}])")},
      {{{"suggestedName", "a"}, {"contents", "x"}, {"extension", "csv"}}, "summary.txt", "summary.txt.csv", "a",
       Json::parse(R"([{"name":"Export","extensions":["csv"]}])")},
      {{{"suggestedName", "..."}, {"contents", "x"}, {"extension", ""}}, "plain", "plain", "export",
       Json::parse(R"([{"name":"Export","extensions":[""]}])")},
      {{{"suggestedName", "r"}, {"contents", "x"}, {"extension", "txt"}, {"unused", 1}}, "receipt", "receipt.txt",
       "r", Json::parse(R"([{"name":"Export","extensions":["txt"]}])")},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    app.shell().push_answer(Json{{"path", (dir.path() / c.chosen).string()}});
    auto a = app.call("save_file_text", c.args);
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value, (dir.path() / c.written).string());
    EXPECT_EQ(read_file(dir.path() / c.written), "x");
    const Json log = app.shell().dialog_log();
    ASSERT_EQ(log.size(), ++n);
    EXPECT_EQ(log.back()["proposedName"], c.proposed);
    EXPECT_EQ(log.back()["filters"], c.filters);
  }
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

TEST(DialogCommands, SaveFileTextCancelAndFailures) {
  TestApp app;
  TempDir dir;
  // Cancelled: null and nothing written.
  auto cancel = app.call("save_file_text", {{"suggestedName", "x"}, {"contents", "data"}});
  ASSERT_TRUE(cancel.ok);
  EXPECT_TRUE(cancel.value.is_null());
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A location the dialog gives as a URL of another computer: refused, nothing written.
  app.shell().push_answer(Json{{"url", "file://server/share/x.csv"}});
  auto remote = app.call("save_file_text", {{"suggestedName", "x"}, {"contents", "data"}});
  EXPECT_EQ(remote.error(), "Could not use the chosen location: URL is not a valid path");

  // The chosen name exists as a folder: the old one is untouched and the error is reported.
  fs::create_directories(dir.path() / "busy.csv");
  app.shell().push_answer(Json{{"path", (dir.path() / "busy").string()}});
  auto busy = app.call("save_file_text", {{"suggestedName", "x"}, {"contents", "data"}});
  EXPECT_EQ(busy.error().rfind("Could not write the file: ", 0), 0u) << busy.error();
  EXPECT_TRUE(fs::is_directory(dir.path() / "busy.csv"));
  EXPECT_FALSE(fs::exists(dir.path() / "busy.csv.part"));

  // Missing contents: the argument error, and no dialog was opened for it.
  const size_t before = app.shell().dialog_log().size();
  auto missing = app.call("save_file_text", {{"suggestedName", "x"}});
  EXPECT_NE(missing.error().find("contents"), std::string::npos);
  EXPECT_EQ(app.shell().dialog_log().size(), before);
}

}  // namespace
