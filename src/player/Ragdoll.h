// Knock-down family: the ragdoll switch-over of a character model (RagdollScript), a knock-back for
// any capsule-driven object (Impact) and the fist probe that marks a struck keyboard avatar (punchTest).
#pragma once

#include <vector>

#include "platform/anim/Animator.h"
#include "platform/core/Component.h"
#include "platform/physics/CharacterController.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Rigidbody.h"

namespace ka::player {

/// Bones of a character model as rigid bodies and colliders. Animated (bodies kinematic, bone
/// colliders off) until `hit` makes it limp for two seconds. Bots call `hit` directly; avatars reach
/// it through the listeners of their controller's ragdollEvent.
class RagdollScript : public Component {
public:
  /// Explosion impulse of `hit`: strength, radius and upward modifier around the model's origin.
  static constexpr float kHitStrength = 5;
  static constexpr float kHitRadius = 1;
  static constexpr float kHitUpwards = 1;
  static constexpr float kLimpSeconds = 2;

  Ref<anim::Animator> anim;
  /// Collected at start-up from this object and every active object below it.
  std::vector<Ref<Rigidbody>> ragdollBodies;
  std::vector<Ref<Collider>> ragdollColliders;
  bool check = false;

  RagdollScript() { setHooks(kHookLateUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  /// Puts the bones back in their rest pose at the end of the frame the ragdoll ended, after every
  /// routine of that frame: a stand-up on the same frame still reads where the body lay.
  void LateUpdate() override;
  /// A deactivation (a put-back) cuts the limp routine: the model stands up then, not never.
  void OnDisable() override;

  /// false: animated (bodies kinematic, bone colliders off); true: limp.
  void ToggleRagdoll(bool state);
  /// Limp for two seconds with a small burst; a second hit runs its own routine and the earlier
  /// one's end stands the model up early.
  void hit();
  /// Whether the last ToggleRagdoll switched the ragdoll on.
  bool ragdollOn() const { return m_on; }

private:
  Routine hitRoutine();
  struct Rest {
    Ref<GameObject> bone;
    Vec3 position;
    Quat rotation;
  };
  std::vector<Rest> m_rest;  ///< local poses of the bones, taken at start-up
  bool m_on = false;
  bool m_restorePending = false;
  int m_hits = 0;  ///< limp routines in flight
};

/// Knock-back velocity on a capsule, decaying to nothing in about half a second.
class Impact : public Component {
public:
  static constexpr float kMinImpact = 0.2f;
  static constexpr float kDecay = 5;
  static constexpr float kHandsForce = 10;

  float mass = 3;
  Vec3 impact{0};
  Ref<CharacterController> character;

  Impact() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void OnCollisionEnter(const Collision& c) override;

  void AddImpact(Vec3 dir, float force);
};

/// Knock-back added by a blow: `dir` made unit length with its vertical part made non-negative,
/// times force / mass. Shared by Impact and the avatar controller.
Vec3 knockBack(const Vec3& dir, float force, float mass);

/// Marks the keyboard avatar it strikes (the `punched` field of its PlayerController).
class punchTest : public Component {
public:
  punchTest() { setHooks(0); }
  void OnCollisionEnter(const Collision& c) override;
};

}  // namespace ka::player
