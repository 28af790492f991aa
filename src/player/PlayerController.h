// The keyboard-and-mouse avatar controller: the touch controller's running, jumping and contacts on
// the engine's own keys, with a knock-back that moves the capsule and a stand-up that finds the floor.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "obstacles/TileManager.h"
#include "platform/anim/Animator.h"
#include "platform/camera/Camera.h"
#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Value.h"
#include "platform/physics/CharacterController.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Rigidbody.h"

namespace ka::net {
class NetworkView;
}

namespace ka::player {

class NameTag;

/// On the desktop avatar template. Without a room every copy on this peer follows the keyboard and
/// handles its contacts; in a room only the copy the local client owns does, the others follow their
/// owner through the state sync and answer remote calls.
class PlayerController : public Component {
public:
  /// Ground probe from the avatar's own position.
  static constexpr float kGroundProbe = 0.6f;
  static constexpr float kProbeLift = 0.1f;
  static constexpr float kGroundedFall = -5;
  static constexpr float kMinStick = 0.1f;
  static constexpr float kPunchSeconds = 1;
  static constexpr float kRagdollSeconds = 2;
  static constexpr float kNormalSpeed = 7;
  static constexpr float kSauceSpeed = 3;
  static constexpr float kSauceRunPlayback = 1.3f;
  static constexpr float kNormalJump = 15;
  static constexpr float kBounceJumpMin = 30;
  static constexpr float kBounceJumpMax = 35;
  static constexpr float kMinImpact = 0.2f;
  /// Fraction per second by which the knock-back settles towards the vertical velocity.
  static constexpr float kImpactSettle = 2;
  /// The stand-up ray: from just above the hips, this far down.
  static constexpr float kStandRayLift = 0.01f;
  static constexpr float kStandRayLength = 20;
  /// A touched falling tile leaves this peer after this long.
  static constexpr float kTileLifetime = 1;

  static inline ClassWide<Ref<PlayerController>> instance{};
  std::map<std::string, Value> playerProperties;
  Ref<NameTag> Tag;
  Ref<GameObject> Cam;
  Ref<GameObject> camRef;
  Ref<camera::FreeLookRig> freeLookRig;
  Ref<CharacterController> controller;
  Ref<anim::Animator> anim;
  float speed = 7;
  std::int32_t playerScore = 0;
  float SmoothTurnValue = 0.1f;
  float jumpForce = 15;
  float turnSmoothVelocity = 0;
  float pushPower = 2;
  Vec3 conveyrPush{0};
  Vec3 velocity{0};
  Vec3 punchedVel{0};
  float gravity = -9.81f;
  float horizontal = 0;
  float vertical = 0;
  Vec3 dir{0};
  Vec3 moveDir{0};
  bool isGrounded = false;
  // The falling-tile manager's row flags. They live with the tiles, so the obstacles never depend
  // on the player; these are the same values under this class's name.
  static inline ClassWide<bool>& isTouchingRow_1 = obstacles::TileManager::isTouchingRow_1;
  static inline ClassWide<bool>& isTouchingRow_2 = obstacles::TileManager::isTouchingRow_2;
  static inline ClassWide<bool>& isTouchingRow_3 = obstacles::TileManager::isTouchingRow_3;
  static inline ClassWide<bool>& isTouchingRow_4 = obstacles::TileManager::isTouchingRow_4;
  static inline ClassWide<bool>& isTouchingRow_5 = obstacles::TileManager::isTouchingRow_5;
  static inline ClassWide<bool>& isTouchingRow_6 = obstacles::TileManager::isTouchingRow_6;
  static inline ClassWide<bool>& isTouchingRow_7 = obstacles::TileManager::isTouchingRow_7;
  Vec3 impact{0};
  float mass = 3;
  bool onSlide = false;
  Ref<GameObject> Hips;
  Ref<GameObject> punchLeft;
  Ref<GameObject> punchRight;
  Event ragdollEvent;
  Event TimerEvent;
  bool isRagdoll = false;
  std::vector<Ref<Rigidbody>> ragdollBodies;
  std::vector<Ref<Collider>> ragdollColliders;
  Vec3 originalTilePosition{0};
  float shakeDuration = 0;
  bool isFallingTile = false;
  Ref<GameObject> hitTile;
  Ref<GameObject> hitStone;
  bool onConveyrBelt = false;
  Color myColor = Color::white();
  bool punched = false;
  float punchForce = 10;
  bool RedTeam = false;

  PlayerController() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void OnDisable() override;
  void OnControllerColliderHit(const ControllerColliderHit& hit) override;

  void moveFunction();
  void JumpFunction();
  void conveyrBeltFunc();

  void punchEnum();
  Routine punchRoutine();
  void OnRagdollRPC();
  Routine FollowRagdoll();
  void AddImpact(Vec3 dir, float force);
  void FallingTileRPC();
  void SteppingStoneRPC();
  /// Adds one to the local player's "Kills" (absent counts as 0); nothing outside a room.
  void setScore();

  /// Whether this copy reads the keyboard and handles contacts: every copy without a room, the
  /// owned one in a room.
  bool drives() const;
  void sendAll(std::string_view method);

private:
  void moveCapsule(const Vec3& delta);
  void standUp();
  void tileContact(GameObject& tile);

  int m_punches = 0;   ///< punch routines in flight
  int m_ragdolls = 0;  ///< ragdoll routines in flight
};

}  // namespace ka::player
