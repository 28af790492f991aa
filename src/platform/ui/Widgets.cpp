/*
 * Holds the behaviour behind the widgets: the fields methods expose members to a visitor under
 * their data names, and the setters keep values valid. Entry points that imitate a player, such as
 * press, drag and type, check canOperate first; the plain setters do not. Setters that raise an
 * event return early on an equal value, which keeps two widgets that mirror each other from
 * looping, and store the new value before the event, so a handler reading the widget sees it. The
 * two list types rewrite their children's rects every frame.
 */
#include "platform/ui/Widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Utf8.h"

namespace ka::ui {
namespace {

// The field visitor knows Vec3 only; layout values travel as [x, y, z] with z dropped.
void vec2Field(Fields& f, std::string_view name, Vec2& v) {
  // Copied in and back out, so a visitor that only reads leaves v as it was and one that loads
  // updates it.
  Vec3 wide(v.x, v.y, 0);
  f(name, wide);
  v = Vec2(wide.x, wide.y);
}

// An optional layout value: a loader leaves the NaN it is given when the data has none.
void optionalVec2Field(Fields& f, std::string_view name, std::optional<Vec2>& v) {
  constexpr float none = std::numeric_limits<float>::quiet_NaN();
  Vec3 wide = v ? Vec3(v->x, v->y, 0) : Vec3(none, none, 0);
  f(name, wide);
  // Both parts must be numbers to count. An absent value stays unset, and PortraitPlacement::over
  // then keeps the landscape one.
  if (!std::isnan(wide.x) && !std::isnan(wide.y)) v = Vec2(wide.x, wide.y);
}

}  // namespace

// Each part is replaced on its own: with only `size` given, the result keeps the landscape
// anchors, pivot and offset.
RectLayout PortraitPlacement::over(const RectLayout& landscape) const {
  RectLayout l = landscape;
  if (anchorMin) l.anchorMin = *anchorMin;
  if (anchorMax) l.anchorMax = *anchorMax;
  if (pivot) l.pivot = *pivot;
  if (offset) l.offset = *offset;
  if (size) l.size = *size;
  return l;
}

void Widget::fields(Fields& f) {
  vec2Field(f, "anchorMin", rect.anchorMin);
  vec2Field(f, "anchorMax", rect.anchorMax);
  vec2Field(f, "pivot", rect.pivot);
  vec2Field(f, "offset", rect.offset);
  vec2Field(f, "size", rect.size);
  optionalVec2Field(f, "portraitAnchorMin", portrait.anchorMin);
  optionalVec2Field(f, "portraitAnchorMax", portrait.anchorMax);
  optionalVec2Field(f, "portraitPivot", portrait.pivot);
  optionalVec2Field(f, "portraitOffset", portrait.offset);
  optionalVec2Field(f, "portraitSize", portrait.size);
}

void Panel::fields(Fields& f) {
  Widget::fields(f);
  f("color", color);
}

void Text::fields(Fields& f) {
  Widget::fields(f);
  f("text", text);
  f("color", color);
  f("fontSize", fontSize);
  f("alignment", alignment);
}

void WorldText::fields(Fields& f) {
  f("text", text);
  f("color", color);
  f("size", size);
  f("nameplate", nameplate);
}

void Selectable::fields(Fields& f) {
  Widget::fields(f);
  f("interactable", interactable);
}

void Button::fields(Fields& f) {
  Selectable::fields(f);
  f("onClick", onClick);
}

bool Button::press() {
  if (!canOperate()) return false;
  onClick.invoke();
  return true;
}

void Slider::fields(Fields& f) {
  Selectable::fields(f);
  f("minValue", minValue);
  f("maxValue", maxValue);
  f("wholeNumbers", wholeNumbers);
  f("value", m_value);
  f("onValueChanged", onValueChanged);
}

// Loading writes m_value directly through fields, past constrain, so the range is applied here,
// without raising an event.
void Slider::Awake() { m_value = constrain(m_value); }

float Slider::constrain(float v) const {
  // A range given upside down in the data still has a well-defined clamp.
  const float lo = std::min(minValue, maxValue);
  const float hi = std::max(minValue, maxValue);
  v = std::clamp(v, lo, hi);
  if (wholeNumbers) v = static_cast<float>(math::roundToInt(v));
  return v;
}

void Slider::setValue(float v) {
  const float next = constrain(v);
  if (next == m_value) return;
  m_value = next;
  onValueChanged.invoke(Value(m_value));
}

void Slider::setValueWithoutNotify(float v) { m_value = constrain(v); }

bool Slider::drag(float fraction) {
  if (!canOperate()) return false;
  // With a range of 10 to 20, a fraction of 0.25 gives 12.5. Given as 20 to 10 it gives 17.5, so
  // the track then runs downwards.
  setValue(minValue + (maxValue - minValue) * math::clamp01(fraction));
  return true;
}

void Toggle::fields(Fields& f) {
  Selectable::fields(f);
  f("isOn", m_isOn);
  f("onValueChanged", onValueChanged);
}

void Toggle::setIsOn(bool on) {
  if (on == m_isOn) return;
  m_isOn = on;
  onValueChanged.invoke(Value(m_isOn));
}

bool Toggle::press() {
  if (!canOperate()) return false;
  setIsOn(!m_isOn);
  return true;
}

void Image::fields(Fields& f) {
  Widget::fields(f);
  f("color", color);
  f("sprite", sprite);
  f("fillAmount", m_fillAmount);
}

void Image::setFillAmount(float amount) { m_fillAmount = math::clamp01(amount); }

void InputField::fields(Fields& f) {
  Selectable::fields(f);
  f("text", m_text);
  f("characterLimit", characterLimit);
  f("onValueChanged", onValueChanged);
  f("onEndEdit", onEndEdit);
}

std::string InputField::limited(std::string text) const {
  // The limit counts characters while resize needs bytes, hence the conversion. A limit of zero or
  // less leaves the text whole.
  if (characterLimit > 0) text.resize(utf8::prefixBytes(text, static_cast<std::size_t>(characterLimit)));
  return text;
}

void InputField::setText(std::string text) {
  text = limited(std::move(text));
  if (text == m_text) return;
  m_text = std::move(text);
  onValueChanged.invoke(Value(m_text));
}

bool InputField::type(std::string_view typed) {
  if (!canOperate()) return false;
  for (std::size_t at = 0; at < typed.size();) {
    // One step covers a whole UTF-8 sequence, so a multi-byte character is never appended in
    // halves; the min stops a sequence cut short at the end of the input from running past it.
    const std::size_t len = std::min(typed.size() - at, utf8::sequenceLength(static_cast<unsigned char>(typed[at])));
    // Tested for each character because a handler may change the text in between. With a limit of
    // 3, typing "abcd" into an empty field raises three changes, drops the "d" and still ends the
    // edit.
    const bool full = characterLimit > 0 && utf8::count(m_text) >= static_cast<std::size_t>(characterLimit);
    if (!full) {
      m_text.append(typed.substr(at, len));
      onValueChanged.invoke(Value(m_text));
    }
    at += len;
  }
  endEdit();
  return true;
}

void InputField::endEdit() { onEndEdit.invoke(Value(m_text)); }

void VerticalLayout::fields(Fields& f) {
  f("padding", padding);
  f("spacing", spacing);
  f("rowHeight", rowHeight);
}

void VerticalLayout::LateUpdate() { arrange(); }

void VerticalLayout::arrange() {
  int row = 0;
  for (GameObject* child : gameObject().children()) {
    if (!child->activeSelf()) continue;
    // With padding 10, rowHeight 40 and spacing 4, row 2 lands at -(10 + 2 * 44) = -98.
    if (auto* w = child->getComponent<Widget>()) w->rect.offset.y = -(padding + row * (rowHeight + spacing));
    // Counted even when the child has no widget, so such a child leaves an empty row.
    ++row;
  }
}

void AnimatedView::fields(Fields& f) {
  Widget::fields(f);
  f("duration", duration);
  f("slideFrom", slideFrom);
}

void AnimatedView::Update() {
  if (m_progress >= 1) return;
  // Unscaled: menus keep animating while game time is slowed or stopped.
  const float dt = engine().time().unscaledDeltaTime;
  // A duration of zero or less finishes at once and avoids the division. With 0.3 s, a frame of
  // 0.03 s adds 0.1.
  m_progress = duration > 0 ? std::min(1.0f, m_progress + dt / duration) : 1.0f;
}

void AnimatedView::show() {
  gameObject().setActive(true);
  m_progress = duration > 0 ? 0.0f : 1.0f;
}

// There is no slide-out: the object goes inactive at once, and full progress makes animating()
// false.
void AnimatedView::hide() {
  gameObject().setActive(false);
  m_progress = 1;
}

void ScrollList::fields(Fields& f) {
  Selectable::fields(f);
  f("rowHeight", rowHeight);
  f("spacing", spacing);
  f("emptyHint", emptyHint);
}

// Must apply the same tests as layout, or maxScroll would allow for a different number of rows
// than are placed.
int ScrollList::rowCount() const {
  int n = 0;
  for (GameObject* c : gameObject().children()) n += c->isAlive() && !c->destroyPending() && c->activeSelf();
  return n;
}

float ScrollList::maxScroll() const {
  const int n = rowCount();
  // Ten rows of 60 with spacing 8 take 600 + 72 = 672, so a list 400 high can scroll by 272.
  const float extent = n > 0 ? n * rowHeight + (n - 1) * spacing : 0.0f;
  return std::max(0.0f, extent - rect.size.y);
}

void ScrollList::scrollBy(float pixels) { m_scroll = std::clamp(m_scroll + pixels, 0.0f, maxScroll()); }

void ScrollList::layout() {
  // Rows may have gone since the last frame: stay within what is left.
  m_scroll = std::clamp(m_scroll, 0.0f, maxScroll());
  int i = 0;
  for (GameObject* c : gameObject().children()) {
    if (!c->isAlive() || c->destroyPending() || !c->activeSelf()) continue;
    // Scrolling moves rows up: with rowHeight 60 and spacing 8, row 2 sits at -136, and at -36
    // after scrolling by 100.
    const float top = -(i * (rowHeight + spacing)) + m_scroll;
    for (auto* w : c->getComponents<Widget>()) {
      // Anchors and pivot all lie on a top edge, so offset.y is measured from the list's top to
      // the row's top. Every widget on the row is placed, where VerticalLayout moves just the
      // first.
      w->rect.anchorMin = {0, 1};
      w->rect.anchorMax = {1, 1};
      w->rect.pivot = {0.5f, 1};
      w->rect.offset = {0, top};
      w->rect.size = {0, rowHeight};
    }
    ++i;
  }
  // The hint must not be a child of this list: once shown it would count as a row and be hidden
  // again on the next layout.
  if (emptyHint && emptyHint->activeSelf() != (i == 0)) emptyHint->setActive(i == 0);
}

void ColorPicker::fields(Fields& f) {
  Selectable::fields(f);
  f("color", m_color);
  f("onColorChanged", onColorChanged);
}

void ColorPicker::setColor(Color c) {
  if (c == m_color) return;
  m_color = c;
  onColorChanged.invoke(Value(m_color));
}

}  // namespace ka::ui
