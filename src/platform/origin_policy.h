#pragma once
// Which addresses a window may show, and which frame may speak for the page. Pages are served only from the embedded front end; links to
// the web, mail and telephone go to the system's handler and anything else is refused, so no page
// of another origin can ever reach the native commands.
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "util/encoding.h"
#include "util/json.h"

namespace vorna {

inline constexpr std::string_view kAppScheme = "vorna";
inline constexpr std::string_view kAppOrigin = "vorna://localhost";

enum class NavVerdict { Load, OpenExternally, Refuse };

namespace origin_detail {

inline std::string lower_scheme(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(uri.substr(0, colon));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return {};
  }
  return s;
}

}  // namespace origin_detail

// An address of the embedded front end: exactly the app origin, followed by nothing or a path,
// query or fragment (so "vorna://localhost.evil/" is not one).
inline bool is_app_url(std::string_view uri) {
  if (origin_detail::lower_scheme(uri) != kAppScheme) return false;
  std::string_view rest = uri.substr(kAppScheme.size());
  if (rest.substr(0, 3) != "://") return false;
  rest.remove_prefix(3);
  std::string_view host = "localhost";
  if (rest.size() < host.size()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = rest[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != host[i]) return false;
  }
  rest.remove_prefix(host.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Schemes the system's opener may be asked to handle.
inline bool is_external_scheme(std::string_view uri) {
  const std::string s = origin_detail::lower_scheme(uri);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

// `user_initiated`: the navigation comes from the user (a link clicked), not from a script or a
// frame loading; only such navigations may start the system's handler.
inline NavVerdict navigation_verdict(std::string_view uri, bool user_initiated) {
  if (is_app_url(uri)) return NavVerdict::Load;
  // Empty frames and blobs made by our own page inherit its origin.
  if (uri == "about:blank" || uri == "about:srcdoc") return NavVerdict::Load;
  if (uri.substr(0, 5) == "blob:" && is_app_url(uri.substr(5))) return NavVerdict::Load;
  if (user_initiated && is_external_scheme(uri)) return NavVerdict::OpenExternally;
  return NavVerdict::Refuse;
}

// A fresh key for one window's top frame: 32 random bytes as hexadecimal text.
inline std::string new_page_key() {
  auto bytes = random_array<32>();
  return hex_lower(bytes.data(), bytes.size());
}

// Whether a page message is an object carrying `key` under "key". Compared in constant time, so
// the answer's timing tells a frame nothing about the key.
inline bool carries_page_key(const Json& message, std::string_view key) {
  if (key.empty() || !message.is_object()) return false;
  auto it = message.find("key");
  if (it == message.end() || !it->is_string()) return false;
  const std::string& given = it->get_ref<const std::string&>();
  if (given.size() != key.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

// The address a window is opened at: a relative page name is taken below the app origin, an app
// address is kept, anything else gives "" (refused).
inline std::string window_url_for(std::string_view page) {
  if (page.empty()) return std::string(kAppOrigin) + "/index.html";
  if (is_app_url(page)) return std::string(page);
  if (!origin_detail::lower_scheme(page).empty()) return {};
  if (page.substr(0, 2) == "//") return {};
  if (page.front() == '/') return std::string(kAppOrigin) + std::string(page);
  return std::string(kAppOrigin) + "/" + std::string(page);
}

}  // namespace vorna
