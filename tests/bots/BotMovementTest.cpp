// BOT_Movement in a small headless world: start-up draws, the per-frame decision and its order,
// route retirement, the football branch, obstacle contacts, the stun and jump pads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bots/BotMovement.h"
#include "match/GameManager.h"
#include "platform/anim/Animator.h"
#include "platform/core/GameObject.h"
#include "platform/graphics/Graphics.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/sensor/RangeSensor.h"
#include "platform/ui/Widgets.h"
#include "player/NameTag.h"
#include "player/Ragdoll.h"
#include "support/GameFixture.h"
#include "registry/Registry.h"

namespace ka::test {
namespace {

/// The project's tags and layers over build indices 0..8, the bot animation set, a level component with
/// two routes, and bots built in code like the bot template.
class BotWorld : public GameFixture {
public:
  static constexpr float kMass = 60;
  std::shared_ptr<match::GameManager> level;

  /// Engine with every scene index up to 8 empty; `sceneIndex` active.
  void open(int sceneIndex = 4) {
    std::string scenes;
    for (int i = 0; i <= 8; ++i) {
      scenes += std::string(i ? "," : "") + R"({"index":)" + std::to_string(i) + R"(,"name":"S)" + std::to_string(i) +
                R"(","file":"scenes/s)" + std::to_string(i) + R"(.json"})";
      assets.scene(i, "[]");
    }
    assets.write("build.json", R"({"scenes":[)" + scenes + R"(],
      "tags":["Player","Bot","FightBot","Ball","Wall","Ground","Lollipop","TinCan","BucketBall","Sauce",
              "RollingPlat","Punch","FallingTile","Jump"],
      "layers":["Default","TransparentFX","Ignore Raycast","Trigger","Water","UI","Character","Ragdoll",
                "ColliderLayer","ColliderInactiveLayer","Bot","Sensor"]})");
    std::filesystem::create_directories(assets.dir() / "anim");
    std::filesystem::copy_file(std::filesystem::path(KA_ASSETS_DIR) / "anim/Bot.json", assets.dir() / "anim/Bot.json");
    physics::registerTypes();
    sensor::registerTypes();
    bots::registerTypes();
    GameFixture::open(-1, {kPhysics});
    ASSERT_TRUE(loadScene(sceneIndex));
    level = std::make_shared<match::GameManager>();
    match::GameManager::instance = Ref<match::GameManager>(level);
  }
  GameObject& box(const std::string& name, const Vec3& pos, const Vec3& size, const std::string& tag = "Untagged",
                  bool trigger = false) {
    GameObject& o = GameFixture::box(name, pos, size, trigger);
    o.setTag(tag);
    return o;
  }
  /// A small trigger marker such as a route point.
  GameObject& point(const std::string& name, const Vec3& pos, const std::string& tag = "FightBot") {
    GameObject& o = object(name, pos);
    auto& c = o.addComponent<SphereCollider>();
    c.radius = 0.3f;
    c.isTrigger = true;
    o.setTag(tag);
    return o;
  }
  /// A fist like the avatar's: a kinematic "Punch" sphere, inactive until it strikes.
  GameObject& punchingFist(const Vec3& at) {
    GameObject& fist = object("fist", at);
    fist.setTag("Punch");
    fist.addComponent<SphereCollider>().radius = 0.3f;
    fist.addComponent<Rigidbody>().isKinematic = true;
    fist.setActive(false);
    return fist;
  }
  /// A bot like the template: body with frozen rotation, capsule, sensor, animator, name tag.
  bots::BOT_Movement& bot(const Vec3& feet, bool useGravity = true, const std::string& name = "bot") {
    GameObject& o = object(name, feet);
    o.setTag("Bot");
    auto& body = o.addComponent<Rigidbody>();
    body.mass = kMass;
    body.useGravity = useGravity;
    body.freezeRotationX = body.freezeRotationY = body.freezeRotationZ = true;
    auto& capsule = o.addComponent<CapsuleCollider>();
    capsule.center = {0, 1, 0};
    capsule.radius = 0.4f;
    auto& sensor = o.addComponent<RangeSensor>();
    sensor.radius = 50;
    auto& animator = o.addComponent<anim::Animator>();
    animator.setController("Bot");
    GameObject& tagObj = object("NameTag", feet + Vec3{0, 2.5f, 0}, &o);
    auto& text = tagObj.addComponent<ui::WorldText>();
    auto& tagComp = tagObj.addComponent<player::NameTagBots>();
    tagComp.nameTag = refTo(&text);
    auto& b = o.addComponent<bots::BOT_Movement>();
    b.Tag = refTo(&tagComp);
    b.anim = refTo(&animator);
    b.Rsensor = refTo(&sensor);
    b.gravity = -3;
    return b;
  }
  std::vector<Ref<GameObject>> refs(std::initializer_list<GameObject*> objs) {
    std::vector<Ref<GameObject>> out;
    for (auto* o : objs) out.push_back(refTo(o));
    return out;
  }
  static bool contains(const std::vector<Ref<GameObject>>& list, const GameObject* o) {
    for (auto& r : list)
      if (r.get() == o) return true;
    return false;
  }
};

