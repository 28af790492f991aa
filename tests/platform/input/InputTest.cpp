// The touch-input layer on a real engine: stick from data, per-axis blocking, key edges from
// on-screen buttons, touch movement and pointer axes.
#include <gtest/gtest.h>

#include <memory>

#include "platform/core/Engine.h"
#include "platform/input/Input.h"
#include "support/TempAssets.h"

namespace ka::input {
namespace {

// Drives the input system with scripted fingers, mouse and keys, and reads back the axes, keys and
// touches that game code would see. A test changes the scripted source, runs an engine frame and
// then reads. What it set stays in force until changed, so a further frame with no change is how
// key edges and per-frame movement are checked. The stick and buttons come from scene 0 and feed
// the same axes and keys as the scripted keyboard.
class InputTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Must come before the scene loads, since the scene names OnScreenStick and OnScreenButton as
    // component types.
    registerTypes();
    assets.buildList(1);
    assets.scene(0, R"([
      {"name":"CTF","children":[
        {"name":"Stick","components":[{"type":"OnScreenStick","fields":{"center":[100,100,0],"movementRange":50,"grabRadius":80}}]},
        {"name":"Jump","components":[{"type":"OnScreenButton","fields":{"keyCode":32,"center":[1100,100,0],"radius":60}}]},
        {"name":"Punch","components":[{"type":"OnScreenButton","fields":{"keyCode":113}}]}
      ]}
    ])");
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    engine = std::make_unique<Engine>(cfg);
    ASSERT_TRUE(engine->loadProjectSettings());
    input = &InputSystem::install(*engine);
    src = input->scripted();
    ASSERT_TRUE(engine->loadSceneNow(0));
  }
  void frame() { engine->frame(0.02f); }
  // Dereferences without a check, so call it only while the stick is active: find gives nothing
  // for a hidden object.
  OnScreenStick& stick() { return *engine->find("CTF/Stick")->getComponent<OnScreenStick>(); }

  test::TempAssets assets;
  std::unique_ptr<Engine> engine;
  // Plain pointers: the fixture deletes neither the input system nor its source.
  InputSystem* input = nullptr;
  ScriptedSource* src = nullptr;
};

TEST_F(InputTest, FingerDragDrivesTheStickAndBlockedAxesReadZero) {
  EXPECT_EQ(current(), input);
  // The finger lands on the stick's centre, and the frame lets the stick take it before the drag
  // starts.
  src->putTouch(7, {100, 100});
  frame();
  // The offset from the centre is (25, -40); divided by the movementRange of 50 it gives (0.5,
  // -0.8).
  src->putTouch(7, {125, 60});  // half right, 0.8 down
  frame();
  EXPECT_FLOAT_EQ(input->axisRaw("Horizontal"), 0.5f);
  EXPECT_FLOAT_EQ(input->axisRaw("Vertical"), -0.8f);

  struct Case {
    bool h, v;
    float x, y;
  };
  // The finger stays put throughout, so the last case shows that unblocking brings the old values
  // back without a new drag.
  for (const Case& c : {Case{true, false, 0, -0.8f}, Case{false, true, 0.5f, 0}, Case{true, true, 0, 0},
                        Case{false, false, 0.5f, -0.8f}}) {
    stick().BlockAxis(c.h, c.v);
    frame();
    EXPECT_FLOAT_EQ(input->axisRaw("Horizontal"), c.x) << c.h << c.v;
    EXPECT_FLOAT_EQ(input->axisRaw("Vertical"), c.y) << c.h << c.v;
  }

  // Beyond the rim the stick stays at full deflection in the finger's direction.
  src->putTouch(7, {100, 300});
  // The finger is 200 units above the centre, past the grabRadius of 80 as well, yet it keeps the
  // stick: that radius matters when a finger lands.
  frame();
  EXPECT_FLOAT_EQ(input->axisRaw("Vertical"), 1);
  src->liftTouch(7);
  frame();
  EXPECT_EQ(input->axisRaw("Vertical"), 0) << "the stick recentres when the finger lifts";
}

TEST_F(InputTest, FingerOutsideTheStickDoesNotTakeItAndKeyboardFillsIn) {
  // About 583 units from the stick's centre, far outside the grabRadius of 80.
  src->putTouch(1, {600, 400});
  src->setAxis("Horizontal", -1);
  frame();
  src->putTouch(1, {650, 400});
  frame();
  EXPECT_EQ(stick().rawValue(), Vec2(0, 0));
  EXPECT_EQ(input->axisRaw("Horizontal"), -1) << "a resting stick leaves the keyboard axis";
  stick().BlockBoth();
  frame();
  EXPECT_EQ(input->axisRaw("Horizontal"), 0) << "a blocked axis stops keyboard movement too";
  // Both axes are still blocked here, so the -1 below shows that a hidden stick's block no longer
  // counts.
  engine->find("CTF")->setActive(false);
  frame();
  EXPECT_EQ(input->axisRaw("Horizontal"), -1) << "hidden controls: keyboard axes";
}

