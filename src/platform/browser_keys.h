#pragma once
// Keys a web browser turns into reloads and history moves. The program is not a browser: a
// reload would throw away what the page holds in memory (a half-typed count, a sale being paid),
// and Back would leave a screen behind the cashier's back. Key values are X keysyms, which is what
// the toolkit reports, so this needs no toolkit to be checked.
#include <cstdint>

namespace vorna {

namespace keysym {
inline constexpr uint32_t kF5 = 0xffc2;
inline constexpr uint32_t kHome = 0xff50;
inline constexpr uint32_t kLeft = 0xff51;
inline constexpr uint32_t kRight = 0xff53;
inline constexpr uint32_t kKpLeft = 0xff96;
inline constexpr uint32_t kKpRight = 0xff98;
inline constexpr uint32_t kBracketLeft = 0x5b;
inline constexpr uint32_t kBracketRight = 0x5d;
inline constexpr uint32_t kLowerR = 0x72;
inline constexpr uint32_t kUpperR = 0x52;
// The "browser" keys of multimedia keyboards.
inline constexpr uint32_t kXfHomePage = 0x1008ff18;
inline constexpr uint32_t kXfBack = 0x1008ff26;
inline constexpr uint32_t kXfForward = 0x1008ff27;
inline constexpr uint32_t kXfStop = 0x1008ff28;
inline constexpr uint32_t kXfRefresh = 0x1008ff29;
inline constexpr uint32_t kXfReload = 0x1008ff73;
}  // namespace keysym

struct KeyMods {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// True for a reload or history key: F5 (with or without Ctrl or Shift), Ctrl+R, Alt+Left,
// Alt+Right, Alt+Home, Ctrl+[ and Ctrl+], and the keyboard's own Back, Forward, Reload, Stop and
// Home keys.
inline bool is_browser_navigation_key(uint32_t keyval, KeyMods m) {
  using namespace keysym;
  switch (keyval) {
    case kF5:
    case kXfHomePage:
    case kXfBack:
    case kXfForward:
    case kXfStop:
    case kXfRefresh:
    case kXfReload:
      return true;
    case kLowerR:
    case kUpperR:
      return m.ctrl && !m.alt;
    case kLeft:
    case kRight:
    case kKpLeft:
    case kKpRight:
    case kHome:
      return m.alt && !m.ctrl;
    case kBracketLeft:
    case kBracketRight:
      return m.ctrl && !m.alt;
    default:
      return false;
  }
}

// Mouse buttons 8 and 9 are Back and Forward on most mice.
inline bool is_history_button(unsigned button) { return button == 8 || button == 9; }

}  // namespace vorna
