#pragma once
// The front end carried inside the executable: tables from request path to a compressed file, and
// the rules for which file answers a request. No toolkit code here, so the rules can be tested on
// their own.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct EmbeddedAsset {
  const char* path;             // request path, starting with "/"
  const unsigned char* data;    // one Brotli stream
  size_t size;                  // compressed bytes
  size_t raw_size;              // bytes once decompressed
};

struct AssetTable {
  const EmbeddedAsset* items;
  size_t count;
};

// Several tables can be served together (a test build adds its own pages); the first that holds a
// path wins.
using AssetSet = std::vector<const AssetTable*>;

inline constexpr const char* kEntryPage = "/index.html";

inline const EmbeddedAsset* find_asset(const AssetSet& set, std::string_view path) {
  for (const AssetTable* t : set) {
    for (size_t i = 0; t && i < t->count; ++i) {
      if (path == t->items[i].path) return &t->items[i];
    }
  }
  return nullptr;
}

// The page routes on the client side, so an unknown path is answered with the entry page after
// trying it as a page name and as a folder.
inline const EmbeddedAsset* resolve_asset(const AssetSet& set, std::string_view path) {
  const std::string p(path.empty() ? "/" : path);
  if (auto* a = find_asset(set, p)) return a;
  if (auto* a = find_asset(set, p + ".html")) return a;
  if (auto* a = find_asset(set, p + "/index.html")) return a;
  return find_asset(set, kEntryPage);
}

inline std::string_view content_type_for(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  struct Entry { const char* ext; const char* type; };
  static constexpr Entry kTypes[] = {
      {"html", "text/html"},          {"htm", "text/html"},
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"json", "application/json"},
      {"svg", "image/svg+xml"},       {"png", "image/png"},
      {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},           {"webp", "image/webp"},
      {"ico", "image/x-icon"},        {"ttf", "font/ttf"},
      {"otf", "font/otf"},            {"woff", "font/woff"},
      {"woff2", "font/woff2"},        {"wasm", "application/wasm"},
      {"txt", "text/plain"},          {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
  };
  for (const auto& e : kTypes) {
    if (ext == e.ext) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace vorna
