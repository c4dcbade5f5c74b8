#pragma once
// Files the program saves for the user without a dialog (order exports and the like) go to the
// Downloads folder, under a cleaned name, never over a file already there.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorna {

// XDG_DOWNLOAD_DIR from "$XDG_CONFIG_HOME/user-dirs.dirs" (or "~/.config/user-dirs.dirs") when
// it names an absolute folder, else "$HOME/Downloads".
std::filesystem::path downloads_folder();

// Writes `contents` into `folder` as the cleaned `name`, or "name (1).ext", "name (2).ext"… when
// that is taken. Answers the path written; nothing is left behind on failure.
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view contents);

// The first of the cleaned `name`, "name (1).ext", … that does not exist in `folder` yet, for a
// writer (the web view's downloads) that refuses to overwrite by itself.
std::filesystem::path free_file_name(const std::filesystem::path& folder, std::string_view name);

}  // namespace vorna
