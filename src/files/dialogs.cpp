#include "files/files.h"

namespace vorna {

void add_dialog_commands(CommandTable& t) {}

}  // namespace vorna
