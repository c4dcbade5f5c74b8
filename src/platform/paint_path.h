#pragma once
// How the web view paints its tiles. WebKit paints with Skia on the GPU whenever it can make a GL
// context, and Mesa always gives it one: without a graphics device that context is the software
// rasterizer (llvmpipe), which emulates the GPU on the processor with a thread per core. Skia's
// GPU drawing through that emulation is slower than Skia's own CPU painter: on the till, a scanned
// line or a receipt often took a frame more to reach the screen. So a computer with no GPU render
// node paints with the CPU painter, as browsers do on a software GL; one with a render node keeps
// the GPU. A value already set in the environment (someone choosing either way) is left alone.
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vorna {

inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether `dri` (normally /dev/dri) holds a render node ("renderD128" and on), the device Mesa and
// WebKit draw through when there is a GPU.
inline bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  }
  return false;
}

// Sets the CPU painter for the web processes this program starts, before any of them starts.
// Call it first thing on the main thread: the environment is not safe to write once other threads
// read it.
inline void choose_paint_path(const std::filesystem::path& dri = "/dev/dri") {
  if (std::getenv(kCpuPaintingVariable) != nullptr) return;
  if (!has_render_node(dri)) setenv(kCpuPaintingVariable, "1", 0);
}

}  // namespace vorna
