#include "player/PlayerControllerMobile.h"

#include <cmath>

#include "match/GameManager.h"
#include "match/SpecialEffects.h"
#include "match/WinPage.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/PhysicsSystem.h"
#include "player/NameTag.h"
#include "player/Ragdoll.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"

namespace ka::player {

using match::SpecialEffects;
namespace param = registry::anim;
namespace rpc = registry::rpc;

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
  return !v || v->isMine();
}

void PlayerControllerMobile::sendAll(std::string_view method) {
  if (net::NetworkView* v = view()) {
    v->rpc(std::string(method), net::proto::RpcTarget::All);
  } else {
    callMethod(method);
  }
}

void PlayerControllerMobile::moveCapsule(const Vec3& delta) {
  if (controller) controller->move(delta);
}

// ---- start-up and frame ----

void PlayerControllerMobile::Start() {
  if (!isMine()) {
    if (Cam) Cam->setActive(false);
    if (camRef) camRef->setActive(false);
    return;
  }
  // The rig places itself in world space, but while hidden it would turn with the body, and
  // steering reads its heading: detached, the body's turn never feeds back into the steering.
  if (camRef && camRef->parent()) camRef->setParent(nullptr, true);
  startRoutine("camEnable");
  if (engine().activeSceneIndex() == registry::scene::kFootball) {
    sendAll(RedTeam ? rpc::RedTeamRpc.name : rpc::BlueTeamRpc.name);
    if (auto* n = net::networkOrNull()) {
      n->client().joinTeam(std::string(RedTeam ? registry::team::Red : registry::team::Blue));
    }
  }
  if (net::NetworkView* v = view()) match::WinPage::NameString = v->ownerNickname();
}

void PlayerControllerMobile::OnDestroy() {
  // The detached rig belongs to this avatar.
  if (camRef.alive() && camRef->parent() == nullptr && isMine()) engine().destroy(*camRef);
}

Routine PlayerControllerMobile::camEnable() {
  co_await wait(kCamDelay);
  if (Cam) Cam->setActive(true);
  if (camRef) camRef->setActive(true);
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
  match::WinPage::ScoreVal = score;
}

void PlayerControllerMobile::moveFunction() {
  const float dt = time().deltaTime;
  input::InputSystem* in = input::current();
  horizontal = in ? in->axisRaw(registry::input::Horizontal) : 0;
  vertical = in ? in->axisRaw(registry::input::Vertical) : 0;
  // Unit length whatever the deflection: a light touch on the stick runs at full speed.
  dir = math::normalized(Vec3{horizontal, 0, vertical});

  if (anim && anim->currentStateName() == param::HeadHit) {
    moveCapsule(Vec3{0});
    log::info("punched");
  } else {
    if (math::length(dir) >= kMinStick) {
      if (anim) anim->setFloat(param::Speed.name, speed);
      const float camHeading = Cam ? math::heading(Cam->rotation()) : 0;
      const float target = std::atan2(dir.x, dir.z) * math::kRad2Deg + camHeading;
      const float current = gameObject().eulerAngles().y;
      const float angle = math::smoothDampAngle(current, target, turnSmoothVelocity, SmoothTurnValue, dt);
      gameObject().setRotation(math::euler(0, angle, 0));
      // Run along the target heading at once; only the body turns smoothly.
      moveDir = Vec3{std::sin(target * math::kDeg2Rad), 0, std::cos(target * math::kDeg2Rad)};
      moveCapsule(moveDir * speed * dt);
    } else {
      if (anim) anim->setFloat(param::Speed.name, 0);
      moveCapsule(Vec3{0});
    }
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
  const Vec3 origin = foot ? foot->position() : gameObject().position();
  isGrounded =
      physics::raycast(origin, Vec3{0, -1, 0}, kGroundProbe, physics::LayerMask::defaultRaycastLayers()).has_value();
  if (isGrounded) {
    velocity.y = kGroundedFall;
    input::InputSystem* in = input::current();
    if (in && in->keyHeld(registry::input::kJumpKey)) {
      velocity.y = jumpForce;
      moveCapsule(Vec3{0, jumpForce, 0} * dt);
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
    velocity.y += 2 * gravity * dt;
  }
  moveCapsule(velocity * dt);
  if (math::length(impact) > kMinImpact) log::error("impact");
}

// ---- punch, stun, ragdoll ----

void PlayerControllerMobile::punchEnum() { startRoutine(punchRoutine()); }

Routine PlayerControllerMobile::punchRoutine() {
  if (anim) anim->setBool(param::isPunching.name, true);
  if (punchLeft) punchLeft->setActive(true);
  if (punchRight) punchRight->setActive(true);
  co_await wait(kPunchSeconds);
  if (anim) anim->setBool(param::isPunching.name, false);
  if (punchLeft) punchLeft->setActive(false);
  if (punchRight) punchRight->setActive(false);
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

namespace {

input::OnScreenStick* levelStick() {
  auto& gm = match::GameManager::instance.get();
  if (!gm.alive() || !gm->moveStick.alive()) return nullptr;
  return gm->moveStick.get();
}

}  // namespace

Routine PlayerControllerMobile::FollowRagdoll() {
  if (freeLookRig) {
    freeLookRig->setFollow(Hips);
    freeLookRig->setLookAt(Hips);
  }
  speed = 0;
  const bool mine = isMine();
  if (mine) {
    if (auto* stick = levelStick()) stick->BlockAxis(true, true);
  }
  co_await wait(kRagdollSeconds);
  if (Hips) gameObject().setPosition(Hips->position() + Vec3{0, 1, 0});
  speed = kNormalSpeed;
  if (freeLookRig) {
    freeLookRig->setFollow(refTo(&gameObject()));
    freeLookRig->setLookAt(refTo(&gameObject()));
  }
  if (mine) {
    if (auto* stick = levelStick()) stick->BlockAxis(false, false);
  }
}

void PlayerControllerMobile::AddImpact(Vec3 d, float force) { impact += knockBack(d, force, mass); }

// ---- obstacle calls ----

void PlayerControllerMobile::FallingTileRPC() {
  isFallingTile = true;
  // Only the toucher's own copy recorded the tile, so it vanishes on that peer alone.
  if (hitTile.alive()) engine().destroy(*hitTile, 1.0f);
}

void PlayerControllerMobile::SteppingStoneRPC() {
  if (hitStone.alive()) hitStone->setActive(false);
}

// ---- team colours ----

void PlayerControllerMobile::RedTeamRpc() {
  if (Tag && Tag->NameTagNew) Tag->NameTagNew->color = Color::red();
}

void PlayerControllerMobile::BlueTeamRpc() {
  if (Tag && Tag->NameTagNew) Tag->NameTagNew->color = Color::blue();
}

}  // namespace ka::player