using bots::BOT_Movement;
namespace param = registry::anim;
constexpr float kDt = physics::kFixedStep;

TEST_F(BotWorld, StartDrawsASpeedAndKeepsToOneRoute) {
  open();
  GameObject& a0 = point("a0", {-2, 0.5f, 5});
  GameObject& a1 = point("a1", {-2, 0.5f, 10});
  GameObject& b0 = point("b0", {2, 0.5f, 5});
  GameObject& b1 = point("b1", {2, 0.5f, 10});
  level->finPoints = refs({&a0, &a1});
  level->finPoints1 = refs({&b0, &b1});
  std::vector<BOT_Movement*> all;
  for (int i = 0; i < 24; ++i) all.push_back(&bot({static_cast<float>(i) * 3 - 36, 40, -30}, false));
  step();
  std::set<float> speeds;
  int onA = 0, onB = 0;
  for (BOT_Movement* b : all) {
    EXPECT_GE(b->speed, 4.2f);
    EXPECT_LE(b->speed, 6.9f);
    EXPECT_EQ(b->TempSpeed, b->speed);
    EXPECT_EQ(b->TempSpeed1, b->speed);
    speeds.insert(b->speed);
    EXPECT_EQ(&b->ignore(), &b->Rsensor->ignoreList()) << "one list under two names";
    ASSERT_EQ(b->FinPoints.size(), 2u);
    const bool a = b->FinPoints[0].get() == &a0;
    (a ? onA : onB)++;
    EXPECT_EQ(b->FinPoints[1].get(), a ? &a1 : &b1);
    // The other route is ignored; the chosen one is not.
    EXPECT_EQ(contains(b->ignore(), &b0), a);
    EXPECT_EQ(contains(b->ignore(), &b1), a);
    EXPECT_EQ(contains(b->ignore(), &a0), !a);
    EXPECT_EQ(b->Tag->nameTag->color, Color::blue());
  }
  EXPECT_GT(speeds.size(), 20u) << "each bot draws its own speed";
  EXPECT_GT(onA, 3);
  EXPECT_GT(onB, 3);
}

TEST_F(BotWorld, FrameDecisionColoursPullsRunsAndChasesTheMarker) {
  open();
  GameObject& target = point("target", {0, 0, 20});
  BOT_Movement& b = bot({0, 0, 0}, false);
  level->finPoints = level->finPoints1 = {};
  step();  // start-up; the sensor has not refreshed yet, so the bot idles
  EXPECT_EQ(b.anim->getFloat(param::Speed.name), 0);
  EXPECT_EQ(b.gameObject().position(), Vec3(0, 0, 0));
  // The extra pull is a velocity change of 10 × gravity × frame time, every frame.
  EXPECT_NEAR(b.rb->velocity().y, 10 * -3 * kDt, 1e-4f);

  b.RedTeam = true;
  step();
  EXPECT_EQ(b.Tag->nameTag->color, Color::red());
  EXPECT_EQ(b.anim->getFloat(param::Speed.name), 7);
  const Vec3 p1 = b.gameObject().position();
  EXPECT_NEAR(p1.z, b.speed * kDt, 1e-3f);  // walked straight at the target
  EXPECT_NEAR(b.rb->velocity().y, 2 * 10 * -3 * kDt, 1e-4f);

  // A blue call is overridden by the flag on the next frame.
  b.BlueTeamRpc();
  EXPECT_EQ(b.Tag->nameTag->color, Color::blue());
  step();
  EXPECT_EQ(b.Tag->nameTag->color, Color::red());

  // On a falling tile the bot also runs the marker chase: two moves, "Speed" ends at 5.
  b.rb->setVelocity({0, 0, 0});
  b.isFallingTile = true;
  const float z0 = b.gameObject().position().z;
  step();
  EXPECT_NEAR(b.gameObject().position().z - z0, (b.speed + 5) * kDt, 1e-3f);
  EXPECT_EQ(b.anim->getFloat(param::Speed.name), 5);

  // No target: idle, standing still.
  target.setActive(false);
  b.anim->setBool(param::isPunching.name, true);
  const Vec3 before = b.gameObject().position();
  b.rb->setVelocity({0, 0, 0});
  step();
  EXPECT_EQ(b.anim->getFloat(param::Speed.name), 0);
  EXPECT_FALSE(b.anim->getBool(param::isPunching.name));
  EXPECT_NEAR(math::distance(b.gameObject().position(), before), 0, 1e-3f);
}

