/*
 * Helpers for avatar code: effects, calls by method name, conveyor pushes, ball kicks, fists,
 * camera aim, steering and tile tints. They keep no state of their own; what must last between
 * calls, such as the turn velocity in steer, belongs to the caller. Absent optional parts are
 * tolerated, either quietly or with a logged warning.
 */
#include "player/AvatarCommon.h"

#include <cmath>
#include <sstream>

#include "match/SpecialEffects.h"
#include "obstacles/Spawners.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/graphics/Graphics.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/Rigidbody.h"
#include "teams/FallBall.h"
#include "registry/Registry.h"

namespace ka::player::avatar {

// The static reference can outlast its object, so it is tested for life first; callers must be
// ready for null.
match::SpecialEffects* effects() {
  Ref<match::SpecialEffects> fx = match::SpecialEffects::instance.get();
  return fx.alive() ? fx.get() : nullptr;
}

void spawnEffect(Engine& e, const TemplateRef& effect, const Vec3& at) {
  if (!effect.empty()) e.instantiate(effect.name, at, Quat{1, 0, 0, 0});
}

std::string vecText(const Vec3& v) {
  std::ostringstream s;
  s << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return s.str();
}

void sendAll(Component& c, std::string_view method) {
  // With a NetworkView the call travels as an RPC to all; without one it runs on this component
  // directly, so the method still takes effect.
  if (auto* v = c.gameObject().getComponent<net::NetworkView>()) {
    v->rpc(std::string(method), net::proto::RpcTarget::All);
  } else {
    c.callMethod(method);
  }
}

Vec3 beltPush(GameObject& belt) {
  if (auto* b = belt.getComponent<obstacles::conveyorBelt>()) return b->push;
  log::warning("conveyor '" + belt.path() + "' has no conveyorBelt; it pushes nothing");
  return Vec3{0};
}

// True means a strong kick was applied. An ordinary push moves the ball too but returns false, as
// does a hit that pushes nothing.
bool kickBall(const ControllerColliderHit& hit, GameObject& self, float pushPower, bool strongKick) {
  // Moving down faster than this (move direction y) onto the ball pushes nothing.
  constexpr float kBallDownGuard = -0.3f;
  constexpr float kStrongKick = 5;
  // The football follows whoever touches it; asking again while it is ours would only cost messages.
  // The round's football when there is one, else the ball that was touched.
  Ref<teams::FallBall_Movement> football = teams::FallBall_Movement::instance.get();
  GameObject& ball = football.alive() ? football->gameObject()
                     : hit.rigidbody  ? hit.rigidbody->gameObject()
                                      : *hit.gameObject;
  // Comes before the guards below, so a touch that ends up pushing nothing still asks for
  // ownership.
  if (auto* v = ball.getComponent<net::NetworkView>(); v && !v->isMine()) v->requestOwnership();
  Rigidbody* body = hit.rigidbody;
  if (!body || body->isKinematic || hit.moveDirection.y < kBallDownGuard) return false;
  const Vec3 forward = self.forward();
  log::info(vecText(forward));
  if (strongKick) {
    // Up plus forward sends the ball off at 45 degrees between the two: a pushPower of 2 gives an
    // impulse of 10 along each, against 2 along forward for an ordinary push.
    body->addForce((self.up() + forward) * pushPower * kStrongKick, ForceMode::Impulse);
    return true;
  }
  body->addForce(forward * pushPower, ForceMode::Impulse);
  return false;
}

void showFists(const Ref<anim::Animator>& anim, const Ref<GameObject>& left, const Ref<GameObject>& right, bool on) {
  if (anim) anim->setBool(registry::anim::isPunching.name, on);
  if (left) left->setActive(on);
  if (right) right->setActive(on);
}

void aimRig(const Ref<camera::FreeLookRig>& rig, const Ref<GameObject>& target) {
  if (!rig) return;
  rig->setFollow(target);
  rig->setLookAt(target);
}

Vec3 steer(GameObject& self, const Vec3& dir, const Ref<GameObject>& cam, float& turnSmoothVelocity, float smoothTime,
           float dt) {
  const float camHeading = cam ? math::heading(cam->rotation()) : 0;
  // Heading 0 is +z, hence x before z. A dir of (1, 0, 0) is 90 degrees, and with the camera at 30
  // the target is 120.
  const float target = std::atan2(dir.x, dir.z) * math::kRad2Deg + camHeading;
  const float current = self.eulerAngles().y;
  // Only the body's turn is smoothed; turnSmoothVelocity carries its speed from call to call, so
  // the caller must keep one per avatar.
  self.setRotation(math::euler(0, math::smoothDampAngle(current, target, turnSmoothVelocity, smoothTime, dt), 0));
  // Points at the full target at once, so movement does not wait for the turn. Its length is 1
  // even for a zero dir, so the caller has to decide whether to move.
  return Vec3{std::sin(target * math::kDeg2Rad), 0, std::cos(target * math::kDeg2Rad)};
}

void tintTile(GameObject& tile, const Color& color) {
  if (auto* mr = tile.getComponent<graphics::MeshRenderer>()) {
    // The present colour is an input to the blend, so repeated tints build on one another.
    mr->material.color = math::blendHalf8(mr->material.color, color);
  } else {
    log::warning("falling tile '" + tile.path() + "' has no MeshRenderer to tint");
  }
}

}  // namespace ka::player::avatar
