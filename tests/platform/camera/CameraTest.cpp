// Camera layer: the main camera by depth, the free-look orbit and its targets, and the axis
// provider slot's lifetime (cleared with its component) and per-peer separation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/camera/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/TypeRegistry.h"
#include "support/TempAssets.h"

namespace ka::camera {
namespace {

int g_providerCalls = 0;

/// Answers "Mouse X" with `x` and "Mouse Y" with `y` once installed.
class StickProvider : public Component {
public:
  float x = 0, y = 0;
  bool clearOnDestroy = true;
  void install() {
    setAxisProvider(*this, [this](std::string_view axis) {
      ++g_providerCalls;
      return axis == "Mouse X" ? x : axis == "Mouse Y" ? y : 0.0f;
    });
  }
  void OnDestroy() override {
    if (clearOnDestroy) clearAxisProvider(*this);
  }
};

void expectNear(const Vec3& a, const Vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

class CameraTest : public ::testing::Test {
protected:
  void SetUp() override {
    registerTypes();
    g_providerCalls = 0;
    assets.buildList(1);
    assets.scene(0, "[]");
    engine = makeEngine();
  }
  std::unique_ptr<Engine> makeEngine() {
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    auto e = std::make_unique<Engine>(cfg);
    EXPECT_TRUE(e->loadProjectSettings());
    return e;
  }
  StickProvider& provider(Engine& e, float x, float y) {
    auto& p = e.createObject("Input")->addComponent<StickProvider>();
    p.x = x;
    p.y = y;
    p.install();
    return p;
  }

  test::TempAssets assets;
  std::unique_ptr<Engine> engine;
};

TEST_F(CameraTest, MainIsTheHighestDepthAmongActiveEnabledCameras) {
  EXPECT_EQ(Camera::main(), nullptr);
  assets.scene(0, R"([
    {"name": "Low", "components": [{"type": "Camera", "fields": {"depth": 1, "fieldOfView": 40}}]},
    {"name": "High", "components": [{"type": "Camera", "fields": {"depth": 3}}]},
    {"name": "Tie", "components": [{"type": "Camera", "fields": {"depth": 3}}]},
    {"name": "Off", "active": false, "components": [{"type": "Camera", "fields": {"depth": 9}}]},
    {"name": "Disabled", "components": [{"type": "Camera", "enabled": false, "fields": {"depth": 8}}]}
  ])");
  ASSERT_TRUE(engine->loadSceneNow(0));
  ASSERT_NE(Camera::main(), nullptr);
  EXPECT_EQ(Camera::main()->gameObject().name(), "High");
  engine->find("High")->setActive(false);
  EXPECT_EQ(Camera::main()->gameObject().name(), "Tie");
  engine->find("Tie")->getComponent<Camera>()->setEnabled(false);
  EXPECT_EQ(Camera::main()->gameObject().name(), "Low");
  EXPECT_FLOAT_EQ(Camera::main()->fieldOfView, 40);
}

TEST_F(CameraTest, FreeLookOrbitsItsFollowTargetAndSwitchesTargets) {
  assets.scene(0, R"([
    {"name": "Avatar", "position": [10, 0, 5]},
    {"name": "Hips", "position": [20, 0, 0]},
    {"name": "Rig", "components": [{"type": "FreeLookRig", "fields": {"follow": "@Avatar", "lookAt": "@Avatar",
      "radius": 4, "height": 1, "xSpeed": 3, "ySpeed": 2, "heading": 0, "pitch": 0, "yMin": -10, "yMax": 60}}]}
  ])");
  ASSERT_TRUE(engine->loadSceneNow(0));
  auto rigObj = engine->find("Rig");
  auto avatar = engine->find("Avatar");
  auto& rig = *rigObj->getComponent<FreeLookRig>();

  // No provider: the axes read 0 and the rig sits behind the target, facing the heading.
  engine->frame(0.02f);
  expectNear(rigObj->position(), {10, 1, 1});
  EXPECT_NEAR(math::heading(rigObj->rotation()), 0, 1e-3f);

  avatar->setPosition({0, 0, 0});
  engine->frame(0.02f);
  expectNear(rigObj->position(), {0, 1, -4});

