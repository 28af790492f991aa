/*
 * Runs the desktop avatar: each frame the driving copy turns key input into running, belt drift,
 * gravity, jumps and knock-back, applied as separate moves of one capsule. Contacts set the state
 * that later frames read, such as speed, jump force and belt push. Punches, ragdolls, and
 * vanishing tiles and stones go out as remote calls, so the other copies take part. Timed routines
 * end the punch and ragdoll poses, and counters of those in flight let OnDisable finish what a cut
 * routine would have done.
 */
#include "player/PlayerController.h"

#include <algorithm>
#include <cmath>

#include "match/SpecialEffects.h"
#include "obstacles/Course.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/PhysicsSystem.h"
#include "player/AvatarCommon.h"
#include "player/NameTag.h"
#include "player/Ragdoll.h"
#include "registry/Registry.h"

namespace ka::player {

using avatar::effects;
using match::SpecialEffects;
namespace param = registry::anim;
namespace rpc = registry::rpc;
namespace tag = registry::tag;

void PlayerController::fields(Fields& f) {
  f("Tag", Tag);
  f("Cam", Cam);
  f("camRef", camRef);
  f("freeLookRig", freeLookRig);
  f("controller", controller);
  f("anim", anim);
  f("speed", speed);
  f("SmoothTurnValue", SmoothTurnValue);
  f("jumpForce", jumpForce);
  f("turnSmoothVelocity", turnSmoothVelocity);
  f("pushPower", pushPower);
  f("conveyrPush", conveyrPush);
  f("velocity", velocity);
  f("punchedVel", punchedVel);
  f("gravity", gravity);
  f("horizontal", horizontal);
  f("vertical", vertical);
  f("dir", dir);
  f("moveDir", moveDir);
  f("isGrounded", isGrounded);
  f("impact", impact);
  f("mass", mass);
  f("onSlide", onSlide);
  f("Hips", Hips);
  f("punchLeft", punchLeft);
  f("punchRight", punchRight);
  f("ragdollEvent", ragdollEvent);
  f("TimerEvent", TimerEvent);
  f("isRagdoll", isRagdoll);
  f("ragdollBodies", ragdollBodies);
  f("ragdollColliders", ragdollColliders);
  f("originalTilePosition", originalTilePosition);
  f("shakeDuration", shakeDuration);
  f("isFallingTile", isFallingTile);
  f("hitTile", hitTile);
  f("hitStone", hitStone);
  f("onConveyrBelt", onConveyrBelt);
  f("myColor", myColor);
  f("punched", punched);
  f("punchForce", punchForce);
  f("RedTeam", RedTeam);
}

bool PlayerController::drives() const {
  // In a room every peer has a copy of every avatar; only the owner's may follow this keyboard.
  net::NetworkSystem* n = net::networkOrNull();
  if (!n || !n->inRoom()) return true;
  auto* v = gameObject().getComponent<net::NetworkView>();
  // Without a view there is no owner to ask, so the copy drives itself.
  return !v || v->isMine();
}

void PlayerController::sendAll(std::string_view method) { avatar::sendAll(*this, method); }

void PlayerController::moveCapsule(const Vec3& delta) {
  if (controller) controller->move(delta);
}

void PlayerController::Start() {
  if (Cam) Cam->setActive(true);
  if (camRef) camRef->setActive(true);
}

void PlayerController::OnDisable() {
  // Deactivating the object ends its routines; put back what their ends would have.
  if (gameObject().activeInHierarchy()) return;
  // A count above zero means a punch was still waiting to end; one reset covers overlapping
  // punches too.
  if (m_punches > 0) {
    m_punches = 0;
    if (anim) anim->setBool(param::isPunching.name, false);
    if (punchLeft) punchLeft->setActive(false);
    if (punchRight) punchRight->setActive(false);
  }
  if (m_ragdolls > 0) {
    m_ragdolls = 0;
    speed = kNormalSpeed;
    // The rig was following the hips; without this the camera would still aim at them when the
    // avatar returns.
    avatar::aimRig(freeLookRig, refTo(&gameObject()));
  }
}

void PlayerController::Update() {
  if (!drives()) return;
  moveFunction();
  JumpFunction();
}

void PlayerController::moveFunction() {
  const float dt = time().deltaTime;
  input::InputSystem* in = input::current();
  horizontal = in ? in->axisRaw(registry::input::Horizontal) : 0;
  vertical = in ? in->axisRaw(registry::input::Vertical) : 0;
  // Unit length makes a diagonal as fast as a straight run: (1, 0, 1) becomes about (0.71, 0,
  // 0.71).
  dir = math::normalized(Vec3{horizontal, 0, vertical});

  if (anim && anim->currentStateName() == param::GettingUp) {
    moveCapsule(Vec3{0});
  } else if (math::length(dir) >= kMinStick) {
    if (anim) anim->setFloat(param::Speed.name, speed);
    // Run along the target heading at once; only the body turns smoothly.
    moveDir = avatar::steer(gameObject(), dir, Cam, turnSmoothVelocity, SmoothTurnValue, dt);
    // At speed 7 a 0.02 s frame moves 0.14 units; at speed 0 the body still turns but gains no
    // ground.
    moveCapsule(moveDir * speed * dt);
  } else if (anim) {
    anim->setFloat(param::Speed.name, 0);
  }
  // The pose flag doubles as a lock: the call raises it on this copy at once, so a held key sends
  // nothing more until the punch routine lowers it.
  if (in && in->keyHeld(registry::input::kPunchKey) && anim && !anim->getBool(param::isPunching.name)) {
    sendAll(rpc::punchEnum.name);
  }
  conveyrBeltFunc();
}

void PlayerController::conveyrBeltFunc() {
  // The drift comes on top of the run and lasts until a contact with something other than a belt
  // clears the flag.
  if (onConveyrBelt) moveCapsule(conveyrPush * time().deltaTime);
}

void PlayerController::JumpFunction() {
  const float dt = time().deltaTime;
  // From inside the capsule's bottom: a ray from near its tip meets the avatar's own capsule,
  // which hides the floor behind it. The probe still reaches kGroundProbe below the feet.
  const Vec3 origin = gameObject().position() + Vec3{0, kProbeLift, 0};
  isGrounded =
      physics::raycast(origin, Vec3{0, -1, 0}, kGroundProbe + kProbeLift, physics::LayerMask::defaultRaycastLayers())
          .has_value();
  if (isGrounded) {
    // A steady fall instead of zero presses the capsule onto the floor, so it follows slopes down
    // and keeps touching what it stands on.
    velocity.y = kGroundedFall;
    input::InputSystem* in = input::current();
    // The key's held state is read, not its press, so keeping it down jumps again on landing.
    if (in && in->keyHeld(registry::input::kJumpKey)) velocity.y = jumpForce;
    if (anim) anim->setBool(param::isJumping.name, false);
  } else {
    if (anim) anim->setBool(param::isJumping.name, true);
    // Falling uses twice the gravity: at -9.81 a 0.02 s frame takes about 0.39 off the vertical
    // velocity.
    velocity.y += 2 * gravity * dt;
  }
  moveCapsule(velocity * dt);
  if (anim) anim->setFloat(param::FallV.name, velocity.y);
  // The knock-back is a further move beside the velocity. It settles towards the vertical
  // velocity, not towards zero, so on the ground its sideways part fades while its downward part
  // nears -5.
  if (math::length(impact) > kMinImpact) moveCapsule(impact * dt);
  // A 0.02 s frame closes 4 percent of the gap; the cap at 1 keeps a frame longer than half a
  // second from overshooting.
  impact = math::lerp(impact, Vec3{0, velocity.y, 0}, std::min(kImpactSettle * dt, 1.0f));
}

// ---- punch and ragdoll ----

void PlayerController::punchEnum() { startRoutine(punchRoutine()); }

Routine PlayerController::punchRoutine() {
  ++m_punches;
  avatar::showFists(anim, punchLeft, punchRight, true);
  co_await wait(kPunchSeconds);
  // The guard keeps the count from going below zero if OnDisable has already reset it.
  if (m_punches > 0) --m_punches;
  avatar::showFists(anim, punchLeft, punchRight, false);
}

void PlayerController::OnRagdollRPC() {
  ragdollEvent.invoke();
  startRoutine(FollowRagdoll());
}

Routine PlayerController::FollowRagdoll() {
  // The camera follows the hips because the ragdoll's bones can travel away from the avatar's own
  // object, which standUp brings after them.
  avatar::aimRig(freeLookRig, Hips);
  speed = 0;
  ++m_ragdolls;
  co_await wait(kRagdollSeconds);
  if (m_ragdolls > 0) --m_ragdolls;
  standUp();
}

// Puts the avatar where its ragdoll came to rest. With the hips at height 1 above a floor at 0 the
// ray finds the floor and the avatar stands at 0; with no floor in reach it takes the hips' own
// position, and without hips it stays where it is.
void PlayerController::standUp() {
  Vec3 at = gameObject().position();
  if (Hips) {
    at = Hips->position();
    // The bones themselves sit on the collider layers; the ray looks past them for the floor.
    const std::uint32_t mask =
        ~physics::LayerMask::getMask({registry::layer::ColliderLayer, registry::layer::ColliderInactiveLayer});
    if (auto hit = physics::raycast(at + Vec3{0, kStandRayLift, 0}, Vec3{0, -1, 0}, kStandRayLength, mask)) {
      at = hit->point;
    }
    // Lying face up the hips' forward points upwards and their up points back to the feet's side.
    Vec3 facing = Hips->forward().y > 0 ? -Hips->up() : Hips->up();
    // Dropping the height leaves a pure heading, so the avatar stands upright: (0.6, 0.8, 0) ends
    // up as (1, 0, 0).
    facing.y = 0;
    // Hips straight up or down give no heading: keep the one the avatar had.
    if (math::length(facing) > 1e-4f) gameObject().setRotation(math::lookRotation(math::normalized(facing)));
  }
  gameObject().setPosition(at);
  speed = kNormalSpeed;
  avatar::aimRig(freeLookRig, refTo(&gameObject()));
}

void PlayerController::AddImpact(Vec3 d, float force) {
  // A new hit adds to what is left of an earlier one instead of replacing it; JumpFunction spends
  // the sum over the next frames.
  impact += knockBack(d, force, mass);
  log::info("impact called");
}

// ---- contacts ----

void PlayerController::OnControllerColliderHit(const ControllerColliderHit& hit) {
  // A copy driven elsewhere ignores contacts here; its owner handles them and reports the shared
  // results by remote call.
  if (!drives() || !hit.gameObject) return;
  GameObject& other = *hit.gameObject;
  SpecialEffects* fx = effects();

  if (other.compareTag(tag::Lollipop)) {
    log::info("collided with loli");
    ragdollEvent.invoke();
    startRoutine(FollowRagdoll());
    if (fx) {
      fx->PlayLollipop();
      avatar::spawnEffect(engine(), fx->LollipopEffect, gameObject().position());
    }
    sendAll(rpc::OnRagdollRPC.name);
  }

  if (other.compareTag(tag::Sauce)) {
    if (fx) fx->PlaySause();
    log::info("AS:LKJF:LKQJE:Lf");
    speed = kSauceSpeed;
    if (anim && anim->currentStateName() == param::Running) anim->setSpeed(kSauceRunPlayback);
  } else if (!other.compareTag(tag::Slide)) {
    // The last contact decides the speed. A slide is left out on purpose of this branch's test, so
    // it keeps whatever speed was set before it.
    speed = kNormalSpeed;
    if (anim) anim->setSpeed(1);
  }

  // Decided anew at each contact: a bounce pad gives a random force from 30 to 35, anything else
  // puts 15 back.
  jumpForce = other.compareTag(tag::Bounce) ? engine().random().range(kBounceJumpMin, kBounceJumpMax) : kNormalJump;
  if (other.compareTag(tag::RollingPlat)) {
    onConveyrBelt = true;
    conveyrPush = avatar::beltPush(other);
  } else {
    onConveyrBelt = false;
  }

  if (other.compareTag(tag::Stepping)) {
    // Stored before the call, which carries no stone: SteppingStoneRPC runs on this copy at once
    // and reads this field.
    hitStone = refTo(&other);
    sendAll(rpc::SteppingStoneRPC.name);
  }

  if (other.compareTag(tag::Ball)) {
    input::InputSystem* in = input::current();
    avatar::kickBall(hit, gameObject(), pushPower, in && in->keyHeld(registry::input::kJumpKey));
  }

  if (other.compareTag(tag::FallingTile)) {
    tileContact(other);
  } else {
    isFallingTile = false;
  }

  if (other.compareTag(tag::Door) && hit.rigidbody) hit.rigidbody->addForce(Vec3{0, 2, -5}, ForceMode::Impulse);

  if (other.compareTag(tag::Punch)) {
    if (anim) anim->setTrigger(param::Punching.name);
    AddImpact(other.forward(), punchForce);
  }
}

void PlayerController::tileContact(GameObject& tile) {
  originalTilePosition = tile.localPosition();
  isFallingTile = true;
  // Standing on a tile touches it on every move; the first touch dooms, tints and reports it.
  if (hitTile.get() == &tile && hitTile.alive()) return;
  // Must precede the call below, since FallingTileRPC takes the tile from this field.
  hitTile = refTo(&tile);
  engine().destroy(tile, kTileLifetime);
  avatar::tintTile(tile, myColor);
  sendAll(rpc::FallingTileRPC.name);
}

void PlayerController::FallingTileRPC() {
  isFallingTile = true;
  // Only a copy that recorded a tile acts on the course; on the others the call just raises the
  // flag.
  if (hitTile.alive()) obstacles::Course::removeTile(*hitTile);
}

void PlayerController::SteppingStoneRPC() {
  if (hitStone.alive()) obstacles::Course::removeStone(*hitStone);
}

void PlayerController::setScore() {
  net::NetworkSystem* n = net::networkOrNull();
  if (!n) return;
  const net::Player* self = n->client().localPlayer();
  if (!self) return;
  const std::string key(registry::playerProp::Kills);
  std::int32_t kills = 0;
  if (auto it = self->customProperties.find(key); it != self->customProperties.end()) kills = asInt(it->second, 0);
  // The new total is written back whole: 4 becomes 5, and a player without the property gets 1.
  n->client().setLocalPlayerProperties({{key, kills + 1}});
}

}  // namespace ka::player
