/*
 * Runs the touch avatar: the owned copy reads the movement axes each frame, runs, jumps, drifts on
 * belts and publishes its score, while copies of other players answer remote calls. A capsule
 * contact is sorted by the tag of what was touched; it sets speed, jump force and belt push for
 * the following frames and may start effects, stuns or a ragdoll. The owner's camera rig is
 * detached and shown after a delay. Counters and a due time record which routines are still
 * waiting, so that disabling the object can finish them and enabling it can resume the camera's
 * wait.
 */
#include "player/PlayerControllerMobile.h"

#include <cmath>

#include "match/GameManager.h"
#include "match/SpecialEffects.h"
#include "match/WinPage.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/physics/Rigidbody.h"
#include "obstacles/Course.h"
#include "obstacles/Spawners.h"
#include "obstacles/TileManager.h"
#include "player/AvatarCommon.h"
#include "player/NameTag.h"
#include "player/Ragdoll.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"
#include "teams/FallBall.h"

namespace ka::player {

using match::SpecialEffects;
namespace param = registry::anim;
namespace rpc = registry::rpc;
namespace tag = registry::tag;

namespace {

// Null when either the match manager or its stick is gone, so callers test the result before
// blocking or freeing the axes.
input::OnScreenStick* levelStick() {
  auto& gm = match::GameManager::instance.get();
  if (!gm.alive() || !gm->moveStick.alive()) return nullptr;
  return gm->moveStick.get();
}

using avatar::effects;
using avatar::spawnEffect;

}  // namespace

// Where the contacts reach the course pieces: the pools, the belts, and the tile rows.
namespace {

// The caller passes only cans and bucket balls, so whatever is not a can belongs to the ball pool.
// Without its pool the roller stays where it is.
void recycleRoller(GameObject& roller) {
  if (roller.compareTag(tag::TinCan)) {
    if (auto* pool = obstacles::tinCanPool()) pool->AddEnemies(roller);
  } else if (auto* pool = obstacles::bucketBallPool()) {
    pool->AddEnemies(roller);
  }
}

/// The row (1..7) of a TileManager floor that holds `piece`, or 0.
int tileRow(Engine& e, const GameObject& piece) {
  // Compares by identity, not by tag or name. A piece of no row costs a walk through every floor,
  // which is why the contact handler asks only when the touched piece changes.
  for (auto* tm : e.findObjectsOfType<obstacles::TileManager>()) {
    for (int k = 1; k <= obstacles::TileManager::kRows; ++k) {
      for (const auto& t : tm->row(k)) {
        if (t.get() == &piece) return k;
      }
    }
  }
  return 0;
}

}  // namespace

void PlayerControllerMobile::fields(Fields& f) {
  f("Tag", Tag);
  f("RedTeam", RedTeam);
  f("foot", foot);
  f("controller", controller);
  f("anim", anim);
  f("speed", speed);
  f("Cam", Cam);
  f("camRef", camRef);
  f("freeLookRig", freeLookRig);
  f("SmoothTurnValue", SmoothTurnValue);
  f("jumpForce", jumpForce);
  f("turnSmoothVelocity", turnSmoothVelocity);
  f("pushPower", pushPower);
  f("punchForce", punchForce);
  f("conveyrPush", conveyrPush);
  f("velocity", velocity);
  f("gravity", gravity);
  f("horizontal", horizontal);
  f("vertical", vertical);
  f("dir", dir);
  f("moveDir", moveDir);
  f("isGrounded", isGrounded);
  f("impact", impact);
  f("mass", mass);
  f("Hips", Hips);
  f("punchLeft", punchLeft);
  f("punchRight", punchRight);
  f("RightLeg", RightLeg);
  f("ragdollEvent", ragdollEvent);
  f("isRagdoll", isRagdoll);
  f("shakeDuration", shakeDuration);
  f("originalTilePosition", originalTilePosition);
  f("isFallingTile", isFallingTile);
  f("hitTile", hitTile);
  f("hitStone", hitStone);
  f("Hats", Hats);
  f("onConveyrBelt", onConveyrBelt);
  f("myColor", myColor);
}

net::NetworkView* PlayerControllerMobile::view() const { return gameObject().getComponent<net::NetworkView>(); }

bool PlayerControllerMobile::isMine() const {
  net::NetworkView* v = view();
  // An avatar without a view has no other owner, so it counts as the local one.
  return !v || v->isMine();
}

void PlayerControllerMobile::sendAll(std::string_view method) { avatar::sendAll(*this, method); }

void PlayerControllerMobile::moveCapsule(const Vec3& delta) {
  if (controller) controller->move(delta);
}

// ---- start-up and frame ----

void PlayerControllerMobile::Start() {
  // Another player's copy must not show its camera over the local view; it hides both objects and
  // skips the rest of the start-up.
  if (!isMine()) {
    if (Cam) Cam->setActive(false);
    if (camRef) camRef->setActive(false);
    return;
  }
  // The rig places itself in world space, but while hidden it would turn with the body, and
  // steering reads its heading: detached, the body's turn never feeds back into the steering.
  if (camRef && camRef->parent()) camRef->setParent(nullptr, true);
  // The due time is kept beside the routine so that OnEnable can work out what is left of the
  // wait.
  m_camDueAt = time().time + kCamDelay;
  startRoutine("camEnable");
  if (engine().activeSceneIndex() == registry::scene::kFootball) {
    // The colour call goes to every copy of this avatar, while the team itself is joined once, by
    // the owner.
    sendAll(RedTeam ? rpc::RedTeamRpc.name : rpc::BlueTeamRpc.name);
    if (auto* n = net::networkOrNull()) {
      n->client().joinTeam(std::string(RedTeam ? registry::team::Red : registry::team::Blue));
    }
  }
  if (net::NetworkView* v = view()) match::WinPage::NameString = v->ownerNickname();
}

// Detaching in Start took the rig out of the avatar's hierarchy, so it would outlive the avatar. A
// rig that still has a parent is left to that parent.
void PlayerControllerMobile::OnDestroy() {
  // The detached rig belongs to this avatar.
  if (camRef.alive() && camRef->parent() == nullptr && isMine()) engine().destroy(*camRef);
}

Routine PlayerControllerMobile::camEnable() { return camShow(kCamDelay); }

Routine PlayerControllerMobile::camShow(float seconds) {
  co_await wait(seconds);
  // A negative due time marks the camera as shown, so a later OnEnable starts no second wait.
  m_camDueAt = -1;
  if (Cam) Cam->setActive(true);
  if (camRef) camRef->setActive(true);
}

// With the camera due at 10 s, enabling at 8 s waits 2 s more; enabling at 12 s gives -2, which
// the lower bound turns into no wait.
void PlayerControllerMobile::OnEnable() {
  // Back from a put-back before the camera came up: its routine was cut, so wait out the rest.
  if (m_camDueAt >= 0) startRoutine(camShow(static_cast<float>(std::max(0.0, m_camDueAt - time().time))));
}

void PlayerControllerMobile::OnDisable() {
  // Deactivating the object ends its routines (a component merely disabled keeps them).
  if (!gameObject().activeInHierarchy()) restoreCutRoutines();
}

// Does at once what the ends of the cut routines would have done. The counters tell which poses
// were still open, and zeroing them makes a second call harmless.
void PlayerControllerMobile::restoreCutRoutines() {
  if (m_punches > 0) {
    m_punches = 0;
    avatar::showFists(anim, punchLeft, punchRight, false);
  }
  if (m_ragdolls > 0) {
    m_ragdolls = 0;
    speed = kNormalSpeed;
    avatar::aimRig(freeLookRig, refTo(&gameObject()));
    // Other players' copies play ragdolls too, but only the owned one blocks the stick. The flag
    // keeps a copy that never blocked it from freeing it.
    if (m_ragdollBlockedStick) {
      m_ragdollBlockedStick = false;
      if (auto* stick = levelStick()) stick->BlockAxis(false, false);
    }
  }
}

void PlayerControllerMobile::Update() {
  if (!isMine()) {
    log::error("CONTROLLING THE OTHER GUY");
    return;
  }
  moveFunction();
  JumpFunction();
  std::int32_t score = 0;
  if (auto* n = net::networkOrNull()) {
    if (const net::Player* p = n->client().localPlayer()) score = registry::getScore(*p);
  }
  // Written every frame, with 0 when there is no local player, so the page does not keep an older
  // score.
  match::WinPage::ScoreVal = score;
}

void PlayerControllerMobile::moveFunction() {
  const float dt = time().deltaTime;
  input::InputSystem* in = input::current();
  horizontal = in ? in->axisRaw(registry::input::Horizontal) : 0;
  vertical = in ? in->axisRaw(registry::input::Vertical) : 0;
  // Unit length whatever the deflection: a light touch on the stick runs at full speed.
  dir = math::normalized(Vec3{horizontal, 0, vertical});

  // While the head-hit animation plays the avatar can neither run nor punch; the belt drift after
  // this block still applies.
  if (anim && anim->currentStateName() == param::HeadHit) {
    moveCapsule(Vec3{0});
    log::info("punched");
  } else {
    if (math::length(dir) >= kMinStick) {
      if (anim) anim->setFloat(param::Speed.name, speed);
      // Run along the target heading at once; only the body turns smoothly.
      moveDir = avatar::steer(gameObject(), dir, Cam, turnSmoothVelocity, SmoothTurnValue, dt);
      // The step scales with the frame: a speed of 5 over 0.02 s moves 0.1 units.
      moveCapsule(moveDir * speed * dt);
    } else {
      if (anim) anim->setFloat(param::Speed.name, 0);
      moveCapsule(Vec3{0});
    }
    // The call raises isPunching on this copy at once, so a held key neither repeats the sound nor
    // sends again until the pose ends.
    if (in && in->keyHeld(registry::input::kPunchKey) && anim && !anim->getBool(param::isPunching.name)) {
      if (auto fx = SpecialEffects::instance.get()) fx->PlayPunch();
      sendAll(rpc::punchEnum.name);
    }
  }
  conveyrBeltFunc();
}

void PlayerControllerMobile::conveyrBeltFunc() {
  if (onConveyrBelt) moveCapsule(conveyrPush * time().deltaTime);
}

void PlayerControllerMobile::JumpFunction() {
  const float dt = time().deltaTime;
  // The probe starts at the foot when one is set; the avatar's own position stands in for it
  // otherwise.
  const Vec3 origin = foot ? foot->position() : gameObject().position();
  isGrounded =
      physics::raycast(origin, Vec3{0, -1, 0}, kGroundProbe, physics::LayerMask::defaultRaycastLayers()).has_value();
  if (isGrounded) {
    // A fixed value replaces the speed gathered in the air, so stepping off a ledge starts the
    // next fall from it and not from the end of the last one.
    velocity.y = kGroundedFall;
    input::InputSystem* in = input::current();
    if (in && in->keyHeld(registry::input::kJumpKey)) {
      velocity.y = jumpForce;
      // This comes on top of the velocity move at the end of the method, so a jumping frame rises
      // twice: at a force of 15 and 0.02 s, 0.3 and another 0.3.
      moveCapsule(Vec3{0, jumpForce, 0} * dt);
      // One scene jumps without sound or effect; the jump itself is the same there.
      if (engine().activeSceneName() != registry::scene::kLightMapLevelsMain5) {
        if (auto fx = SpecialEffects::instance.get(); fx && fx.alive()) {
          fx->PlayJump();
          if (!fx->JumpEffect.empty())
            engine().instantiate(fx->JumpEffect.name, gameObject().position(), Quat{1, 0, 0, 0});
        }
      }
    }
    if (anim) anim->setBool(param::isJumping.name, false);
  } else {
    if (anim) anim->setBool(param::isJumping.name, true);
    // Gravity counts double: a value of -10 over 0.02 s takes 0.4 off the vertical velocity.
    velocity.y += 2 * gravity * dt;
  }
  moveCapsule(velocity * dt);
  if (math::length(impact) > kMinImpact) log::error("impact");
}

// ---- punch, stun, ragdoll ----

void PlayerControllerMobile::punchEnum() { startRoutine(punchRoutine()); }

Routine PlayerControllerMobile::punchRoutine() {
  ++m_punches;
  avatar::showFists(anim, punchLeft, punchRight, true);
  // Each copy times the pose itself, so no second remote call is needed to end it.
  co_await wait(kPunchSeconds);
  if (m_punches > 0) --m_punches;
  avatar::showFists(anim, punchLeft, punchRight, false);
}

Routine PlayerControllerMobile::Stun() {
  co_await wait(1);
  if (anim) anim->setBool(param::isJumping.name, false);
}

Routine PlayerControllerMobile::Stun2() {
  co_await wait(2);
  if (anim) anim->setBool(param::isJumping.name, false);
}

void PlayerControllerMobile::OnRagdollRPC() {
  ragdollEvent.invoke();
  startRoutine(FollowRagdoll());
}

Routine PlayerControllerMobile::FollowRagdoll() {
  avatar::aimRig(freeLookRig, Hips);
  speed = 0;
  ++m_ragdolls;
  // Ownership is read once, before the wait, so the same answer decides both the blocking and the
  // freeing of the stick.
  const bool mine = isMine();
  if (mine) {
    if (auto* stick = levelStick()) {
      stick->BlockAxis(true, true);
      m_ragdollBlockedStick = true;
    }
  }
  co_await wait(kRagdollSeconds);
  if (m_ragdolls > 0) --m_ragdolls;
  // When two ragdolls overlap, the first to end leaves the flag up, so a deactivation during the
  // second still frees the stick.
  if (m_ragdolls == 0) m_ragdollBlockedStick = false;
  // The avatar reappears one unit above the hips and falls the rest: hips at (4, 0.3, 2) put it at
  // (4, 1.3, 2).
  if (Hips) gameObject().setPosition(Hips->position() + Vec3{0, 1, 0});
  speed = kNormalSpeed;
  avatar::aimRig(freeLookRig, refTo(&gameObject()));
  if (mine) {
    if (auto* stick = levelStick()) stick->BlockAxis(false, false);
  }
}

void PlayerControllerMobile::AddImpact(Vec3 d, float force) { impact += knockBack(d, force, mass); }

// ---- obstacle contacts ----

void PlayerControllerMobile::OnControllerColliderHit(const ControllerColliderHit& hit) {
  // Contacts count only on the owner's copy; the others learn of shared results through the remote
  // calls sent below.
  if (!isMine() || !hit.gameObject) return;
  GameObject& other = *hit.gameObject;
  SpecialEffects* fx = effects();
  const Vec3 legAt = RightLeg ? RightLeg->position() : gameObject().position();

  if (other.compareTag(tag::Ground)) {
    const std::uint64_t frame = time().frameCount;
    // Standing on ground repeats the contact, so it is logged only after a gap: with the last one
    // in frame 100, frame 101 stays quiet and frame 102 logs.
    if (m_groundFrame == 0 || frame > m_groundFrame + 1) log::error("It is Ground");
    m_groundFrame = frame;
    // Ground arms the falling effect and the next FallingDown contact uses it up, so one fall
    // plays it once however many contacts follow.
    SpecialEffects::falling = true;
  }
  if (other.compareTag(tag::FallingDown) && SpecialEffects::falling) {
    if (fx) {
      fx->PlayFalling();
      spawnEffect(engine(), fx->FallingEffect, legAt);
    }
    SpecialEffects::falling = false;
  }
  const bool lollipop = other.compareTag(tag::Lollipop);
  const bool can = other.compareTag(tag::TinCan) || other.compareTag(tag::BucketBall);
  if (lollipop || can) {
    if (fx) {
      fx->PlayLollipop();
      spawnEffect(engine(), fx->LollipopEffect, gameObject().position());
    }
    log::info("collided with loli");
  }
  if (lollipop) {
    sendAll(rpc::OnRagdollRPC.name);
    SpecialEffects::Sause = false;
    startRoutine("Stun2");
  } else if (can) {
    // Cans and balls share the lollipop's sound but cause no ragdoll: the roller returns to its
    // pool and the avatar is stunned and shifted.
    recycleRoller(other);
    if (anim) anim->setTrigger(param::Punching.name);
    startRoutine("Stun");
    // The shift runs along the world's z axis, whichever way the avatar faces.
    gameObject().setPosition(gameObject().position() + Vec3{0, 0, -kCanThrowBack});
  }

  // Running speed: the floor touched last decides.
  if (other.compareTag(tag::Sauce)) {
    // The flag is lowered after the first contact, so wading on through sauce does not restart the
    // sound and effect on each move.
    if (SpecialEffects::Sause) {
      if (fx) {
        fx->PlaySause();
        spawnEffect(engine(), fx->SauseEffect, legAt);
      }
      SpecialEffects::Sause = false;
    }
    speed = kSauceSpeed;
    if (anim && anim->currentStateName() == "Running") anim->setSpeed(kSauceRunPlayback);
  } else if (other.compareTag(tag::Slide)) {
    speed = kSlideSpeed;
  } else if (other.compareTag(tag::Slow)) {
    speed = kSlowSpeed;
  } else {
    // A surface with none of these tags restores both the speed and the animation's playback rate.
    speed = kNormalSpeed;
    if (anim) anim->setSpeed(1);
  }

  // The bounce force is drawn again at each contact, so two jumps from the same pad can differ in
  // height.
  jumpForce = other.compareTag(tag::Bounce) ? engine().random().range(kBounceJumpMin, kBounceJumpMax) : kNormalJump;

  if (other.compareTag(tag::RollingPlat)) {
    onConveyrBelt = true;
    // Stored for conveyrBeltFunc, which applies it every frame until a touch of something else
    // clears the flag.
    conveyrPush = avatar::beltPush(other);
  } else {
    onConveyrBelt = false;
  }

  if (other.compareTag(tag::Punch)) {
    if (anim) anim->setTrigger(param::Punching.name);
    AddImpact(other.forward(), punchForce);
    if (fx) {
      fx->PlayPunch();
      spawnEffect(engine(), fx->PunchEffect, punchLeft ? punchLeft->position() : gameObject().position());
    }
  }

  if (other.compareTag(tag::Ball)) ballContact(hit);

  if (other.compareTag(tag::FallingTile)) {
    tileContact(other);
  } else {
    isFallingTile = false;
  }

  if (other.compareTag(tag::Stepping)) {
    // A stone leaves the course at once, so it is reported once.
    hitStone = refTo(&other);
    // The call carries no stone and runs on this copy at once, so hitStone has to be set before
    // it.
    sendAll(rpc::SteppingStoneRPC.name);
  }

  // A tile of a row floor drops its row on every peer; standing on it raises the row once.
  if (m_rowPiece.get() != &other) {
    m_rowPiece = refTo(&other);
    // Row 0 means the piece belongs to no row floor, and nothing is raised.
    if (int k = tileRow(engine(), other)) obstacles::Course::raiseRow(k);
  }

  // The push has a fixed world direction, and as an impulse its strength does not depend on the
  // frame's length.
  if (other.compareTag(tag::Door) && hit.rigidbody) hit.rigidbody->addForce(Vec3{0, 2, -5}, ForceMode::Impulse);
}

void PlayerControllerMobile::ballContact(const ControllerColliderHit& hit) {
  input::InputSystem* in = input::current();
  // The jump key doubles as the strong-kick key, and only a strong kick plays the football sound.
  const bool strong = in && in->keyHeld(registry::input::kJumpKey);
  if (avatar::kickBall(hit, gameObject(), pushPower, strong)) {
    if (SpecialEffects* fx = effects()) fx->FootBall();
  }
}

void PlayerControllerMobile::tileContact(GameObject& tile) {
  originalTilePosition = tile.localPosition();
  isFallingTile = true;
  // Standing on a tile touches it on every move until it goes; only the first touch tints it and
  // tells the others, so a long stand neither paints it over nor floods the room with calls.
  if (hitTile.get() == &tile && hitTile.alive()) return;
  // Recorded before the call, because FallingTileRPC runs here at once and removes the tile held
  // in this field.
  hitTile = refTo(&tile);
  avatar::tintTile(tile, myColor);
  sendAll(rpc::FallingTileRPC.name);
}

// ---- obstacle calls ----

void PlayerControllerMobile::FallingTileRPC() {
  isFallingTile = true;
  // Only the toucher's copy recorded the tile; it removes it from the course of every peer.
  if (hitTile.alive()) obstacles::Course::removeTile(*hitTile);
}

void PlayerControllerMobile::SteppingStoneRPC() {
  if (hitStone.alive()) obstacles::Course::removeStone(*hitStone);
}

// ---- team colours ----

void PlayerControllerMobile::RedTeamRpc() {
  // Each copy colours its own label, so the call reaches the avatar's name on every screen;
  // without a tag or label it does nothing.
  if (Tag && Tag->NameTagNew) Tag->NameTagNew->color = Color::red();
}

void PlayerControllerMobile::BlueTeamRpc() {
  if (Tag && Tag->NameTagNew) Tag->NameTagNew->color = Color::blue();
}

}  // namespace ka::player
