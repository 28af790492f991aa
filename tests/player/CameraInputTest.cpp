// Dragging turns the menu's preview model: yaw without limit, pitch held within its range, nothing
// while the pointer is up; a finger drags it like the mouse does. The avatar's orbit axes without a
// finger.
#include <gtest/gtest.h>

#include "platform/camera/Camera.h"
#include "platform/core/Math.h"
#include "platform/input/Input.h"
#include "player/CamTouch1.h"
#include "player/CharRotater.h"
#include "support/GameFixture.h"

namespace ka::player {
namespace {

class CameraInputTest : public test::GameFixture {
protected:
  void SetUp() override {
    openBlank(test::kInput);
    GameObject& stand = object("Stand", {0, 0, 0});
    stand.setRotation(math::euler(0, 90, 0));
    model = &object("Model", {0, 0, 0}, &stand).addComponent<CharRotater>();
    keys().moveMouse(pointer);
    frame();
  }
  input::ScriptedSource& keys() { return peer().keys(); }
  /// One frame of 1/60 s in which the pointer moves by `px` pixels.
  void drag(Vec2 px, bool finger = false) {
    pointer += px;
    if (finger) keys().putTouch(1, pointer);
    else keys().moveMouse(pointer);
    frame();
  }
  CharRotater* model = nullptr;
  Vec2 pointer{400, 300};
};

TEST_F(CameraInputTest, DragTurnsYawFreelyAndHoldsPitchWithinItsRange) {
  keys().holdMouseButton(0, true);
  frame();
  for (int i = 0; i < 30; ++i) drag({60, 100});  // 10 units of Mouse Y a frame: far past the limit
  // 6 units of Mouse X × 100 °/s × 1/60 s = 10° a frame, 300° in all: no limit on the yaw.
  EXPECT_NEAR(model->rotationX, 300, 1e-2);
  EXPECT_FLOAT_EQ(model->rotationY, 45);
  const Quat expected = math::euler(-45, 300, 0);
  EXPECT_NEAR(std::abs(glm::dot(model->gameObject().localRotation(), expected)), 1, 1e-5)
      << "pitch shows as -45 about x, relative to the parent";

  keys().holdMouseButton(0, false);
  const Quat before = model->gameObject().localRotation();
  drag({-200, -200});
  EXPECT_FLOAT_EQ(model->rotationX, 300.0f) << "pointer up: nothing changes";
  EXPECT_EQ(model->gameObject().localRotation(), before);

  keys().holdMouseButton(0, true);
  for (int i = 0; i < 30; ++i) drag({0, -100});
  EXPECT_FLOAT_EQ(model->rotationY, -45);
}

TEST_F(CameraInputTest, AFingerDragTurnsTheModelLikeTheMouse) {
  keys().putTouch(1, pointer);
  frame();
  drag({30, 0}, true);  // 3 units × 100 × 1/60
  EXPECT_NEAR(model->rotationX, 5, 1e-3);
  keys().liftTouch(1);
  frame();
  drag({30, 0});  // mouse moves with no button and no finger
  EXPECT_NEAR(model->rotationX, 5, 1e-3);
}

TEST_F(CameraInputTest, WithoutAFingerTheOrbitAxesAreThePointersMovement) {
  auto& cam = object("Avatar", {0, 0, 0}).addComponent<CamTouch1>();
  frame();
  ASSERT_TRUE(camera::hasAxisProvider());
  drag({-40, 10});  // no button: a desktop mouse moving over the window
  EXPECT_FLOAT_EQ(camera::readAxis("Mouse X"), -4);
  EXPECT_FLOAT_EQ(camera::readAxis("Mouse Y"), 1);
  engine->destroy(cam.gameObject());
  frame();
  EXPECT_FALSE(camera::hasAxisProvider()) << "a destroyed avatar is never asked";
  EXPECT_EQ(camera::readAxis("Mouse X"), 0);
}

}  // namespace
}  // namespace ka::player
