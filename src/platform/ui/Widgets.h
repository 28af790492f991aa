// UI widgets as components on scene objects: layout, labels, buttons, sliders, toggles, images,
// text fields, animated views and the colour picker. Widget state is engine state: headless tests
// read and press it; the renderer draws it. Every call is game-thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Math.h"

namespace ka::ui {

/// Width and height of the reference canvas that offsets and sizes are given in.
constexpr Vec2 kReferenceCanvas{1280, 720};
/// The reference of portrait placements: a phone held upright.
constexpr Vec2 kPortraitReference{720, 1280};

/// Placement of a widget inside its parent rectangle (the canvas for roots), as a renderer needs it.
/// Anchors and pivot are fractions of the parent (0,0 bottom-left, 1,1 top-right); `offset` moves the
/// pivot from the anchor point and `size` is the widget's extent, both in reference pixels.
struct RectLayout {
  Vec2 anchorMin{0.5f, 0.5f};
  Vec2 anchorMax{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 offset{0, 0};
  Vec2 size{160, 30};
};

/// A widget's placement in a portrait window, on a canvas laid out for portrait (PortraitCanvas), in
/// units of the 720 × 1280 portrait reference. Each part not given is the landscape one.
struct PortraitPlacement {
  std::optional<Vec2> anchorMin, anchorMax, pivot, offset, size;
  RectLayout over(const RectLayout& landscape) const;
};

/// Base of every widget: the layout fields "anchorMin", "anchorMax", "pivot", "offset" and "size",
/// and their portrait counterparts "portraitAnchorMin" … "portraitSize". In the data they are
/// [x, y, z] lists whose z is ignored (the loader reads three numbers).
class Widget : public Component {
public:
  Widget() { setHooks(0); }
  RectLayout rect;
  PortraitPlacement portrait;

  void fields(Fields& f) override;
  /// Shown: enabled and its object active in the hierarchy.
  bool visible() const { return isActiveAndEnabled(); }
};

/// A plain coloured rectangle (backgrounds, popup frames).
class Panel : public Widget {
public:
  Color color = Color::white();
  void fields(Fields& f) override;
};

/// Marks an object whose widgets, its own and those under it, have a portrait layout: in a window
/// taller than wide they are placed on the whole window in portrait-reference units, each with its
/// portrait placement. Without it a canvas keeps its landscape layout, fitted to the window.
class PortraitCanvas : public Component {
public:
  PortraitCanvas() { setHooks(0); }
  void fields(Fields&) override {}
};

/// A screen-space text label.
class Text : public Widget {
public:
  std::string text;
  Color color = Color::white();
  std::int32_t fontSize = 24;
  /// "UpperLeft", "UpperCenter", "UpperRight", "MiddleLeft", "MiddleCenter", "MiddleRight",
  /// "LowerLeft", "LowerCenter" or "LowerRight"; the renderer centres anything else.
  std::string alignment = "MiddleCenter";

  void fields(Fields& f) override;
  /// Handler form of assigning `text`.
  void setText(std::string value) { text = std::move(value); }
};

/// A text label placed in the 3D world at its object's position (name tags).
class WorldText : public Component {
public:
  WorldText() { setHooks(0); }
  std::string text;
  Color color = Color::white();
  /// Character height in world units.
  float size = 0.1f;
  /// A name plate over a character rather than a sign: drawn at a readable size on screen, outlined,
  /// out of other plates' way, and its character turns see-through when it hides the local avatar.
  bool nameplate = false;

  void fields(Fields& f) override;
  void setText(std::string value) { text = std::move(value); }
};

/// Widgets the player can operate. Non-interactable ones ignore presses and typed input.
class Selectable : public Widget {
public:
  bool interactable = true;
  void fields(Fields& f) override;
  /// Interactable, enabled and shown: what a finger on it would need.
  bool canOperate() const { return interactable && isActiveAndEnabled(); }
};

class Button : public Selectable {
public:
  /// Raised by a press, with no value.
  Event onClick;
  /// A finger is holding the button down now (the renderer's pressed look); not design data.
  bool pressed = false;
  void fields(Fields& f) override;
  /// A tap: raises onClick only when the button can be operated. Returns whether it fired.
  bool press();
};

class Slider : public Selectable {
public:
  float minValue = 0;
  float maxValue = 1;
  /// Values snap to integers, halves to the even neighbour.
  bool wholeNumbers = false;
  /// Raised with the new value (a float) whenever the value changes.
  Event onValueChanged;

  void fields(Fields& f) override;
  void Awake() override;
  float value() const { return m_value; }
  /// Clamps to the range (and snaps when `wholeNumbers`); raises onValueChanged if the value changed.
  void setValue(float v);
  /// The same without raising the event (code that mirrors a stored setting).
  void setValueWithoutNotify(float v);
  /// What a drag to `fraction` (0..1) of the track does: checks interactability, then setValue.
  bool drag(float fraction);

private:
  float constrain(float v) const;
  float m_value = 0;
};

class Toggle : public Selectable {
public:
  /// Raised with the new state (a bool) whenever it changes.
  Event onValueChanged;