TEST_F(BotWorld, MarkerChaseMovesTheBotsOwnMarkerNotTheSharedRoutePoint) {
  open();
  GameObject& shared = point("shared", {0, 0, 3});
  GameObject& next = point("next", {0, 0, 30});
  BOT_Movement& a = bot({0, 0, 0}, false, "a");
  BOT_Movement& b = bot({4, 0, 0}, false, "b");
  level->finPoints = level->finPoints1 = {};
  step();
  for (BOT_Movement* x : {&a, &b}) x->FinPoints = refs({&shared, &next});  // one route for both
  a.isFallingTile = true;
  ASSERT_TRUE(advanceUntil([&] { return a.marker() != nullptr; }, 1));
  step();
  EXPECT_EQ(a.marker()->position(), next.position()) << "the marker hopped ahead along a's route";
  EXPECT_EQ(shared.position(), Vec3(0, 0, 3)) << "b's route point stays where it is";
  EXPECT_FALSE(b.marker());
  // The marker is nobody's target: b's sensor still reports the real point.
  EXPECT_EQ(b.Rsensor->nearestWithTag("FightBot").get(), &shared);
}

struct Reach {
  float distance;
  bool retired;
};

class Retirement : public BotWorld, public ::testing::WithParamInterface<Reach> {};

TEST_P(Retirement, ClosestRoutePointIsRetiredBelowOneMetre) {
  open();
  GameObject& p0 = point("p0", {0, 0, GetParam().distance});
  GameObject& p1 = point("p1", {0, 0, 20});
  BOT_Movement& b = bot({0, 0, 0}, false);
  step();
  b.speed = 0;  // stands where it is, so the distance is exact
  b.FinPoints = refs({&p0, &p1});
  b.ignore().clear();
  step();
  EXPECT_EQ(b.fincount, GetParam().retired ? 1 : 0);
  EXPECT_EQ(contains(b.ignore(), &p0), GetParam().retired);
  EXPECT_EQ(b.Rsensor->nearestWithTag("FightBot").get(), GetParam().retired ? &p1 : &p0);
}

INSTANTIATE_TEST_SUITE_P(Threshold, Retirement, ::testing::Values(Reach{0.99f, true}, Reach{1.0f, false}));

TEST_F(BotWorld, RetiresTheRouteIndexNotTheTargetAndStopsAtTheRouteEnd) {
  open();
  GameObject& near = point("near", {0, 0, 0.5f});
  GameObject& far = point("far", {0, 0, 30});
  BOT_Movement& b = bot({0, 0, 0}, false);
  step();
  b.speed = 0;
  b.FinPoints = refs({&far});  // route order disagrees with what the sensor reports
  b.ignore().clear();
  step();
  EXPECT_TRUE(contains(b.ignore(), &far));
  EXPECT_FALSE(contains(b.ignore(), &near));
  EXPECT_EQ(b.fincount, 1);
  step(3);  // still at `near`, route used up: nothing more is retired
  EXPECT_EQ(b.fincount, 1);
  EXPECT_EQ(b.ignore().size(), 1u);
}

struct Kick {
  float distance;
  bool hops;
};

class Football : public BotWorld, public ::testing::WithParamInterface<Kick> {};

