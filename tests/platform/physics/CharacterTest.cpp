// The character capsule: sliding, steps, slopes, ground snapping, hit reports and the foot ray.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/physics/PhysicsFixture.h"

namespace ka::physics::test {
namespace {

using CharacterMove = PhysicsFixture;

TEST_F(CharacterMove, SlidesAlongAWallKeepingTheAlongWallPart) {
  box({0, 1, 3}, {20, 2, 1}, 2);  // wall face at z = 2.5
  CharacterHandle ch = capsule({0, 0, 0});
  settle(ch);
  // Each frame asks for about 0.071 along x and along z. The capsule meets the wall after some 28
  // of the 60 frames, so the remaining frames test the slide. Full x travel would be 4.24, and the
  // check below wants more than 95% of it, about 4.03.
  Vec3 step = glm::normalize(Vec3{1, 0, 1}) * 0.1f;
  for (int i = 0; i < 60; ++i) walkFrame(ch, step);
  Vec3 p = world.characterPosition(ch);
  EXPECT_NEAR(p.z, 2.0f - 0.02f, 0.03f);  // stopped at the wall, skin kept
  EXPECT_GT(p.x, 0.95f * 60 * step.x);    // the along-wall part is kept in full
  EXPECT_NEAR(p.y, 0.02f, 0.03f);
  EXPECT_TRUE(world.characterFlags(ch) & kCollidedBelow);
}

struct ClimbCase {
  const char* name;
  float height;  // step height or slope angle
  bool slope;
  bool climbs;
};

class CharacterClimb : public PhysicsFixture, public ::testing::WithParamInterface<ClimbCase> {};

TEST_P(CharacterClimb, ClimbsOnlyWhatItMay) {
  const ClimbCase& c = GetParam();
  // The step's box is centred at half its height, so it stands on y = 0 with its top at exactly
  // `height`; it spans x = 1 to 11.
  if (c.slope) ramp(c.height, 1.0f, 2);
  else box({6, c.height * 0.5f, 0}, {10, c.height, 6}, 2);  // riser at x = 1
  CharacterHandle ch = capsule({0, 0, 0});
  settle(ch);
  // Unhindered, 60 frames of 0.14 cover 8.4 units, enough to pass x = 4 yet not to walk off the
  // far end of the box at x = 11.
  for (int i = 0; i < 60; ++i) walkFrame(ch, {0.14f, 0, 0});
  Vec3 p = world.characterPosition(ch);
  if (c.climbs) {
    EXPECT_GT(p.x, 4.0f);
    EXPECT_GT(p.y, c.slope ? 1.0f : c.height);
  } else {
    EXPECT_LT(p.x, 1.0f);
    // Lower than the 0.5 step, so a capsule that got on top would fail here even if it had not
    // moved far along x.
    EXPECT_LT(p.y, 0.35f);
  }
}

// The cases only bracket the limits: the highest climbable step lies between 0.25 and 0.5, and the
// steepest walkable slope between 25 and 60 degrees.
INSTANTIATE_TEST_SUITE_P(StepsAndSlopes, CharacterClimb,
                         ::testing::Values(ClimbCase{"lowStep", 0.25f, false, true},
                                           ClimbCase{"highStep", 0.5f, false, false},
                                           ClimbCase{"gentleSlope", 25.0f, true, true},
                                           ClimbCase{"steepSlope", 60.0f, true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CharacterMove, StandsStillOnAGentleSlope) {
  ramp(30, -10);
  CharacterHandle ch = capsule({0, 8, 0});
  settle(ch);
  ASSERT_TRUE(world.isGrounded(ch));
  Vec3 start = world.characterPosition(ch);
  // Each round makes an empty move and then a downward one, 32 units of requested fall in total.
  // Even a tiny slip per round would add up past the 1e-3 tolerance.
  for (int i = 0; i < 200; ++i) {
    world.move(ch, {0, 0, 0});
    world.move(ch, {0, -0.16f, 0});
  }
  Vec3 end = world.characterPosition(ch);
  EXPECT_NEAR(end.x, start.x, 1e-3f);
  EXPECT_NEAR(end.y, start.y, 1e-3f);
  EXPECT_TRUE(world.isGrounded(ch));
}

TEST_F(CharacterMove, SlidesDownASteepSlopeUnderGravity) {
  ramp(60, -5);
  CharacterHandle ch = capsule({0, 12, 0});
  settle(ch);
  Vec3 start = world.characterPosition(ch);
  // These moves ask for 3.2 units straight down with no sideways part, so the descent has to come
  // from the slope deflecting them.
  for (int i = 0; i < 20; ++i) world.move(ch, {0, -0.16f, 0});
  EXPECT_LT(world.characterPosition(ch).y, start.y - 0.5f);
}

TEST_F(CharacterMove, ReportsTouchesInMoveOrderBeforeReturning) {
  ColliderHandle wall = box({1.5f, 1, 0}, {1, 4, 10}, 2);  // face at x = 1
  // Starting 0.1 above the floor leaves the downward 0.3 enough reach to touch it, which gives the
  // second hit.
  CharacterHandle ch = capsule({0, 0.1f, 0});
  std::vector<CharacterHit> hits;
  auto record = [&](const CharacterHit& h) { hits.push_back(h); };

  // Forward into the wall, then down onto the floor: the sideways part goes first.
  Vec3 delta{1.0f, -0.3f, 0};
  world.move(ch, delta, record);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].collider, wall);
  EXPECT_EQ(hits[0].userData, 2u);
  EXPECT_EQ(hits[1].collider, floor);
  EXPECT_EQ(hits[1].userData, kFloorId);
  EXPECT_FALSE(hits[1].body);
  for (const CharacterHit& h : hits) {
    EXPECT_EQ(h.character, ch);
    // Both hits carry the direction and length of the whole requested move, about 1.044 here, and
    // not the sideways or downward part that met the collider.
    EXPECT_NEAR(glm::length(h.moveDirection - glm::normalize(delta)), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(h.moveLength, glm::length(delta));
  }
  EXPECT_NEAR(hits[0].normal.x, -1.0f, 1e-3f);
  EXPECT_NEAR(hits[1].normal.y, 1.0f, 1e-3f);

  // What a report changes is seen by the next move of the same frame.
  float speed = 0;
  hits.clear();
  world.move(ch, {0, -0.1f, 0}, [&](const CharacterHit& h) {
    if (h.userData == kFloorId) speed = 5;
  });
  // The callback has to run before move returns, because the next move uses the new speed: 5 *
  // 0.02 = 0.1 along z.
  EXPECT_EQ(speed, 5);
  Vec3 before = world.characterPosition(ch);
  world.move(ch, Vec3{0, 0, 1} * speed * 0.02f);
  EXPECT_NEAR(world.characterPosition(ch).z - before.z, 0.1f, 1e-3f);
}

TEST_F(CharacterMove, ReportsTheBodyOfATouchedColliderAndStopsAtIt) {
  BodyHandle ball = sphereBody({2, 0.5f, 0}, 0.5f, 1, true, 7);
  CharacterHandle ch = capsule({0, 0, 0});
  settle(ch);
  std::vector<CharacterHit> hits;
  // The moves ask for 2 units in all, which would take the capsule to the ball's centre if nothing
  // stopped it.
  for (int i = 0; i < 20; ++i) world.move(ch, {0.1f, 0, 0}, [&](const CharacterHit& h) { hits.push_back(h); });
  auto touched = std::find_if(hits.begin(), hits.end(), [&](const CharacterHit& h) { return h.body == ball; });
  ASSERT_NE(touched, hits.end());
  EXPECT_EQ(touched->userData, 7u);
  EXPECT_NEAR(touched->normal.x, -1.0f, 1e-3f);
  EXPECT_LT(world.characterPosition(ch).x, 1.0f + 0.01f);
  EXPECT_NEAR(world.bodyPosition(ball).x, 2.0f, 1e-4f);  // not pushed by the capsule
}

TEST_F(CharacterMove, HitCallbackMayTeleportTheCharacter) {
  CharacterHandle ch = capsule({0, 0.05f, 0});
  // The position set inside the callback must survive the rest of the move; the exact comparison
  // below fails if move writes back its own result afterwards.
  world.move(ch, {0, -0.2f, 0}, [&](const CharacterHit&) { world.setCharacterPosition(ch, {0, 0, -5}); });
  EXPECT_EQ(world.characterPosition(ch), (Vec3{0, 0, -5}));
}

TEST_F(CharacterMove, FootRayFindsTheFloorButNotTheOwnCapsule) {
  CharacterHandle ch = capsule({0, 0, 0});
  settle(ch);
  // The ray starts 0.05 above the feet, within the capsule's height, so its own collider must not
  // be the one reported. With the floor's top at y = 0, the distance equals foot.y.
  Vec3 foot = world.characterPosition(ch) + Vec3{0, 0.05f, 0};
  auto hit = world.raycast(foot, {0, -1, 0}, 0.4f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, floor);
  EXPECT_NEAR(hit->distance, foot.y, 1e-4f);
  EXPECT_NEAR(hit->normal.y, 1.0f, 1e-4f);

  // Two units up there is nothing within reach.
  world.setCharacterPosition(ch, {0, 2, 0});
  EXPECT_FALSE(world.raycast(Vec3{0, 2.05f, 0}, {0, -1, 0}, 0.4f));
}

TEST_F(CharacterMove, TeleportKeepsNoCollisionAndMovesTheCapsule) {
  CharacterHandle ch = capsule({0, 0, 0});
  box({10, 1, 0}, {1, 2, 1}, 2);
  world.setCharacterPosition(ch, {10, 3, 0});
  EXPECT_EQ(world.characterPosition(ch), (Vec3{10, 3, 0}));
  // No move or step comes between the teleport and this ray. The capsule's feet are at y = 3 and
  // the box's top at y = 2, so a ray from above meets the capsule first.
  auto hit = world.raycast({10, 10, 0}, {0, -1, 0}, 20);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->character, ch);  // queries see the capsule where it now is
}

}  // namespace
}  // namespace ka::physics::test
