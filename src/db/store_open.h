#pragma once
// `store_open`: what the page needs to show the sign-in screen, in one call. It reads the settings
// file, takes the store's key from the keychain, opens the store named there, runs the page's own
// set-up statements and reads, and reads the session entries of the keychain.
namespace vorna {

class CommandTable;
void add_store_open_command(CommandTable& t);

}  // namespace vorna
