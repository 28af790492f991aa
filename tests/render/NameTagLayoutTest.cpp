// Name plate placement and the see-through decision, as pure geometry: a camera at the origin looking
// along +z over a 1280 × 720 window.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "render/NameTagLayout.h"

namespace ka::render {
namespace {

TagView view(Vec2 viewport = {1280, 720}) {
  TagView v;
  v.viewport = viewport;
  v.camPos = Vec3(0);
  v.camFwd = Vec3(0, 0, 1);
  v.fovDegrees = 60;
  const glm::mat4 look = glm::lookAtLH(v.camPos, v.camPos + v.camFwd, Vec3(0, 1, 0));
  v.viewProj = glm::perspectiveLH_NO(glm::radians(60.0f), viewport.x / viewport.y, 0.3f, 1000.0f) * look;
  return v;
}

TagInput tag(Vec3 at, float widthEms = 3, bool local = false) { return TagInput{at, 0.32f, widthEms, local}; }

TEST(NameTagLayout, SizeFollowsDistanceWithinLimitsAndScalesWithTheWindow) {
  const TagRules rules;
  struct Case {
    float depth;
    Vec2 viewport;
    float pixels;
  };
  // 0.32 world units at 10 m is 0.32 × 623.5 / 10 ≈ 20 px: between the limits, so as designed.
  const float focal = view().focalPixels();
  const Case cases[] = {
      {10, {1280, 720}, 0.32f * focal / 10},
      {2, {1280, 720}, rules.maxPixels},
      {40, {1280, 720}, rules.minPixels},
      {40, {2560, 1440}, rules.minPixels * 2},
  };
  for (const auto& c : cases) {
    const auto placed = placeTags(view(c.viewport), {tag({0, 0, c.depth})}, std::nullopt, rules);
    ASSERT_TRUE(placed[0].visible) << c.depth;
    EXPECT_NEAR(placed[0].pixels, c.pixels, 0.01f) << c.depth;
    EXPECT_FLOAT_EQ(placed[0].alpha, 1.0f);
  }
}

TEST(NameTagLayout, TagsTooFarBehindOrOffTheWindowAreHiddenAndEdgeTagsStayWhole) {
  const TagView v = view();
  const auto placed = placeTags(v,
                                {
                                    tag({0, 0, 60}),      // beyond the rules' distance
                                    tag({0, 0, -5}),      // behind the camera
                                    tag({30, 0, 10}),     // anchor right of the window
                                    tag({9.9f, 0, 10}),   // anchor just inside the right edge
                                    tag({0, -5.6f, 10}),  // anchor just above the bottom edge
                                },
                                std::nullopt);
  EXPECT_FALSE(placed[0].visible);
  EXPECT_FALSE(placed[1].visible);
  EXPECT_FALSE(placed[2].visible);
  ASSERT_TRUE(placed[3].visible);
  EXPECT_LE(placed[3].rect.max.x, 1280.0f - TagRules{}.edgeMargin + 0.01f);
  EXPECT_LT(placed[3].baseline.x, v.project({9.9f, 0, 10})->x) << "pushed left, inside the window";
  ASSERT_TRUE(placed[4].visible);
  EXPECT_GE(placed[4].rect.min.y, TagRules{}.edgeMargin - 0.01f);
}

TEST(NameTagLayout, OverlappingTagsGiveWayNearestAndLocalFirst) {
  // Three contestants in a line straight ahead: the same screen spot.
  const auto placed = placeTags(view(), {tag({0, 0, 14}), tag({0, 0, 8}), tag({0, 0, 20}, 3, true)}, std::nullopt);
  ASSERT_TRUE(placed[2].visible) << "the local avatar's own tag always keeps its place";
  ASSERT_TRUE(placed[1].visible);
  EXPECT_FALSE(placed[0].visible) << "nowhere left: neither its place nor one line up is free";
  EXPECT_GT(placed[1].baseline.y, placed[2].baseline.y) << "the nearer bot moved up one line";
  EXPECT_EQ(overlapArea(placed[1].rect, placed[2].rect), 0.0f);

  // Side by side they do not touch and both stay where they are.
  const auto apart = placeTags(view(), {tag({-2, 0, 10}), tag({2, 0, 10})}, std::nullopt);
  EXPECT_TRUE(apart[0].visible && apart[1].visible);
  EXPECT_FLOAT_EQ(apart[0].baseline.y, apart[1].baseline.y);
}

TEST(NameTagLayout, TagsOverTheLocalAvatarFadeButItsOwnDoesNot) {
  const TagView v = view();
  const auto avatar = bodyBounds(v, {0, -1, 7});
  ASSERT_TRUE(avatar);
  // A nearer contestant's tag over the avatar's chest; the avatar's own above its head; one far aside.
  const auto placed = placeTags(v, {tag({0, 0, 5}), tag({0, 1.5f, 7}, 3, true), tag({6, 0, 10})}, avatar);
  ASSERT_TRUE(placed[0].visible);
  EXPECT_FLOAT_EQ(placed[0].alpha, TagRules{}.overAvatarAlpha);
  EXPECT_FLOAT_EQ(placed[1].alpha, 1.0f);
  EXPECT_FLOAT_EQ(placed[2].alpha, 1.0f) << "far from the avatar";
}

TEST(NameTagLayout, BodiesBetweenTheCameraAndTheAvatarAreSeeThrough) {
  const TagView v = view();
  const Vec3 avatarFeet{0, -1, 7};
  const Rect avatar = *bodyBounds(v, avatarFeet);
  const float avatarDepth = v.depth(avatarFeet + Vec3(0, 1, 0));
  struct Case {
    const char* what;
    Vec3 feet;
    bool hides;
  };
  const Case cases[] = {
      {"straight in front of the avatar", {0, -1, 4}, true}, {"in front, a shoulder to the side", {0.5f, -1, 4}, true},
      {"in front, well to the side", {3, -1, 4}, false},     {"behind the avatar", {0, -1, 10}, false},
      {"beside the avatar", {0.4f, -1, 7}, false},           {"right at the lens, to the side", {0.8f, -1, 1}, true},
  };
  for (const auto& c : cases) {
    const Rect body = bodyBounds(v, c.feet).value_or(Rect{});
    EXPECT_EQ(hidesAvatar(body, v.depth(c.feet + Vec3(0, 1, 0)), avatar, avatarDepth), c.hides) << c.what;
  }
  EXPECT_FALSE(bodyBounds(v, {0, -1, 0.1f})) << "partly behind the lens: no screen box";
}

TEST(NameTagLayout, DarkTeamColoursAreLiftedButKeepTheirHue) {
  const Color blue = readableTagColor(Color::blue());
  EXPECT_GT(blue.r + blue.g, 0.5f);
  EXPECT_FLOAT_EQ(blue.b, 1.0f);
  EXPECT_GT(blue.b, blue.r);
  const Color red = readableTagColor(Color::red());
  EXPECT_FLOAT_EQ(red.r, 1.0f);
  EXPECT_GT(red.r, red.g + 0.3f);
  EXPECT_EQ(readableTagColor(Color::white()), Color::white());
}

}  // namespace
}  // namespace ka::render