TEST_F(InputTest, ScriptedStickOverridesFingers) {
  // Each axis is limited to 1 on its own: y drops from 2 to 1 while x keeps its 0.3, with no
  // scaling of the whole vector.
  src->setStick({0.3f, 2});
  frame();
  EXPECT_FLOAT_EQ(input->axisRaw("Horizontal"), 0.3f);
  EXPECT_FLOAT_EQ(input->axisRaw("Vertical"), 1);
  src->releaseStick();
  frame();
  EXPECT_EQ(input->axisRaw("Horizontal"), 0);
}

TEST_F(InputTest, KeyWentDownOnlyOnTheFirstFrameFromEverySource) {
  auto* punch = engine->find("CTF/Punch")->getComponent<OnScreenButton>();
  // Calls the button directly, because the scene gives Punch no center or radius.
  punch->PointerDown();
  src->holdKey(kKeyBack);
  frame();
  EXPECT_TRUE(input->keyDown(kKeyPunch));
  EXPECT_TRUE(input->keyDown(kKeyBack));
  frame();
  EXPECT_TRUE(input->keyHeld(kKeyPunch));
  EXPECT_FALSE(input->keyDown(kKeyPunch));
  EXPECT_FALSE(input->keyDown(kKeyBack));
  punch->PointerUp();
  frame();
  EXPECT_FALSE(input->keyHeld(kKeyPunch));
  EXPECT_TRUE(input->keyUp(kKeyPunch));

  // A finger on the jump button holds key 32 for as long as it stays there.
  src->putTouch(2, {1090, 120});
  frame();
  EXPECT_TRUE(input->keyDown(kKeyJump));
  src->putTouch(2, {1300, 500});
  frame();
  EXPECT_FALSE(input->keyHeld(kKeyJump));

  // Hiding a held button releases its key.
  punch->PointerDown();
  frame();
  // No PointerUp comes, so hiding alone has to let go of the key.
  engine->find("CTF/Punch")->setActive(false);
  frame();
  EXPECT_FALSE(input->keyHeld(kKeyPunch));
}

TEST_F(InputTest, TouchesReportPerFrameMovementAndPhases) {
  src->putTouch(3, {10, 10});
  frame();
  ASSERT_EQ(input->touchCount(), 1u);
  EXPECT_EQ(input->touch(0).phase, TouchPhase::Began);
  EXPECT_EQ(input->touch(0).deltaPosition, Vec2(0, 0));
  EXPECT_TRUE(input->mouseButtonHeld(0)) << "a finger is the primary pointer";
  src->putTouch(3, {30, 5});
  frame();
  EXPECT_EQ(input->touch(0).deltaPosition, Vec2(20, -5));
  EXPECT_EQ(input->touch(0).phase, TouchPhase::Moved);
  frame();
  EXPECT_EQ(input->touch(0).deltaPosition, Vec2(0, 0)) << "movement is per frame, not accumulated";
  EXPECT_EQ(input->touch(0).phase, TouchPhase::Stationary);
  src->liftTouch(3);
  // A lifted finger stays listed for one frame as Ended, which gives readers a chance to see it,
  // and is gone on the next.
  frame();
  ASSERT_EQ(input->touchCount(), 1u);
  EXPECT_EQ(input->touch(0).phase, TouchPhase::Ended);
  frame();
  EXPECT_EQ(input->touchCount(), 0u);
}

TEST_F(InputTest, PointerAxesAreFrameMovementTimesATenth) {
  src->moveMouse({500, 300});
  frame();
  EXPECT_EQ(input->axisRaw("Mouse X"), 0) << "no movement on the first frame";
  // The pointer moves by (20, -10), which a tenth turns into (2, -1).
  src->moveMouse({520, 290});
  src->holdMouseButton(0, true);
  frame();
  EXPECT_FLOAT_EQ(input->axisRaw("Mouse X"), 2);
  EXPECT_FLOAT_EQ(input->axisRaw("Mouse Y"), -1);
  EXPECT_TRUE(input->mouseButtonHeld(0));
  frame();
  EXPECT_EQ(input->axisRaw("Mouse X"), 0);
  // Mouse button 0 is still held at this point, yet Fire1 reads 0.
  EXPECT_EQ(input->axisRaw("Fire1"), 0);
}

}  // namespace
}  // namespace ka::input
