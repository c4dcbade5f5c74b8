// Files saved for the user without a dialog: the Downloads folder, a cleaned name, and never a
// file written over another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "files/downloads.h"
#include "support/harness.h"

using namespace vorna;
using vorna::test::read_file;
using vorna::test::TempDir;
namespace fs = std::filesystem;

namespace {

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
  EXPECT_EQ(saved->parent_path(), dir.path());
}

TEST(Downloads, FolderFromUserDirs) {
  TempDir dir;
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_cfg = old_cfg ? old_cfg : "";
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
  EXPECT_EQ(downloads_folder(), dir.path() / "Downloads");
  fs::create_directories(dir.path() / "cfg");
  std::ofstream(dir.path() / "cfg" / "user-dirs.dirs") << "# made by hand\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
  EXPECT_EQ(downloads_folder(), dir.path() / "Telechargements");
  ::setenv("HOME", old_home.c_str(), 1);
  if (old_cfg) ::setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