  void fields(Fields& f) override;
  bool isOn() const { return m_isOn; }
  void setIsOn(bool on);
  void setIsOnWithoutNotify(bool on) { m_isOn = on; }
  /// A tap: flips the state when the toggle can be operated. Returns whether it flipped.
  bool press();

private:
  bool m_isOn = true;
};

/// A picture or a tinted rectangle, optionally drawn only up to `fillAmount`.
class Image : public Widget {
public:
  Color color = Color::white();
  /// Picture in assets/images; empty draws a plain rectangle of `color`.
  AssetRef sprite;

  void fields(Fields& f) override;
  void Awake() override { setFillAmount(m_fillAmount); }
  /// Fraction drawn, always within 0..1.
  float fillAmount() const { return m_fillAmount; }
  void setFillAmount(float amount);
  void setSprite(std::string name) { sprite.name = std::move(name); }

private:
  float m_fillAmount = 1;
};

class InputField : public Selectable {
public:
  /// Most characters (bytes) kept; 0 means no limit.
  std::int32_t characterLimit = 0;
  /// Raised with the new text whenever the text changes.
  Event onValueChanged;
  /// Raised with the text when editing ends (return key, focus lost).
  Event onEndEdit;

  void fields(Fields& f) override;
  void Awake() override { m_text = limited(m_text); }
  const std::string& text() const { return m_text; }
  /// Replaces the text (cut to the limit); raises onValueChanged if it changed.
  void setText(std::string text);
  void setTextWithoutNotify(std::string text) { m_text = limited(std::move(text)); }
  /// A person typing: appends each character in turn (one onValueChanged per accepted character),
  /// then ends the edit. Nothing happens when the field cannot be operated. Returns whether it could.
  bool type(std::string_view typed);
  /// Ends editing: raises onEndEdit with the text.
  void endEdit();

private:
  std::string limited(std::string text) const;
  std::string m_text;
};

/// A view that slides in when shown. `progress` runs 0..1 over `duration` seconds of frame time;
/// the renderer draws the view at offset + (1 - eased progress) * slideFrom.
class AnimatedView : public Widget {
public:
  AnimatedView() { setHooks(kHookUpdate); }
  float duration = 0.3f;
  /// Where the slide starts, relative to the rest position, in reference pixels.
  Vec3 slideFrom{0, -720, 0};

  void fields(Fields& f) override;
  void Update() override;
  /// Activates the object and restarts the slide-in.
  void show();
  /// Deactivates the object.
  void hide();
  float progress() const { return m_progress; }
  bool animating() const { return m_progress < 1; }

private:
  float m_progress = 1;
};

/// A vertical list that stacks its active children from the top, `rowHeight` tall and `spacing`
/// apart, and scrolls when they do not fit in its own height (`rect.size.y`). Rows are placed every
/// frame (their layout is overwritten); the renderer leaves out rows outside the list. Dragging the
/// list's background or the mouse wheel scrolls it. `emptyHint`, if set, is shown only while the
/// list has no rows.
class ScrollList : public Selectable {
public:
  ScrollList() { setHooks(kHookLateUpdate); }
  float rowHeight = 60;
  float spacing = 8;
  Ref<GameObject> emptyHint;

  void fields(Fields& f) override;
  void LateUpdate() override { layout(); }
  /// Places the rows now (also done every frame).
  void layout();
  /// Scrolls by `pixels` (positive shows later rows), kept within the rows' extent.
  void scrollBy(float pixels);
  float scroll() const { return m_scroll; }
  /// How far the list can scroll: the rows' extent beyond the list's height, or 0.
  float maxScroll() const;

private:
  int rowCount() const;
  float m_scroll = 0;
};

/// Stacks its children top-down by their position among their siblings: every frame, the first widget of
/// the active child at position i (counting active children only) gets offset.y = -(padding + i ×
/// (rowHeight + spacing)), so reordering the children reorders the rows on screen. The rows are expected
/// to be anchored at the top of this object's widget.
class VerticalLayout : public Component {
public:
  VerticalLayout() { setHooks(kHookLateUpdate); }
  float padding = 0;
  float spacing = 4;
  float rowHeight = 40;

  void fields(Fields& f) override;
  void LateUpdate() override;
  /// Places the rows now (the frame's LateUpdate does the same).
  void arrange();
};

/// A colour chooser; the renderer draws the wheel, tests set the colour.
class ColorPicker : public Selectable {
public:
  /// Raised with the new colour whenever it changes.
  Event onColorChanged;

  void fields(Fields& f) override;
  const Color& color() const { return m_color; }
  void setColor(Color c);

private:
  Color m_color = Color::white();
};

}  // namespace ka::ui
