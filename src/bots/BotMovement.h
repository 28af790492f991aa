// The bot controller BOT_Movement: steering from route point to route point by its range sensor,
// the football chase, the falling-tile marker chase, team colour, obstacle contacts and the stun.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/anim/Animator.h"
#include "platform/core/Component.h"
#include "platform/physics/CharacterController.h"
#include "platform/physics/Rigidbody.h"
#include "platform/sensor/RangeSensor.h"

namespace ka::net {
class NetworkView;
}

namespace ka::player {
class NameTagBots;
class RagdollScript;
}  // namespace ka::player

namespace ka::bots {

/// A computer-controlled contestant. Runs on every peer's copy without an ownership test and draws
/// its own random numbers there. On a copy whose pose comes from the owner's state sync (a remote
/// copy), the sync wins: it places the copy at the start of every frame, and this component clears
/// the body's velocity before each physics step so that local pulls, hops and pads cannot pile up
/// speed that fights the snapshots. Contacts still run on remote copies (tiles break on each peer).
class BOT_Movement : public Component {
public:
  // Tuning fixed by the game rules.
  static constexpr float kMinSpeed = 4.2f;
  static constexpr float kMaxSpeed = 6.9f;
  static constexpr float kRunAnimSpeed = 7;    ///< "Speed" while running a route
  static constexpr float kMarkerSpeed = 5;     ///< walking speed of the marker chase
  static constexpr float kReachDistance = 1;   ///< a route point closer than this is retired
  static constexpr float kMarkerDistance = 5;  ///< the marker hops ahead when closer than this
  static constexpr float kKickDistance = 5;    ///< hop at the ball when closer than this
  static constexpr float kKickImpulse = 95;
  static constexpr float kJumpPadImpulse = 150;
  static constexpr float kPullFactor = 10;        ///< per-frame velocity change: 10 × gravity × dt
  static constexpr float kSlowFloorSpeed = 2.5f;  ///< on sauce and conveyor belts
  static constexpr float kStunSeconds = 1;

  // Design data and state, in the game's declaration order.
  Ref<player::NameTagBots> Tag;
  bool RedTeam = false;
  Ref<CharacterController> controller;
  Ref<anim::Animator> anim;
  Ref<player::RagdollScript> rgdoll;
  float speed = 0;
  float TempSpeed = 0;
  float TempSpeed1 = 0;
  float punchSpeed = 0;
  float jumpForce = 0;
  Vec3 velocity{0};
  /// Scales the extra pull. Near the ball the hop's impulse comes every frame, so the pull must outweigh
  /// it or the bot floats above the ball instead of pushing it: the football level's bot template
  /// (BotFootball, -25 against a mass of 60) stays on the pitch up to about 160 frames per second.
  float gravity = 0;
  bool isGrounded = false;
  Ref<RangeSensor> Rsensor;
  std::vector<Ref<GameObject>> FinPoints;
  std::int32_t fincount = 0;
  Ref<Rigidbody> rb;
  bool isFallingTile = false;
  Color myColor = Color::white();
  std::int32_t count = 0;  ///< counts marker hops; read by nothing

  BOT_Movement() { setHooks(kHookUpdate | kHookFixedUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  void OnDestroy() override;
  void OnCollisionEnter(const Collision& c) override;
  void OnCollisionStay(const Collision& c) override;
  void OnTriggerStay(Collider& other) override;

  /// The sensor's ignore list once started (one list under two names); an own empty list before.
  std::vector<Ref<GameObject>>& ignore() { return *m_ignore; }

  void Run_BOT(GameObject& target);
  /// The falling-tile chase. The marker that hops ahead along the route is this bot's own object,
  /// placed at the first reported point: moving the reported point itself would drag a route point
  /// that every bot shares.
  void Run_JumpBot(GameObject& target);
  /// This bot's marker, once a chase has begun.
  GameObject* marker() const { return m_marker.get(); }
  void Kick_BOT(GameObject& ball);
  void Idle_BOT(GameObject* target);
  void Look_BOT(GameObject& wall);
  void RedTeamRpc();
  void BlueTeamRpc();
  void Combat_BOT(GameObject& target);
  void Idle_BOT2();
  void JumpFunction();

  /// One second without speed; started by a punch. Overlapping stuns each free the bot at their end.
  Routine stun();

  /// Whether this copy is placed by the state sync from another peer.
  bool remoteCopy() const;

private:
  void setNameTagColor(const Color& c);
  void setFloat(std::string_view name, float v);
  void setBool(std::string_view name, bool v);
  /// Forward axis pointed at `p`, world up as the hint: the bot tilts towards higher or lower points.
  void face(const Vec3& p);
  void stepForward(float metresPerSecond);

  Ref<GameObject> m_marker;      ///< made by the first marker chase; nothing else sees it
  Ref<net::NetworkView> m_view;  ///< found at start; null for a bot made without a network identity
  std::vector<Ref<GameObject>> m_ownIgnore;
  std::vector<Ref<GameObject>>* m_ignore = &m_ownIgnore;
};

/// The tint a toucher leaves on a falling tile: each channel of both colours to 0..255 (rounded),
/// a + (b - a) × 0.5 with the fraction of the result dropped, back to 0..1.
Color tileTint(const Color& tile, const Color& toucher);

/// Registers BOT_Movement with its remote calls and routines; safe to call more than once.
void registerTypes();

}  // namespace ka::bots
