/*
 * Turns pointer presses, wheel turns and typed text into operations on the UI widgets. A press is
 * tested against the banner, then against the laid-out items from the topmost down, and the widget
 * it hits is captured under the pointer's id. Later moves and the release go to that capture
 * without another hit test. Pixels become the canvas's reference units before they meet a
 * rectangle. Releasing inside an input field gives it the focus, which typing and backspace work
 * on until the edit ends.
 */
#include "render/UiPointer.h"

#include <algorithm>
#include <cmath>

#include "platform/core/GameObject.h"
#include "platform/core/Utf8.h"
#include "platform/services/Services.h"

namespace ka::render {

Vec3 rgbToHsv(const Color& c) {
  const float mx = std::max({c.r, c.g, c.b});
  const float mn = std::min({c.r, c.g, c.b});
  const float d = mx - mn;
  float h = 0;
  if (d > 1e-6f) {
    // Adding 6 before the fmod keeps hues between magenta and red from going negative: (1, 0, 0.5)
    // gives 5.5 here, then 0.917 after the division by 6.
    if (mx == c.r) h = std::fmod((c.g - c.b) / d + 6.0f, 6.0f);
    else if (mx == c.g) h = (c.b - c.r) / d + 2.0f;
    else h = (c.r - c.g) / d + 4.0f;
    h /= 6.0f;
  }
  return {h, mx > 0 ? d / mx : 0.0f, mx};
}

// A picker 200 wide has its square at 0..160 and its strip at 170..200; drag() counts the gap
// between them as strip.
PickerParts pickerParts(const Rect& r) {
  const Vec2 s = r.size();
  PickerParts p;
  p.square = Rect{r.min, {r.min.x + s.x * 0.8f, r.max.y}};
  p.valueStrip = Rect{{r.min.x + s.x * 0.85f, r.min.y}, r.max};
  return p;
}

// True without a capture is possible: the banner or a popup's veil swallows the press, and move()
// and up() then find nothing for that id.
bool UiPointer::down(Engine& engine, const Canvas& canvas, int pointerId, Vec2 px) {
  const Vec2 ref = canvas.toReference(px);
  const auto items = collectUi(engine, canvas);
  // The house banner lies over the scene's widgets and under any popup: a tap on it is the advert's.
  const bool popupShown =
      std::any_of(items.begin(), items.end(), [](const UiItem& i) { return i.kind == UiItem::Kind::Dim; });
  if (!popupShown) {
    services::ServicesSystem* sys = services::current();
    services::LocalAdvertSdk* sdk = sys ? sys->localAdverts() : nullptr;
    if (sdk && sdk->banner().state == services::BannerState::Shown &&
        bannerRect(canvas, sdk->banner().position == services::BannerPosition::Top).contains(ref)) {
      sdk->click();
      return true;
    }
  }
  ui::Selectable* hit = nullptr;
  Rect hitRect;
  bool blocked = false;
  // The last item lies on top. Widgets that can't be operated don't stop the search, so a press
  // passes through them to what lies beneath.
  for (auto it = items.rbegin(); it != items.rend() && !hit && !blocked; ++it) {
    if (it->kind == UiItem::Kind::Dim) {
      blocked = true;  // a popup's veil swallows taps meant for what lies under it
      continue;
    }
    auto* sel = dynamic_cast<ui::Selectable*>(it->widget);
    if (sel && sel->canOperate() && it->rect.contains(ref)) {
      hit = sel;
      hitRect = it->rect;
    }
  }
  // A tap anywhere but the focused field ends its edit.
  if (m_focus && m_focus.get() != hit) endEdit();
  if (!hit) return blocked;
  Capture& c = m_captures[pointerId];
  c.widget = refTo(hit);
  c.rect = hitRect;
  // With `last` at the press itself, the drag() below scrolls a list by 0, while a slider or
  // picker jumps to the pressed spot at once.
  c.last = ref;
  if (auto* b = dynamic_cast<ui::Button*>(hit)) b->pressed = true;
  drag(c, ref);
  return true;
}

void UiPointer::drag(Capture& c, Vec2 ref) {
  if (!c.widget) return;
  const Vec2 last = c.last;
  c.last = ref;
  if (auto* list = dynamic_cast<ui::ScrollList*>(c.widget.get())) {
    // The rows follow the finger: dragging up shows later rows.
    list->scrollBy(ref.y - last.y);
    return;
  }
  if (auto* s = dynamic_cast<ui::Slider*>(c.widget.get())) {
    const float w = c.rect.size().x;
    // Not clamped here: on a track from 20 to 120, x = 70 gives 0.5 and x = 150 gives 1.3.
    s->drag(w > 0 ? (ref.x - c.rect.min.x) / w : 0.0f);
  } else if (auto* p = dynamic_cast<ui::ColorPicker*>(c.widget.get())) {
    if (!p->canOperate()) return;
    const PickerParts parts = pickerParts(c.rect);
    Vec3 hsv = rgbToHsv(p->color());
    if (ref.x <= parts.square.max.x) {
      const Vec2 f = (ref - parts.square.min) / glm::max(parts.square.size(), Vec2(1e-3f));
      // Hue 1 is the same red as hue 0, so the right edge stops just short of it.
      hsv.x = std::min(math::clamp01(f.x), 0.999f);
      hsv.y = math::clamp01(f.y);
      if (hsv.z < 0.05f) hsv.z = 1;  // picking a hue on black would show nothing
    } else {
      hsv.z = math::clamp01((ref.y - parts.valueStrip.min.y) / std::max(parts.valueStrip.size().y, 1e-3f));
    }
    p->setColor(math::hsvToRgb(hsv.x, hsv.y, hsv.z));
  }
}

void UiPointer::move(Engine&, const Canvas& canvas, int pointerId, Vec2 px) {
  auto it = m_captures.find(pointerId);
  if (it == m_captures.end()) return;
  drag(it->second, canvas.toReference(px));
}

void UiPointer::up(Engine&, const Canvas& canvas, int pointerId, Vec2 px) {
  auto it = m_captures.find(pointerId);
  if (it == m_captures.end()) return;
  // Copied and erased first, so the capture is already gone when press() runs.
  Capture c = it->second;
  m_captures.erase(it);
  if (!c.widget) return;
  // Tested against the rectangle stored at the press; releasing outside it cancels the click.
  const bool inside = c.rect.contains(canvas.toReference(px));
  ui::Selectable* w = c.widget.get();
  if (auto* b = dynamic_cast<ui::Button*>(w)) {
    b->pressed = false;
    if (inside) b->press();
  } else if (auto* t = dynamic_cast<ui::Toggle*>(w)) {
    if (inside) t->press();
  } else if (auto* f = dynamic_cast<ui::InputField*>(w)) {
    if (inside && f->canOperate()) focus(f);
  }
}

void UiPointer::wheel(Engine& engine, const Canvas& canvas, Vec2 px, float notches) {
  const Vec2 ref = canvas.toReference(px);
  const auto items = collectUi(engine, canvas);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // A list under a popup's veil must not scroll.
    if (it->kind == UiItem::Kind::Dim) return;
    auto* list = dynamic_cast<ui::ScrollList*>(it->widget);
    if (list && list->canOperate() && it->rect.contains(ref)) {
      // One notch moves one row: with rows of 40 and spacing 10, a notch away from the user
      // scrolls by -50, towards earlier rows.
      list->scrollBy(-notches * (list->rowHeight + list->spacing));
      return;
    }
  }
}

ui::InputField* UiPointer::focused() const { return m_focus ? m_focus.get() : nullptr; }

void UiPointer::focus(ui::InputField* field) {
  m_focus = refTo(field);
  if (onTextFocus) onTextFocus(true);
}

void UiPointer::typeText(std::string_view utf8) {
  ui::InputField* f = focused();
  if (!f || !f->canOperate()) return;
  // Text goes in at the end; there is no caret position.
  f->setText(f->text() + std::string(utf8));
}

void UiPointer::backspace() {
  ui::InputField* f = focused();
  if (!f || !f->canOperate() || f->text().empty()) return;
  // Drop the whole last character, not just its last byte.
  std::string t = f->text();
  t.resize(utf8::lastCharacterStart(t));
  f->setText(std::move(t));
}

void UiPointer::endEdit() {
  if (!m_focus) {
    m_focus.reset();
    return;
  }
  ui::InputField* f = m_focus.get();
  // Let go before the field's own endEdit(), so a nested call finds no focus and returns early.
  m_focus.reset();
  f->endEdit();
  if (onTextFocus) onTextFocus(false);
}

}  // namespace ka::render
