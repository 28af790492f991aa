// The touch avatar controller: camera-relative running with a smoothed turn, jumping and gravity on
// the character capsule, the conveyor push, the punch button, and the avatar's remote calls.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/anim/Animator.h"
#include "platform/camera/Camera.h"
#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/physics/CharacterController.h"
#include "platform/physics/Collider.h"

namespace ka::net {
class NetworkView;
}

namespace ka::player {

class NameTag;

/// On the avatar template. Only the copy the local client owns reads input, moves and handles contacts;
/// copies owned by others follow their owner through the state sync and only answer remote calls.
/// A put-back (the object deactivated and activated again) cuts the running routines; the controller
/// then restores what they would have restored, so the avatar comes back whole.
class PlayerControllerMobile : public Component {
public:
  /// Length of the downward ground probe from `foot`.
  static constexpr float kGroundProbe = 0.4f;
  /// Vertical velocity held while grounded, so the capsule stays pressed to slopes and steps.
  static constexpr float kGroundedFall = -8;
  static constexpr float kMinStick = 0.1f;
  static constexpr float kCamDelay = 9.8f;
  static constexpr float kPunchSeconds = 1;
  static constexpr float kRagdollSeconds = 2;
  /// Speed after standing up from a ragdoll (ordinary ground).
  static constexpr float kNormalSpeed = 7;
  static constexpr float kMinImpact = 0.2f;
  // Contacts: running speeds and jump strengths by floor.
  static constexpr float kSauceSpeed = 3;
  static constexpr float kSlideSpeed = 20;
  static constexpr float kSlowSpeed = 1;
  static constexpr float kSauceRunPlayback = 1.3f;
  static constexpr float kNormalJump = 15;
  static constexpr float kBounceJumpMin = 30;
  static constexpr float kBounceJumpMax = 35;
  /// A can or bucket ball throws the avatar this far towards world -z.
  static constexpr float kCanThrowBack = 5;

  Ref<NameTag> Tag;
  bool RedTeam = false;
  Ref<GameObject> foot;
  Ref<CharacterController> controller;
  Ref<anim::Animator> anim;
  float speed = 7;
  Ref<GameObject> Cam;
  Ref<GameObject> camRef;
  Ref<camera::FreeLookRig> freeLookRig;
  float SmoothTurnValue = 0.1f;
  float jumpForce = 15;
  float turnSmoothVelocity = 0;
  float pushPower = 2;
  float punchForce = 10;
  Vec3 conveyrPush{0};
  Vec3 velocity{0};
  float gravity = -9.81f;
  float horizontal = 0;
  float vertical = 0;
  Vec3 dir{0};
  Vec3 moveDir{0};
  bool isGrounded = false;
  Vec3 impact{0};
  float mass = 3;
  Ref<GameObject> Hips;
  Ref<GameObject> punchLeft;
  Ref<GameObject> punchRight;
  Ref<GameObject> RightLeg;
  Event ragdollEvent;
  bool isRagdoll = false;
  float shakeDuration = 0;
  Vec3 originalTilePosition{0};
  bool isFallingTile = false;
  Ref<GameObject> hitTile;
  Ref<GameObject> hitStone;
  std::vector<Ref<GameObject>> Hats;
  bool onConveyrBelt = false;
  Color myColor = Color::white();

  PlayerControllerMobile() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnControllerColliderHit(const ControllerColliderHit& hit) override;

  void moveFunction();
  void JumpFunction();
  void conveyrBeltFunc();
  Routine camEnable();

  // Remote calls and routines of the punch, stun and ragdoll family.
  void punchEnum();
  Routine punchRoutine();
  Routine Stun();
  Routine Stun2();
  void OnRagdollRPC();
  Routine FollowRagdoll();
  void AddImpact(Vec3 dir, float force);

  // Receivers of the obstacle contacts' calls.
  void FallingTileRPC();
  void SteppingStoneRPC();

  // Team colours of the two-team round.
  void RedTeamRpc();
  void BlueTeamRpc();

  /// The local client controls this copy (always true without a network identity).
  bool isMine() const;
  /// Sends a remote call to every copy, this one at once; offline it just runs here.
  void sendAll(std::string_view method);

private:
  net::NetworkView* view() const;
  void moveCapsule(const Vec3& delta);
  void ballContact(const ControllerColliderHit& hit);
  void tileContact(GameObject& tile);
  /// What the routines cut by a deactivation would have put back at their end.
  void restoreCutRoutines();
  Routine camShow(float seconds);

  // Routines in flight, so a deactivation knows what it cut.
  int m_punches = 0;
  int m_ragdolls = 0;
  bool m_ragdollBlockedStick = false;
  double m_camDueAt = -1;      ///< game time the camera shows; < 0 once shown or never due
  Ref<GameObject> m_rowPiece;  ///< last object looked up among the tile rows
  /// Frame of the last touch of a "Ground" floor: standing on it touches it on every move, and its
  /// line is logged once per landing, not on every frame.
  std::uint64_t m_groundFrame = 0;
};

}  // namespace ka::player
