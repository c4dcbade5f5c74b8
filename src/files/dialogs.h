#pragma once
// The pieces of the file dialog commands that do not need a dialog: name cleaning, turning a
// dialog's answer into a local path, extension handling and the replace-by-rename write.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "util/result.h"

namespace vorna {

// Letters and digits of any script, space, "-", "." and "_" stay; anything else becomes one "-".
std::string sanitize_file_name(std::string_view name);

// The name proposed in the save dialog: sanitised, trimmed, leading dots removed, "export" when
// nothing is left.
std::string suggested_file_name(std::string_view name);

// The name of a file saved straight into the Downloads folder, as a stem and an extension (with
// its dot, or empty) so that " (1)" can go between them. Names come from products and orders: a
// run of characters a file name cannot carry becomes one "-", such runs and blanks at either end
// go (a name of emoji alone leaves the words after it), and a long name is cut in the middle,
// keeping its start and its end, so that the whole name stays well inside the 255 bytes a file
// system allows.
struct DownloadName {
  std::string stem;
  std::string ext;
};
DownloadName download_file_name(std::string_view name);

// A path is taken as it is; a file URL on this computer becomes its path; anything else fails
// with "Could not use the chosen location: URL is not a valid path".
Result<std::filesystem::path> dialog_path_to_local(const DialogAnswer& answer);

// Appends "." + extension unless it is empty or the last component already ends with it (ASCII
// case ignored).
std::filesystem::path ensure_extension(const std::filesystem::path& path, std::string_view extension);

// Writes through "<path>.part" and a rename, so an existing file is never left half written.
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents);

}  // namespace vorna
