// Pointer and keyboard operation of the UI widgets: a finger or the mouse pressing buttons, dragging
// sliders and the colour picker, focusing input fields and typing into them. No SDL here: the input
// source feeds it pixel positions and text, so tests drive it directly. Game-thread only.
#pragma once

#include <functional>
#include <map>
#include <string_view>

#include "platform/core/Engine.h"
#include "render/Layout.h"

namespace ka::render {

/// Hue, saturation, value in 0..1 of an RGB colour (hue 0 for greys).
Vec3 rgbToHsv(const Color& c);

/// Parts of the colour picker inside its rectangle: a hue (x) × saturation (y) square at the left
/// and a value strip at the right.
struct PickerParts {
  Rect square;
  Rect valueStrip;
};
PickerParts pickerParts(const Rect& r);

class UiPointer {
public:
  /// A pointer went down at `px` (window pixels, origin bottom-left). True when a widget took it:
  /// its later moves and its release belong to that widget and not to the touch list.
  bool down(Engine& engine, const Canvas& canvas, int pointerId, Vec2 px);
  void move(Engine& engine, const Canvas& canvas, int pointerId, Vec2 px);
  void up(Engine& engine, const Canvas& canvas, int pointerId, Vec2 px);
  bool owns(int pointerId) const { return m_captures.count(pointerId) != 0; }
  /// The mouse wheel turned `notches` (positive away from the user) over `px`: scrolls the list there.
  void wheel(Engine& engine, const Canvas& canvas, Vec2 px, float notches);

  /// The input field being typed into, or null.
  ui::InputField* focused() const;
  /// Typed text (UTF-8) into the focused field.
  void typeText(std::string_view utf8);
  /// Removes the last character of the focused field.
  void backspace();
  /// Return key or focus lost: ends the edit and lets go of the field.
  void endEdit();

  /// Called with true when a field gains focus and false when it loses it (SDL text input on/off).
  std::function<void(bool)> onTextFocus;

private:
  struct Capture {
    Ref<ui::Selectable> widget;
    Rect rect;
    Vec2 last{0, 0};  ///< where the pointer was last seen (reference units)
  };
  void drag(Capture& c, Vec2 ref);
  void focus(ui::InputField* field);

  std::map<int, Capture> m_captures;
  Ref<ui::InputField> m_focus;
};

}  // namespace ka::render
