// Where name tags go on screen and which contestants are drawn see-through so the local avatar stays in
// view. Pure geometry in window pixels (y up), no GL and no engine: the renderer feeds it and tests call it.
#pragma once

#include <optional>
#include <vector>

#include <glm/mat4x4.hpp>

#include "platform/core/Math.h"
#include "render/Layout.h"

namespace ka::render {

/// The camera as the tags see it.
struct TagView {
  glm::mat4 viewProj{1};
  Vec2 viewport{1280, 720};  ///< window pixels
  Vec3 camPos{0}, camFwd{0, 0, 1};
  float fovDegrees = 60;  ///< vertical

  /// Pixels per world unit at a depth of one unit.
  float focalPixels() const;
  /// Depth of `p` along the view direction.
  float depth(Vec3 p) const { return glm::dot(p - camPos, camFwd); }
  /// Window pixel of `p`; empty when it lies behind the near plane.
  std::optional<Vec2> project(Vec3 p) const;
};

/// The tunables of tag placement; pixel sizes are for a 720-pixel-tall window and scale with it.
struct TagRules {
  float minPixels = 15;                    ///< em height of a far tag, so it stays readable
  float maxPixels = 24;                    ///< em height of a near tag, so it never shouts over the course
  float hideBeyond = 45;                   ///< metres: tags further away are clutter
  float edgeMargin = 6;                    ///< tags are pushed inside the window by this much
  float padding = 3;                       ///< around a tag's text when testing overlaps (its outline)
  float overAvatarAlpha = 0.2f;            ///< a tag lying over the local avatar
  float ascent = 0.93f, descent = -0.24f;  ///< the font's line box in ems
};

/// One tag to place.
struct TagInput {
  Vec3 anchor{0};        ///< world point at the middle of the text's baseline
  float worldEm = 0.3f;  ///< designed em height in world units
  float widthEms = 0;    ///< text width at an em of one pixel
  bool local = false;    ///< the local avatar's own tag
};

struct TagPlacement {
  bool visible = false;
  float pixels = 0;  ///< em height on screen
  Vec2 baseline{0};  ///< middle of the baseline, window pixels
  Rect rect;         ///< the text's box, padding included
  float alpha = 0;   ///< opacity the tag should reach
  float depth = 0;
};

/// Places `tags` in their order of importance: the local avatar's first, then nearest first. Tags too
/// far, behind the camera or with their anchor off the window are hidden; the rest are sized from
/// their distance within the rules' limits and pushed inside the window. A tag that would overlap one
/// already placed moves up one line if that is free, else it is hidden. Tags over `localAvatar` fade.
std::vector<TagPlacement> placeTags(const TagView& view, const std::vector<TagInput>& tags,
                                    const std::optional<Rect>& localAvatar, const TagRules& rules = {});

/// Screen box of an upright body standing at `feet`; empty when any of it lies behind the near plane.
std::optional<Rect> bodyBounds(const TagView& view, Vec3 feet, float radius = 0.45f, float height = 2.2f);

/// Whether a contestant whose screen box is `body`, at `bodyDepth`, hides the local avatar (`avatar`
/// at `avatarDepth`): it stands in front and covers a fair share of it, or it is right at the lens.
bool hidesAvatar(const Rect& body, float bodyDepth, const Rect& avatar, float avatarDepth);

/// Area shared by two rectangles.
float overlapArea(const Rect& a, const Rect& b);

/// The colour a tag's text is drawn in: its own hue, lifted towards white when it is too dark to read
/// against its dark outline (pure team blue).
Color readableTagColor(const Color& c);

}  // namespace ka::render
