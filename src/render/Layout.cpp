#include "render/Layout.h"

#include <algorithm>

#include "platform/core/GameObject.h"
#include "platform/ui/PopupComponent.h"

namespace ka::render {

Canvas Canvas::fit(Vec2 windowPixels) {
  Canvas c;
  c.pixels = glm::max(windowPixels, Vec2(1, 1));
  c.scale = std::min(c.pixels.x / ui::kReferenceCanvas.x, c.pixels.y / ui::kReferenceCanvas.y);
  c.size = c.pixels / c.scale;
  c.portraitScale = std::min(c.pixels.x / ui::kPortraitReference.x, c.pixels.y / ui::kPortraitReference.y);
  return c;
}

Rect resolve(const ui::RectLayout& l, const Rect& parent, float unit) {
  ui::RectLayout scaled = l;
  scaled.offset *= unit;
  scaled.size *= unit;
  return resolve(scaled, parent);
}

Rect resolve(const ui::RectLayout& l, const Rect& parent) {
  Rect r;
  const Vec2 psize = parent.size();
  for (int axis = 0; axis < 2; ++axis) {
    const float a0 = parent.min[axis] + psize[axis] * l.anchorMin[axis];
    const float a1 = parent.min[axis] + psize[axis] * l.anchorMax[axis];
    const float extent = (a1 - a0) + l.size[axis];
    const float pivotAt = a0 + (a1 - a0) * l.pivot[axis] + l.offset[axis];
    r.min[axis] = pivotAt - extent * l.pivot[axis];
    r.max[axis] = r.min[axis] + extent;
  }
  return r;
}

float easeOut(float progress) {
  const float p = 1.0f - math::clamp01(progress);
  return 1.0f - p * p * p;
}

Rect bannerRect(const Canvas& canvas, bool top) {
  ui::RectLayout l;
  l.anchorMin = l.anchorMax = l.pivot = Vec2(0.5f, top ? 1.0f : 0.0f);
  l.size = Vec2(640, 100);  // the canvas is always at least 1280 units wide: it fits on any aspect
  return resolve(l, canvas.bounds());
}

bool inWorld(const GameObject& obj) { return obj.getComponent<ui::WorldText>() != nullptr; }

namespace {

/// How a subtree is laid out: landscape in reference units, or a portrait design in `unit`s.
struct Placing {
  bool portrait = false;
  float unit = 1;
};

/// Lists `obj`'s own widgets into `out`; returns the rectangle its children lay out in (that of its
/// first widget, else `parentRect`).
Rect addWidgets(GameObject& obj, const Rect& parentRect, const Placing& how, std::vector<UiItem>& out) {
  Rect childParent = parentRect;
  bool first = true;
  for (auto* w : obj.getComponents<ui::Widget>()) {
    if (!w->enabled()) continue;
    Rect r = resolve(how.portrait ? w->portrait.over(w->rect) : w->rect, parentRect, how.unit);
    if (auto* view = dynamic_cast<ui::AnimatedView*>(w)) {
      const float left = 1.0f - easeOut(view->progress());
      const Vec2 shift = Vec2(view->slideFrom.x, view->slideFrom.y) * (left * how.unit);
      r.min += shift;
      r.max += shift;
    }
    out.push_back(UiItem{UiItem::Kind::Widget, w, r, how.unit});
    if (first) childParent = r;
    first = false;
  }
  return childParent;
}

/// A row of a scroll list is drawn (and tappable) only while it lies wholly inside the list.
bool insideList(const GameObject& row, const Rect& list, const Placing& how) {
  const auto widgets = row.getComponents<ui::Widget>();
  if (widgets.empty()) return true;
  const ui::Widget& w = *widgets.front();
  const Rect r = resolve(how.portrait ? w.portrait.over(w.rect) : w.rect, list, how.unit);
  constexpr float kSlack = 0.5f;
  return r.min.y >= list.min.y - kSlack && r.max.y <= list.max.y + kSlack;
}

/// Appends `obj` and its children to `out`. A popup (a child of a PopupComponent's object) goes to
/// `popups` instead, with its veil before it and any popup inside it after it: popups come after
/// everything else whichever object was made first (the persistent popups are made before any
/// scene's widgets), so they draw on top and take taps first.
void visit(GameObject& obj, Rect parentRect, Placing how, const Canvas& canvas, std::vector<UiItem>& out,
           std::vector<UiItem>& popups) {
  if (!obj.activeInHierarchy() || !obj.isAlive()) return;
  if (inWorld(obj)) return;  // drawn by the 3D view, never over the interface
  if (!how.portrait && canvas.portrait() && obj.getComponent<ui::PortraitCanvas>()) {
    how = Placing{true, canvas.portraitScale / canvas.scale};
    parentRect = canvas.bounds();
  }
  if (obj.parent() && obj.parent()->getComponent<ui::PopupComponent>()) {
    std::vector<UiItem> mine{UiItem{UiItem::Kind::Dim, nullptr, Rect{}}};
    std::vector<UiItem> nested;
    const Rect childParent = addWidgets(obj, parentRect, how, mine);
    for (GameObject* c : obj.children()) visit(*c, childParent, how, canvas, mine, nested);
    popups.insert(popups.end(), mine.begin(), mine.end());
    popups.insert(popups.end(), nested.begin(), nested.end());
    return;
  }
  const Rect childParent = addWidgets(obj, parentRect, how, out);
  const bool list = obj.getComponent<ui::ScrollList>() != nullptr;
  for (GameObject* c : obj.children()) {
    if (list && !insideList(*c, childParent, how)) continue;
    visit(*c, childParent, how, canvas, out, popups);
  }
}

}  // namespace

std::vector<UiItem> collectUi(const Engine& engine, const Canvas& canvas) {
  std::vector<UiItem> out, popups;
  for (GameObject* root : engine.rootObjects()) visit(*root, canvas.bounds(), Placing{}, canvas, out, popups);
  out.insert(out.end(), popups.begin(), popups.end());
  // A Dim item with nothing drawn after it in its popup still veils; the canvas is its rectangle.
  for (auto& it : out) {
    if (it.kind == UiItem::Kind::Dim) it.rect = canvas.bounds();
  }
  return out;
}

}  // namespace ka::render
