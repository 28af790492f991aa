// Key codes and axis names the input layer reports, alone so the game's name registry can take them
// without the input system.
#pragma once

#include <string_view>

namespace ka::input {

/// ASCII-style codes, as the on-screen buttons report them.
inline constexpr int kKeyJump = 32;
inline constexpr int kKeyPunch = 113;
inline constexpr int kKeyBack = 27;

/// Keyboard or stick axes in -1..1.
inline constexpr std::string_view kAxisHorizontal = "Horizontal";
inline constexpr std::string_view kAxisVertical = "Vertical";
/// Pointer movement axes.
inline constexpr std::string_view kAxisMouseX = "Mouse X";
inline constexpr std::string_view kAxisMouseY = "Mouse Y";

}  // namespace ka::input
