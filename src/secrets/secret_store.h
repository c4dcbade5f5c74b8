#pragma once
// A name-to-value store over the operating-system keychain.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.h"

namespace vorna {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Absence is not an error.
  virtual Result<std::optional<std::string>> get(const std::string& name) = 0;
  virtual Status set(const std::string& name, const std::string& value) = 0;
  // A missing entry counts as deleted.
  virtual Status remove(const std::string& name) = 0;
};

struct Secrets {
  std::shared_ptr<SecretStore> store;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

// The Secret Service implementation (libsecret).
std::shared_ptr<SecretStore> make_keychain_store();

}  // namespace vorna
