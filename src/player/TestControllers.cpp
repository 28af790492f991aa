/*
 * Turns keyboard axes into rigid body motion in three different ways. One controller turns the
 * body towards a camera-relative heading and drives it forwards in the physics step. Another
 * computes a movement vector each frame and applies it as velocity in the physics step. The last
 * shifts the body's position every frame, adds a jump impulse, and reports contacts with tagged
 * tile rows through flags shared by all its instances and an event.
 */
#include "player/TestControllers.h"

#include <algorithm>
#include <array>

#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/input/Input.h"
#include "platform/physics/CharacterController.h"
#include "player/AvatarCommon.h"
#include "registry/Registry.h"

namespace ka::player {

namespace {

// The input layer's keyboard axes are already digital, so its raw axes serve for the smoothed ones.
float axis(std::string_view name) {
  // Without an input system the axes read as zero, as if no key were held.
  input::InputSystem* in = input::current();
  return in ? in->axisRaw(name) : 0;
}

}  // namespace

// ---- PlayerRigidBody ----

void PlayerRigidBody::fields(Fields& f) {
  f("rb", rb);
  f("anim", anim);
  f("speed", speed);
  f("Cam", Cam);
  f("SmoothTurnValue", SmoothTurnValue);
  f("jumpForce", jumpForce);
  f("turnSmoothVelocity", turnSmoothVelocity);
  f("velocity", velocity);
  f("gravity", gravity);
  f("horizontal", horizontal);
  f("vertical", vertical);
  f("dir", dir);
  f("moveDir", moveDir);
  f("isGrounded", isGrounded);
  f("moveHor", moveHor);
  f("moveVer", moveVer);
  f("mov", mov);
}

void PlayerRigidBody::FixedUpdate() {
  horizontal = axis(registry::input::Horizontal);
  vertical = axis(registry::input::Vertical);
  const float h = axis(registry::input::Horizontal);
  const float v = axis(registry::input::Vertical);
  Vec3 along{0};
  if (Cam) along = Cam->right() * h + Cam->forward() * v;
  // Dropping the height keeps the heading level when the camera is pitched.
  const Vec3 flat{along.x, 0, along.z};
  log::info(avatar::vecText(flat));
  if (h == 0 && v == 0) return;
  if (!rb) return;
  // A camera looking straight down gives no heading to turn to; the body then keeps its own.
  if (math::length(flat) > 1e-6f) {
    // With the default 5 and a step of 0.02 s, t is 0.1, so each step closes a tenth of the
    // remaining turn. The cap at 1 prevents overshooting on large values.
    const float t = std::min(SmoothTurnValue * time().fixedDeltaTime, 1.0f);
    gameObject().setRotation(math::slerp(gameObject().rotation(), math::lookRotation(math::normalized(flat)), t));
  }
  // Uses the heading after this step's turn, so the body runs in a curve towards the input instead
  // of sliding sideways.
  rb->setVelocity(gameObject().forward() * speed);
}

// ---- PlayerTest ----

void PlayerTest::fields(Fields& f) {
  f("movespeed", movespeed);
  f("moveX", moveX);
  f("moveZ", moveZ);
  f("isTouching", isTouching);
  f("jumpPower", jumpPower);
  f("cam", cam);
  f("moveVector", moveVector);
}

void PlayerTest::Start() { rb = refTo(gameObject().getComponent<Rigidbody>()); }

void PlayerTest::Update() {
  moveX = axis(registry::input::Horizontal);
  moveZ = axis(registry::input::Vertical);
  const Vec3 own = gameObject().position();
  const Vec3 from = cam ? cam->position() : own;
  // With the body at (4, 0, 6), the camera at (1, 5, 2) and both axes at 1, the vector is (3, 0,
  // 4). Without a camera both offsets are zero, so the body gets no movement.
  moveVector = Vec3{moveX * (own.x - from.x), 0, moveZ * (own.z - from.z)};
}

void PlayerTest::FixedUpdate() {
  if (rb) rb->setVelocity(moveVector * movespeed);
}

// ---- PlayMov ----

void PlayMov::fields(Fields& f) {
  f("inputX", inputX);
  f("inputZ", inputZ);
  f("movSpeed", movSpeed);
  f("jumpSpeed", jumpSpeed);
  f("jump", jump);
  f("isJump", isJump);
  f("TimerEvent", TimerEvent);
}

void PlayMov::Start() { rb = refTo(gameObject().getComponent<Rigidbody>()); }

void PlayMov::Update() {
  input::InputSystem* in = input::current();
  inputX = in ? in->axisRaw(registry::input::Horizontal) : 0;
  inputZ = in ? in->axisRaw(registry::input::Vertical) : 0;
  if (!rb) return;
  // Unit length: a diagonal is no faster than a straight run.
  const Vec3 d = math::normalized(gameObject().right() * inputX + gameObject().forward() * inputZ);
  // From the body, not the object: on frames without a physics step the object has not caught up.
  rb->movePosition(rb->position() + d * movSpeed * time().deltaTime);
  // As an impulse, the jump changes the vertical speed by jumpSpeed divided by the body's mass.
  if (in && in->keyDown(registry::input::kJumpKey)) rb->addForce(Vec3{0, jumpSpeed, 0}, ForceMode::Impulse);
}

bool& PlayMov::isTouchingRow(int row) {
  static ClassWide<bool>* const flags[kRows] = {&isTouchingRow_1, &isTouchingRow_2, &isTouchingRow_3, &isTouchingRow_4,
                                                &isTouchingRow_5};
  // Rows outside 1 to 5 are clamped, so 0 gives the first flag and 9 the last. The reference is to
  // the class-wide value, so assigning through it is seen by every instance.
  return flags[std::clamp(row, 1, kRows) - 1]->get();
}

void PlayMov::OnCollisionEnter(const Collision& c) {
  if (!c.gameObject) return;
  static constexpr std::array<std::string_view, kRows> kRowTags = {registry::tag::Tiles1, registry::tag::Tiles2,
                                                                   registry::tag::Tiles3, registry::tag::Tiles4,
                                                                   registry::tag::Tiles5};
  for (int k = 1; k <= kRows; ++k) {
    if (!c.gameObject->compareTag(kRowTags[k - 1])) continue;
    log::info("HHHHHH");
    // Set before the event fires, so that listeners can already see which row was touched.
    isTouchingRow(k) = true;
    TimerEvent.invoke();
  }
}

}  // namespace ka::player
