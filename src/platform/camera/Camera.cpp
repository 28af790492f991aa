/*
 * Chooses the main camera, orbits an object around a followed target and holds the slot that
 * supplies axis input. Each LateUpdate of the rig reads both mouse axes from the slot; step turns
 * them into angles, and place turns the angles into a position and an aim. The slot's provider is
 * tied to an owner component, which must be alive for the provider to be called.
 */
#include "platform/camera/Camera.h"

#include <algorithm>
#include <cmath>

#include "platform/core/ClassWide.h"
#include "platform/core/Engine.h"
#include "platform/core/TypeRegistry.h"

namespace ka::camera {

// ---- Camera ----

Camera::Camera() { setHooks(0); }

void Camera::fields(Fields& f) {
  f("fieldOfView", fieldOfView);
  f("nearClipPlane", nearClipPlane);
  f("farClipPlane", farClipPlane);
  f("depth", depth);
}

Camera* Camera::main() {
  Engine* e = Engine::current();
  if (!e) return nullptr;
  Camera* best = nullptr;
  for (Camera* c : e->findObjectsOfType<Camera>()) {
    if (!c->enabled() || !c->isAlive()) continue;
    // The strict comparison keeps the earlier camera in the search order when depths are equal.
    if (!best || c->depth > best->depth) best = c;
  }
  return best;
}

// ---- FreeLookRig ----

FreeLookRig::FreeLookRig() { setHooks(kHookLateUpdate); }

void FreeLookRig::fields(Fields& f) {
  f("follow", follow);
  f("lookAt", lookAt);
  f("radius", radius);
  f("height", height);
  f("xSpeed", xSpeed);
  f("ySpeed", ySpeed);
  f("yMin", yMin);
  f("yMax", yMax);
  f("heading", heading);
  f("pitch", pitch);
}

void FreeLookRig::LateUpdate() { step(readAxis("Mouse X"), readAxis("Mouse Y")); }

void FreeLookRig::step(float axisX, float axisY) {
  // Wraps the heading into -180 to 180 so it cannot grow without bound: 179 plus 3 degrees becomes
  // -178.
  heading = std::remainder(heading + axisX * xSpeed, 360.0f);
  pitch -= axisY * ySpeed;
  place();
}

void FreeLookRig::place() {
  // Sorting the limits keeps the clamp valid if yMin is above yMax. It runs before the target
  // check, so the pitch stays in range even with nothing to follow.
  pitch = std::clamp(pitch, std::min(yMin, yMax), std::max(yMin, yMax));
  if (!follow.alive()) return;
  Vec3 pivot = follow->position() + Vec3{0, height, 0};
  float h = heading * math::kDeg2Rad, p = pitch * math::kDeg2Rad;
  // A unit vector from pivot to camera. Heading 0 and pitch 30 give (0, 0.5, -0.87), so radius 6
  // puts the object 3 up and about 5.2 back.
  Vec3 back = -Vec3{std::sin(h), 0, std::cos(h)} * std::cos(p) + Vec3{0, std::sin(p), 0};
  GameObject& self = gameObject();
  self.setPosition(pivot + back * radius);
  self.lookAt(lookAt.alive() ? lookAt->position() : pivot);
}

// ---- axis provider slot ----

namespace {

struct AxisSlot {
  Ref<Component> owner;
  AxisProvider fn;
};

// One slot per peer: each engine swaps in its own value.
ClassWide<AxisSlot> g_axisSlot;

}  // namespace

void setAxisProvider(Component& owner, AxisProvider fn) { g_axisSlot = AxisSlot{refTo(&owner), std::move(fn)}; }

void clearAxisProvider(const Component& owner) {
  // Comparing owners lets a component clean up late without removing the provider of whoever
  // replaced it.
  if (g_axisSlot.get().owner.get() == &owner) g_axisSlot = AxisSlot{};
}

bool hasAxisProvider() {
  const AxisSlot& s = g_axisSlot.get();
  return s.fn && s.owner.alive();
}

float readAxis(std::string_view name) {
  AxisSlot& s = g_axisSlot.get();
  if (!s.fn) return 0;
  if (!s.owner.alive()) {
    // The installer died without clearing the slot; never call into it.
    s = AxisSlot{};
    return 0;
  }
  // A copy: the provider may replace or clear the slot while it runs.
  AxisProvider fn = s.fn;
  return fn(name);
}

void registerTypes() {
  auto& r = TypeRegistry::global();
  r.add<Camera>("Camera");
  r.add<FreeLookRig>("FreeLookRig");
}

}  // namespace ka::camera
