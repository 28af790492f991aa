// Small keyboard controllers that move a rigid body, for trying floors and tile rows in test scenes.
#pragma once

#include "platform/anim/Animator.h"
#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Math.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Rigidbody.h"

namespace ka {
class CharacterController;
}

namespace ka::player {

/// Runs the body forwards along the camera-relative input at `speed`, turning it smoothly towards it.
class PlayerRigidBody : public Component {
public:
  Ref<Rigidbody> rb;
  Ref<anim::Animator> anim;
  float speed = 5;
  Ref<GameObject> Cam;
  float SmoothTurnValue = 5;
  float jumpForce = 0;
  float turnSmoothVelocity = 0;
  Vec3 velocity{0};
  float gravity = -9.81f;
  float horizontal = 0;
  float vertical = 0;
  Vec3 dir{0};
  Vec3 moveDir{0};
  bool isGrounded = false;
  bool moveHor = false;
  bool moveVer = false;
  Vec3 mov{0};

  PlayerRigidBody() { setHooks(kHookFixedUpdate); }
  void fields(Fields& f) override;
  void FixedUpdate() override;
};

/// Sets the body's velocity from the input scaled by the camera-to-body offset on each axis.
class PlayerTest : public Component {
public:
  float movespeed = 1;
  Ref<Rigidbody> rb;
  float moveX = 0;
  float moveZ = 0;
  bool isTouching = false;
  float jumpPower = 0;
  Ref<GameObject> cam;
  Vec3 moveVector{0};

  PlayerTest() { setHooks(kHookUpdate | kHookFixedUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void FixedUpdate() override;
};

/// Moves the body in its own frame at `movSpeed` whatever the diagonal, jumps on Space, and raises
/// a flag and `TimerEvent` when it lands on a numbered tile row.
class PlayMov : public Component {
public:
  static constexpr int kRows = 5;

  float inputX = 0;
  float inputZ = 0;
  float movSpeed = 5;
  float jumpSpeed = 5;
  float jump = 0;
  Ref<CharacterController> mov;
  Ref<Rigidbody> rb;
  bool isJump = false;
  static inline ClassWide<bool> isTouchingRow_1{false};
  static inline ClassWide<bool> isTouchingRow_2{false};
  static inline ClassWide<bool> isTouchingRow_3{false};
  static inline ClassWide<bool> isTouchingRow_4{false};
  static inline ClassWide<bool> isTouchingRow_5{false};
  Event TimerEvent;

  PlayMov() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void OnCollisionEnter(const Collision& c) override;

  /// Flag of row 1..5.
  static bool& isTouchingRow(int row);
};

}  // namespace ka::player
