/*
 * Projects world points to window pixels and decides from the resulting boxes which tags are
 * shown, where, and how opaque. Placement is greedy: tags are taken by importance, and each one
 * shown blocks its box for those after it. The avatar tests work on the same kind of boxes, made
 * by projecting a body's corners. Nothing is kept between calls.
 */
#include "render/NameTagLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace ka::render {

namespace {

// Strict comparisons, so boxes that merely touch do not overlap and tags can stack edge to edge.
bool overlaps(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

float area(const Rect& r) { return std::max(0.0f, r.size().x) * std::max(0.0f, r.size().y); }

Rect shifted(const Rect& r, Vec2 by) { return Rect{r.min + by, r.max + by}; }

}  // namespace

// Half the window height over the tangent of half the field of view: 720 pixels at 60 degrees give
// 360 / 0.577, about 624.
float TagView::focalPixels() const { return viewport.y / (2.0f * std::tan(math::kDeg2Rad * fovDegrees / 2.0f)); }

std::optional<Vec2> TagView::project(Vec3 p) const {
  const glm::vec4 clip = viewProj * glm::vec4(p, 1.0f);
  // At or behind the camera w is zero or negative, and dividing by it would blow up or mirror the
  // point. Points in front but outside the window still get a pixel.
  if (clip.w <= 1e-4f) return std::nullopt;
  const Vec2 ndc = Vec2(clip) / clip.w;
  return (ndc * 0.5f + 0.5f) * viewport;
}

float overlapArea(const Rect& a, const Rect& b) {
  const Rect shared{glm::max(a.min, b.min), glm::min(a.max, b.max)};
  return shared.max.x > shared.min.x && shared.max.y > shared.min.y ? area(shared) : 0.0f;
}

std::vector<TagPlacement> placeTags(const TagView& view, const std::vector<TagInput>& tags,
                                    const std::optional<Rect>& localAvatar, const TagRules& rules) {
  // Results keep the order of `tags`; a hidden tag keeps its defaults apart from its depth.
  std::vector<TagPlacement> out(tags.size());
  const float k = view.viewport.y / 720.0f;
  const float focal = view.focalPixels();
  const Rect window{{0, 0}, view.viewport};

  std::vector<std::size_t> order(tags.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t i = 0; i < tags.size(); ++i) out[i].depth = view.depth(tags[i].anchor);
  // Needs the depths filled in just above. The stable sort leaves tags of equal depth in input
  // order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (tags[a].local != tags[b].local) return tags[a].local;
    return out[a].depth < out[b].depth;
  });

  std::vector<Rect> taken;
  for (std::size_t i : order) {
    const TagInput& tag = tags[i];
    TagPlacement& p = out[i];
    if (p.depth <= 0.05f || p.depth > rules.hideBeyond) continue;
    const auto at = view.project(tag.anchor);
    if (!at || !window.contains(*at)) continue;

    // With a focal length of 624, a 0.3 em is 18.7 pixels at depth 10. At depth 20 it would be 9.4
    // and is raised to 15; at depth 5 it would be 37 and is cut to 24. The limits double in a
    // window 1440 tall.
    p.pixels = std::clamp(tag.worldEm * focal / p.depth, rules.minPixels * k, rules.maxPixels * k);
    const float halfW = tag.widthEms * p.pixels / 2 + rules.padding;
    Rect r{{at->x - halfW, at->y + rules.descent * p.pixels - rules.padding},
           {at->x + halfW, at->y + rules.ascent * p.pixels + rules.padding}};
    // Keep the whole text inside the window: a contestant at the edge shows a whole name.
    const float m = rules.edgeMargin;
    Vec2 push{0, 0};
    // The left edge is tested first, so a text wider than the window keeps its beginning in view.
    if (r.min.x < m) push.x = m - r.min.x;
    else if (r.max.x > window.max.x - m) push.x = window.max.x - m - r.max.x;
    if (r.max.y > window.max.y - m) push.y = window.max.y - m - r.max.y;
    else if (r.min.y < m) push.y = m - r.min.y;
    r = shifted(r, push);

    auto isFree = [&](const Rect& c) {
      return std::none_of(taken.begin(), taken.end(), [&](const Rect& t) { return overlaps(c, t); });
    };
    if (!isFree(r)) {
      // A single try, one box height up: a blocked box from 20 to 44 tries 44 to 68. If that is
      // taken or crosses the top margin the tag is hidden, and it blocks nobody because only shown
      // tags enter `taken`.
      const Rect up = shifted(r, {0, r.size().y});
      if (up.max.y > window.max.y - m || !isFree(up)) continue;
      r = up;
    }
    taken.push_back(r);
    p.visible = true;
    p.rect = r;
    // Undoes the padding and descent used to build the box, so the baseline follows whatever shift
    // the box got.
    p.baseline = Vec2(r.center().x, r.min.y + rules.padding - rules.descent * p.pixels);
    p.alpha = (!tag.local && localAvatar && overlaps(r, *localAvatar)) ? rules.overAvatarAlpha : 1.0f;
  }
  return out;
}

std::optional<Rect> bodyBounds(const TagView& view, Vec3 feet, float radius, float height) {
  Rect r{Vec2(std::numeric_limits<float>::max()), Vec2(std::numeric_limits<float>::lowest())};
  for (int i = 0; i < 8; ++i) {
    // The three bits of i pick the corner: i = 5 is +radius in x, foot level, +radius in z.
    const Vec3 corner = feet + Vec3((i & 1) ? radius : -radius, (i & 2) ? height : 0.0f, (i & 4) ? radius : -radius);
    const auto s = view.project(corner);
    if (!s || view.depth(corner) <= 0.05f) return std::nullopt;
    r.min = glm::min(r.min, *s);
    r.max = glm::max(r.max, *s);
  }
  return r;
}

bool hidesAvatar(const Rect& body, float bodyDepth, const Rect& avatar, float avatarDepth) {
  // Right at the lens a body fills the view whatever it covers.
  if (bodyDepth > 0 && bodyDepth < 1.5f) return true;
  // The body must be more than 0.3 nearer than the avatar, so two side by side do not count. With
  // the avatar at depth 6, a body at 5.8 is ignored and one at 5.6 goes on to the area test, where
  // it has to cover over 15% of the avatar's box.
  if (bodyDepth >= avatarDepth - 0.3f) return false;
  return overlapArea(body, avatar) > 0.15f * area(avatar);
}

Color readableTagColor(const Color& c) {
  const float luminance = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  // Luminance of 0.55 or more gives no lift and black gives the full 0.5. Pure blue has 0.0722, so
  // lift is about 0.43 and the result is (0.43, 0.43, 1).
  const float lift = std::clamp((0.55f - luminance) / 0.55f, 0.0f, 1.0f) * 0.5f;
  return Color{c.r + (1 - c.r) * lift, c.g + (1 - c.g) * lift, c.b + (1 - c.b) * lift, c.a};
}

}  // namespace ka::render