TEST_P(Football, HopsAtTheBallOnlyWithinFiveAndIgnoresTheRoute) {
  open(8);
  point("route", {0, 0, -3});  // in level 8 the route is never run
  point("ball", {0, 0, GetParam().distance}, "Ball");
  BOT_Movement& b = bot({0, 0, 0}, false);
  step();
  b.speed = 0;
  const float vy = b.rb->velocity().y;
  logs().clear();
  step();
  const float pull = 10 * -3 * kDt;
  EXPECT_NEAR(b.rb->velocity().y - vy, pull + (GetParam().hops ? 95 / kMass : 0), 1e-3f);
  EXPECT_EQ(b.anim->getBool(param::isJumping.name), GetParam().hops);
  EXPECT_EQ(b.anim->getFloat(param::Speed.name), 0) << "Kick_BOT sets Speed to the walking speed, here 0";
  EXPECT_GT(b.gameObject().forward().z, 0.99f) << "faces the ball, not the route point behind";
  EXPECT_EQ(logs().contains("4.99"), GetParam().hops) << "the distance is logged";
}

INSTANTIATE_TEST_SUITE_P(Distance, Football, ::testing::Values(Kick{4.99f, true}, Kick{5.0f, false}));

TEST_F(BotWorld, FootballWithoutABallStandsAndFacesTheWall) {
  open(8);
  point("route", {0, 0, 3});
  point("wall", {-10, 0, 0}, "Wall");
  BOT_Movement& b = bot({0, 0, 0}, false);
  step(2);
  EXPECT_EQ(b.anim->getFloat(param::Speed.name), 0);
  EXPECT_NEAR(b.gameObject().position().z, 0, 1e-4f) << "no route running in level 8";
  EXPECT_LT(b.gameObject().forward().x, -0.99f);
  EXPECT_GE(logs().count("Looking"), 1);
}

// ---- contacts ----

struct Floor {
  const char* tag;
  bool slow;
};

class FloorSpeed : public BotWorld, public ::testing::WithParamInterface<Floor> {};

TEST_P(FloorSpeed, SauceAndBeltsHoldTwoAndAHalfEvenThroughAStun) {
  open();
  box("special", {0, -0.5f, 0}, {6, 1, 6}, GetParam().tag);
  box("ground", {20, -0.5f, 0}, {6, 1, 6}, "Ground");
  GameObject& fist = punchingFist({0, 1, 0});
  BOT_Movement& b = bot({0, 0.05f, 0});
  step(20);
  const float base = b.TempSpeed1;
  EXPECT_EQ(b.speed, GetParam().slow ? 2.5f : base);

  fist.setActive(true);  // punched: one second without speed
  step(2);
  fist.setActive(false);
  step(2);
  EXPECT_EQ(b.TempSpeed, 0);
  EXPECT_EQ(b.speed, GetParam().slow ? 2.5f : 0.0f) << "the floor rule wins over the stun";

  // Onto ordinary ground during the stun: stopped; after it, the base speed again.
  b.gameObject().setPosition({20, 0.02f, 0});
  step(5);
  EXPECT_EQ(b.speed, 0);
  step(50);
  EXPECT_EQ(b.speed, base);
}

INSTANTIATE_TEST_SUITE_P(Tags, FloorSpeed,
                         ::testing::Values(Floor{"Sauce", true}, Floor{"RollingPlat", true}, Floor{"Ground", false},
                                           Floor{"Untagged", false}));

TEST_F(BotWorld, OverlappingStunsEachRestoreTheBaseSpeedAtTheirOwnEnd) {
  open();
  box("ground", {0, -0.5f, 0}, {6, 1, 6}, "Ground");
  GameObject& fist = punchingFist({0, 1, 0});
  BOT_Movement& b = bot({0, 0.05f, 0});
  step(20);
  const float base = b.TempSpeed1;
  auto punch = [&] {
    fist.setActive(true);
    step(2);
    fist.setActive(false);
  };
  punch();  // t = 0
  EXPECT_EQ(b.anim->currentStateName(), param::HeadHit) << "the Punching trigger fired";
  step(23);
  punch();  // t = 0.5 s: a second routine alongside the first
  EXPECT_EQ(logs().count("FLKAJDF;LKWEF"), 2);
  EXPECT_EQ(b.speed, 0);
  step(25);  // the first stun's second is up: free although the second still runs
  EXPECT_EQ(logs().count("couroutine done"), 1);
  EXPECT_EQ(b.TempSpeed, base);
  EXPECT_EQ(b.speed, base);
  step(25);
  EXPECT_EQ(logs().count("couroutine done"), 2);
  EXPECT_EQ(b.speed, base);
}

