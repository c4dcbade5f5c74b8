#include "secrets/secret_store.h"

namespace vorna {

std::shared_ptr<SecretStore> make_keychain_store() { return nullptr; }

}  // namespace vorna
