// Pieces both avatar controllers share: the match manager's effects, remote calls to every copy,
// and what a contact does to a belt, a ball or a tile.
#pragma once

#include <string>
#include <string_view>

#include "platform/anim/Animator.h"
#include "platform/camera/Camera.h"
#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/physics/CharacterController.h"

namespace ka::match {
class SpecialEffects;
}

namespace ka::player::avatar {

/// The surviving match manager, or null (a level tried without the boot scene).
match::SpecialEffects* effects();
/// A local copy of `effect` at `at`, when the designer named one.
void spawnEffect(Engine& e, const TemplateRef& effect, const Vec3& at);
std::string vecText(const Vec3& v);
/// Sends `method` to every copy of `c`'s networked object, this one at once; offline it just runs here.
void sendAll(Component& c, std::string_view method);
/// The push of a touched conveyor, zero (and a warning) when it has no belt.
Vec3 beltPush(GameObject& belt);
/// The football takes the toucher's ownership and a push along `self`'s facing, a strong one up and
/// forward while `strongKick`; a fall onto it pushes nothing. True when the strong kick was given.
bool kickBall(const ControllerColliderHit& hit, GameObject& self, float pushPower, bool strongKick);
/// The punch pose: "isPunching" and both fists shown, or all of it put away.
void showFists(const Ref<anim::Animator>& anim, const Ref<GameObject>& left, const Ref<GameObject>& right, bool on);
/// Points both targets of the free-look rig at `target`.
void aimRig(const Ref<camera::FreeLookRig>& rig, const Ref<GameObject>& target);
/// Turns `self` smoothly towards the heading of `dir` (x, z) relative to the camera's heading and
/// returns the unit direction of that heading, along which the avatar runs at once.
Vec3 steer(GameObject& self, const Vec3& dir, const Ref<GameObject>& cam, float& turnSmoothVelocity, float smoothTime,
           float dt);
/// Blends the tile's colour halfway to `color`.
void tintTile(GameObject& tile, const Color& color);

}  // namespace ka::player::avatar
