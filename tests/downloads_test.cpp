// Files saved for the user without a dialog: the Downloads folder, a cleaned name, and never a
// file written over another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "files/dialogs.h"
#include "files/downloads.h"
#include "support/harness.h"
#include "util/text.h"

using namespace vorna;
using vorna::test::read_file;
using vorna::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The folder does not exist before the first call, so save_new_file has to create it as well as
// choose the name. The number goes between stem and extension, and the second file gets 1, not 2.
TEST(Downloads, NewNamesNeverReplaceAFile) {
  TempDir dir;
  const fs::path folder = dir.path() / "Downloads";
  auto first = save_new_file(folder, "Orders_2026-12-13.csv", "a\n");
  ASSERT_TRUE(first) << first.error();
  auto second = save_new_file(folder, "Orders_2026-12-13.csv", "b\n");
  ASSERT_TRUE(second) << second.error();
  auto third = save_new_file(folder, "Orders_2026-12-13.csv", "c\n");
  ASSERT_TRUE(third);
  EXPECT_EQ(first->filename(), "Orders_2026-12-13.csv");
  EXPECT_EQ(second->filename(), "Orders_2026-12-13 (1).csv");
  EXPECT_EQ(third->filename(), "Orders_2026-12-13 (2).csv");
  EXPECT_EQ(read_file(*first), "a\n");
  EXPECT_EQ(read_file(*second), "b\n");
  size_t files = 0;
  for (auto& e : fs::directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u);  // no part file left behind
}

TEST(Downloads, NamesCannotLeaveTheFolder) {
  TempDir dir;
  auto saved = save_new_file(dir.path(), "../../etc/passwd", "x");
  ASSERT_TRUE(saved) << saved.error();
  // "../../etc/passwd" has to end up as one plain name inside the folder. If a slash survived, the
  // parent path would differ.
  EXPECT_EQ(saved->parent_path(), dir.path());
}

TEST(Downloads, NamesMadeFromProductNames) {
  const std::string hats = "\xF0\x9F\x8E\xA9\xF0\x9F\x8E\xA9\xF0\x9F\x8E\xA9";  // three top hats
  struct Case {
    std::string in;
    std::string stem;
    std::string ext;
  } cases[] = {
      {"Ankara shirt barcode.svg", "Ankara shirt barcode", ".svg"},
      // A run of what a file name cannot carry is one "-"; at either end it goes.
      {hats + " barcode.svg", "barcode", ".svg"},
      {hats + " Hat " + hats + " big/small barcode.svg", "Hat - big-small barcode", ".svg"},
      {hats + ".csv", "export", ".csv"},
      {"../../etc/passwd", "etc-passwd", ""},
      // A dot inside the name is not an extension.
      {"Coke 50.5cl barcode", "Coke 50.5cl barcode", ""},
      {"Orders_2026-12-13.csv", "Orders_2026-12-13", ".csv"},
  };
  for (const auto& c : cases) {
    // The name comes back split, so that a number can later go before the extension. In the second
    // hat case the leading hats vanish, the three in the middle become one "-" with the spaces
    // around it kept, and the slash becomes "-".
    const DownloadName n = download_file_name(c.in);
    EXPECT_EQ(n.stem, c.stem) << c.in;
    EXPECT_EQ(n.ext, c.ext) << c.in;
  }
}

TEST(Downloads, LongNamesAreCutAndSaved) {
  TempDir dir;
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += e_acute;
  // The inputs are 300 and 600 bytes long before " barcode.svg" adds 12 more, so both must be cut
  // to the 200-byte limit.
  for (const std::string& name : {"Extra" + std::string(295, 'l'), accents}) {
    const std::string full = name + " barcode.svg";
    const DownloadName n = download_file_name(full);
    EXPECT_LE(n.stem.size() + n.ext.size(), 200u);
    // Its start and its end stay, cut between whole characters.
    EXPECT_EQ(n.stem.substr(0, 4), name.substr(0, 4));
    EXPECT_TRUE(n.stem.ends_with("\xC3\xA9 barcode") || n.stem.ends_with("l barcode")) << n.stem;
    EXPECT_EQ(n.ext, ".svg");
    // utf8_next returns nothing at a broken sequence, so a cut through the middle of a two-byte
    // "é" fails here.
    size_t pos = 0;
    while (pos < n.stem.size()) ASSERT_TRUE(utf8_next(n.stem, pos).has_value()) << n.stem;

    const fs::path folder = dir.path() / "Downloads";
    auto first = save_new_file(folder, full, "<svg/>");
    ASSERT_TRUE(first) << first.error();
    auto second = save_new_file(folder, full, "<svg/>");
    ASSERT_TRUE(second) << second.error();
    // The number is added after the cut and does not shorten the stem again.
    EXPECT_EQ(first->filename().string(), n.stem + n.ext);
    EXPECT_EQ(second->filename().string(), n.stem + " (1)" + n.ext);
    EXPECT_EQ(read_file(*second), "<svg/>");
    EXPECT_EQ(free_file_name(folder, full).filename().string(), n.stem + " (2)" + n.ext);
  }
}

TEST(Downloads, FolderFromUserDirs) {
  TempDir dir;
  // Copied into strings because setenv may invalidate the pointers getenv returned.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_cfg = old_cfg ? old_cfg : "";
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
  // With no user-dirs.dirs file yet, the answer falls back to Downloads under HOME. The checks use
  // EXPECT, so a failure still reaches the lines that restore the environment.
  EXPECT_EQ(downloads_folder(), dir.path() / "Downloads");
  fs::create_directories(dir.path() / "cfg");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next call reads it.
  std::ofstream(dir.path() / "cfg" / "user-dirs.dirs") << "# made by hand\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
  EXPECT_EQ(downloads_folder(), dir.path() / "Telechargements");
  ::setenv("HOME", old_home.c_str(), 1);
  // old_cfg serves only as a flag here, telling an unset variable from an empty one.
  if (old_cfg) ::setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
