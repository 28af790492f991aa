// Screen layout of the UI layer: maps the 1280×720 reference canvas onto any window (phone portrait,
// landscape, desktop), resolves each widget's RectLayout against its parent and lists what to draw.
#pragma once

#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/Math.h"
#include "platform/ui/Widgets.h"

namespace ka::render {

/// An axis-aligned rectangle; y grows upwards (origin bottom-left), like the canvas.
struct Rect {
  Vec2 min{0, 0};
  Vec2 max{0, 0};
  Vec2 size() const { return max - min; }
  Vec2 center() const { return (min + max) * 0.5f; }
  bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  bool operator==(const Rect&) const = default;
};

/// The canvas for one window size. The reference canvas is scaled uniformly so that all of it fits
/// (scale = min(w / 1280, h / 720)); the spare room on the longer side widens the canvas, so
/// corner-anchored widgets stay in the corners and centred ones keep their size on any aspect.
struct Canvas {
  Vec2 pixels{1280, 720};  ///< window size in pixels
  float scale = 1;         ///< pixels per reference unit
  Vec2 size{1280, 720};    ///< canvas extent in reference units
  /// Pixels per unit of a portrait design: the 720 × 1280 portrait reference fitted the same way.
  float portraitScale = 1;

  static Canvas fit(Vec2 windowPixels);
  /// A window taller than wide: canvases with a portrait layout use it.
  bool portrait() const { return pixels.y > pixels.x; }
  /// Pixels per unit of the on-screen controls: the portrait design's in a portrait window, so they
  /// keep a thumb's size instead of shrinking with the landscape layout.
  float controlScale() const { return portrait() ? portraitScale : scale; }
  Rect bounds() const { return Rect{{0, 0}, size}; }
  Vec2 toPixels(Vec2 ref) const { return ref * scale; }
  Vec2 toReference(Vec2 px) const { return scale > 0 ? px / scale : Vec2(0, 0); }
};

/// Where `layout` puts a widget inside `parent` (reference units). Per axis: with equal anchors the
/// widget is `size` wide and its pivot sits `offset` from the anchor point; with stretched anchors
/// its extent is the anchored span plus `size` (so a size of 0 fills the span exactly) and the pivot
/// sits `offset` from the span's pivot point.
Rect resolve(const ui::RectLayout& layout, const Rect& parent);

/// Eased slide-in of an animated view (ease-out cubic of its progress).
float easeOut(float progress);

/// Where `layout` puts a widget designed in units of which one is `unit` reference units (a portrait
/// design on the landscape-fitted canvas): offset and size scale, anchors and pivot do not.
Rect resolve(const ui::RectLayout& layout, const Rect& parent, float unit);

/// One widget to draw, in back-to-front order, with its final rectangle.
struct UiItem {
  enum class Kind { Widget, Dim };
  Kind kind = Kind::Widget;
  ui::Widget* widget = nullptr;  ///< null for Dim; valid for this frame only
  Rect rect;
  /// Reference units per unit of the widget's design: font sizes scale by it as its rectangle did.
  float unit = 1;
};

/// Colour of the veil drawn under a shown popup.
constexpr Color kPopupDim{0, 0, 0, 0.55f};

/// Where a house banner of the advert SDK goes: 640 × 100 reference units (a 320 × 50 point banner
/// at two reference units a point), centred at the bottom or the top of the canvas.
Rect bannerRect(const Canvas& canvas, bool top);

/// An object carrying a WorldText (a name tag) belongs to the 3D view with all it holds: widgets on it
/// or under it (a label copying the name) are not laid out on the interface.
bool inWorld(const GameObject& obj);

/// Every visible widget of the engine in draw order: root objects in creation order, each object
/// before its children. A widget's parent rectangle is that of its nearest ancestor that carries a
/// widget (the canvas for the others); animated views shift themselves and their children by their
/// slide. A shown child of a PopupComponent's object (a popup) comes after all the other widgets,
/// with a Dim item just before it, so popups draw on top of every scene's widgets and take taps
/// first; other overlays keep their place. Objects inWorld() and what they hold are left out.
/// In a portrait window, an object with a ui::PortraitCanvas and what it holds are laid out on the
/// whole canvas in portrait units, each widget with its portrait placement.
std::vector<UiItem> collectUi(const Engine& engine, const Canvas& canvas);

}  // namespace ka::render
