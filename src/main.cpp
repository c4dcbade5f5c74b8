// Process entry of the desktop program.
#include "platform/desktop_shell.h"

namespace vorna {
extern const AssetTable kFrontEndAssets;
extern const AssetTable kIconAssets;
}  // namespace vorna

namespace {

[[noreturn]] void app_main() {
  vorna::ShellOptions options;
  options.assets = {&vorna::kFrontEndAssets};
  options.icons = &vorna::kIconAssets;
  vorna::run(std::move(options));
}

// The program reads no options of its own: the arguments are not looked at.
int process_main(int, char**) { app_main(); }

}  // namespace

int main(int argc, char** argv) { return process_main(argc, argv); }