TEST_F(BotWorld, FallingTileIsTintedPerToucherAndGoneTwoSecondsLater) {
  open();
  box("below", {0, -5.5f, 0}, {20, 1, 20}, "Ground");
  GameObject& tile = box("tile", {0, -0.5f, 0}, {4, 1, 4}, "FallingTile");
  tile.addComponent<graphics::MeshRenderer>().material.color = {0.2f, 0.4f, 0.6f, 1};
  GameObject& bare = box("bare", {10, -0.5f, 0}, {4, 1, 4}, "FallingTile");  // no renderer
  BOT_Movement& one = bot({-1, 0.05f, 0}, true, "one");
  BOT_Movement& two = bot({1, 0.05f, 0}, true, "two");
  BOT_Movement& three = bot({10, 0.05f, 0}, true, "three");
  one.myColor = {1, 0, 0, 1};
  two.myColor = {1, 0, 0, 1};
  step(5);
  EXPECT_TRUE(one.isFallingTile);
  EXPECT_TRUE(three.isFallingTile);
  // (51,102,153) halfway to (255,0,0) in 8 bits: 153, 51, 76 (76.5 loses its fraction), then again.
  EXPECT_EQ(bots::tileTint({0.2f, 0.4f, 0.6f, 1}, {1, 0, 0, 1}), (Color{153 / 255.f, 51 / 255.f, 76 / 255.f, 1}));
  const Color once = bots::tileTint({0.2f, 0.4f, 0.6f, 1}, {1, 0, 0, 1});
  EXPECT_EQ(tile.getComponent<graphics::MeshRenderer>()->material.color, bots::tileTint(once, {1, 0, 0, 1}))
      << "touched by two bots, tinted twice";
  // Held by Ref: once destroyed, the engine may free the objects themselves.
  const Ref<GameObject> tileRef = refTo(&tile), bareRef = refTo(&bare);
  step(90);  // 1.9 s after the touch
  EXPECT_TRUE(tileRef.alive());
  EXPECT_TRUE(bareRef.alive());
  step(10);
  EXPECT_FALSE(tileRef.alive());
  EXPECT_FALSE(bareRef.alive());
  step(80);  // fallen onto the ground below: a new contact with anything else clears the flag
  EXPECT_FALSE(one.isFallingTile);
}

TEST_F(BotWorld, JumpVolumeGivesAnImpulseOnEveryStepInside) {
  open();
  box("pad", {0, 0, 0}, {4, 400, 4}, "Jump", true);
  BOT_Movement& b = bot({0, 0, 0}, false);
  b.gravity = 0;  // no extra pull, so each step's change is the pad's alone
  step(3);
  std::vector<float> changes;
  for (int i = 0; i < 3; ++i) {
    const float v = b.rb->velocity().y;
    step();
    changes.push_back(b.rb->velocity().y - v);
  }
  for (float c : changes) EXPECT_NEAR(c, 150 / kMass, 1e-3f);
}

TEST_F(BotWorld, KnockDownObstaclesPutTheRagdollOn) {
  open();
  const char* tags[] = {"Lollipop", "TinCan", "BucketBall", "Ground"};
  std::vector<player::RagdollScript*> dolls;
  for (int i = 0; i < 4; ++i) {
    const float x = static_cast<float>(i) * 10;
    box(std::string("floor") + tags[i], {x, -0.5f, 0}, {4, 1, 4}, tags[i]);
    BOT_Movement& b = bot({x, 0.05f, 0});
    GameObject& model = object("Model", {x, 0, 0}, &b.gameObject());
    auto& doll = model.addComponent<player::RagdollScript>();
    b.rgdoll = refTo(&doll);
    dolls.push_back(&doll);
  }
  step(5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dolls[static_cast<std::size_t>(i)]->ragdollOn(), i < 3) << tags[i];
}

}  // namespace
}  // namespace ka::test