  // 10 units of Mouse X turn the orbit by 30 degrees; the rig's heading follows.
  auto& input = provider(*engine, 10, 0);
  engine->frame(0.02f);
  EXPECT_NEAR(rig.heading, 30, 1e-4f);
  expectNear(rigObj->position(), Vec3{-4 * std::sin(30 * math::kDeg2Rad), 1, -4 * std::cos(30 * math::kDeg2Rad)});
  EXPECT_NEAR(math::heading(rigObj->rotation()), 30, 1e-2f);

  // Mouse Y tilts within the range: negative raises the camera, and the pitch stops at yMax.
  input.x = 0;
  input.y = -100;
  engine->frame(0.02f);
  EXPECT_FLOAT_EQ(rig.pitch, 60);
  EXPECT_NEAR(rigObj->position().y, 1 + 4 * std::sin(60 * math::kDeg2Rad), 1e-4f);
  input.y = 0;

  // A ragdoll points both targets at the hips, then back at the avatar.
  auto hips = engine->find("Hips");
  rig.setFollow(hips);
  rig.setLookAt(hips);
  engine->frame(0.02f);
  Vec3 pivot{20, 1, 0};
  EXPECT_NEAR(math::distance(rigObj->position(), pivot), 4, 1e-4f);
  expectNear(rigObj->forward(), math::normalized(hips->position() - rigObj->position()));
  rig.setFollow(avatar);
  rig.setLookAt(avatar);
  engine->frame(0.02f);
  EXPECT_NEAR(math::distance(rigObj->position(), Vec3{0, 1, 0}), 4, 1e-4f);

  // Follow and look-at apart: placed around one, aimed at the other.
  rig.setLookAt(hips);
  engine->frame(0.02f);
  expectNear(rigObj->forward(), math::normalized(hips->position() - rigObj->position()));

  // A destroyed follow target leaves the rig where it was.
  Vec3 before = rigObj->position();
  engine->destroy(*avatar);
  engine->frame(0.02f);
  engine->frame(0.02f);
  expectNear(rigObj->position(), before);
}

TEST_F(CameraTest, ProviderSlotIsClearedWhenItsComponentIsDestroyed) {
  // The well-behaved installer clears the slot from OnDestroy.
  auto& first = provider(*engine, 2, 0);
  EXPECT_TRUE(hasAxisProvider());
  EXPECT_FLOAT_EQ(readAxis("Mouse X"), 2);
  engine->destroy(first.gameObject());
  engine->frame(0.02f);
  EXPECT_FALSE(hasAxisProvider());
  EXPECT_FLOAT_EQ(readAxis("Mouse X"), 0);

  // An installer that forgets: the slot still never calls into it once it is gone.
  auto& forgetful = provider(*engine, 3, 0);
  forgetful.clearOnDestroy = false;
  engine->destroy(forgetful);
  engine->frame(0.02f);
  g_providerCalls = 0;
  EXPECT_FLOAT_EQ(readAxis("Mouse X"), 0);
  EXPECT_EQ(g_providerCalls, 0);
  EXPECT_FALSE(hasAxisProvider());

  // The last installer owns the slot; an earlier one going away does not clear it.
  auto& older = provider(*engine, 4, 0);
  auto& newer = provider(*engine, 5, 0);
  engine->destroy(older.gameObject());
  engine->frame(0.02f);
  EXPECT_FLOAT_EQ(readAxis("Mouse X"), 5);
  clearAxisProvider(newer);
  EXPECT_FLOAT_EQ(readAxis("Mouse X"), 0);
}

TEST_F(CameraTest, EachPeerHasItsOwnProviderSlot) {
  auto other = makeEngine();  // now current
  provider(*other, 7, 0);
  engine->makeCurrent();
  EXPECT_FALSE(hasAxisProvider());
  provider(*engine, 1, 0);
  EXPECT_FLOAT_EQ(readAxis("Mouse X"), 1);
  other->makeCurrent();
  EXPECT_FLOAT_EQ(readAxis("Mouse X"), 7);
  // A peer that shuts down takes only its own provider with it.
  other.reset();
  engine->makeCurrent();
  EXPECT_FLOAT_EQ(readAxis("Mouse X"), 1);
}

}  // namespace
}  // namespace ka::camera
