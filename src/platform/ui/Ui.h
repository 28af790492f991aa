// Registration of the UI layer's component types and their data-bound handlers.
// Call once at start-up, before scenes load; repeated calls are harmless.
#pragma once

namespace ka::ui {

/// Registers Panel, Text, WorldText, Button, Slider, Toggle, Image, InputField, AnimatedView,
/// PopupComponent and ColorPicker with the global type registry.
void registerTypes();

}  // namespace ka::ui
