// Rigid body component: settings applied lazily, forces and kinematic moves through the world.
#include "platform/physics/Rigidbody.h"

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/physics/PhysicsSystem.h"

namespace ka {

void Rigidbody::fields(Fields& f) {
  f("mass", mass);
  f("drag", drag);
  f("angularDrag", angularDrag);
  f("useGravity", useGravity);
  f("isKinematic", isKinematic);
  f("continuous", continuous);
  f("freezeRotationX", freezeRotationX);
  f("freezeRotationY", freezeRotationY);
  f("freezeRotationZ", freezeRotationZ);
}

// Joining only registers the component. The handle can stay null until the physics system builds
// its pending bodies, which is why the calls below go through ready() or test m_handle.
void Rigidbody::OnEnable() {
  auto* sys = engine().system<physics::PhysicsSystem>();
  if (!sys) {
    log::warning("Rigidbody on '" + gameObject().path() + "' has no physics system to join; install one at start-up");
    return;
  }
  sys->addBody(*this);
}

void Rigidbody::OnDisable() {
  if (auto* sys = engine().system<physics::PhysicsSystem>()) sys->removeBody(*this);
}

// The component leaves the system before its world body is destroyed. Clearing the handle
// afterwards makes the getters fall back to zero or to the object's position.
void Rigidbody::OnDestroy() {
  auto* sys = engine().system<physics::PhysicsSystem>();
  if (!sys) return;
  sys->removeBody(*this);
  if (m_handle) sys->world().destroyBody(m_handle);
  m_handle = {};
}

// Gate for every call that changes the body. A true result means that the system exists, the
// handle is set and changed settings have been pushed, so callers use the system without testing
// it again.
bool Rigidbody::ready() {
  if (!m_registered) return false;
  auto* sys = engine().system<physics::PhysicsSystem>();
  if (!sys) return false;
  // Colliders enabled this frame must be on the body before forces see its mass.
  sys->buildPending();
  // Tested only after buildPending(), since that call may be what creates the body.
  if (!m_handle) return false;
  apply(sys->world());
  return true;
}

// The flag is cleared before the stamp is compared, so an owed target is sent at most once and is
// dropped if the object has moved since.
void Rigidbody::settleTarget(physics::PhysicsWorld& w) {
  if (!m_targetOwed) return;
  m_targetOwed = false;
  GameObject& o = gameObject();
  if (o.poseStamp() == m_stamp) w.moveKinematic(m_handle, o.position(), o.rotation());
}

// Compares each setting with the value last sent and records it after sending, so an unchanged
// setting costs no world call. The three freeze flags travel together: changing one resends all.
void Rigidbody::applyChanges(physics::PhysicsWorld& w) {
  if (isKinematic != m_applied.kinematic) {
    // Must precede the switch: the owed pose is a kinematic target and has to go out while the
    // world still holds the old mode.
    settleTarget(w);
    w.setKinematic(m_handle, isKinematic);
    m_applied.kinematic = isKinematic;
  }
  if (useGravity != m_applied.useGravity) {
    w.setUseGravity(m_handle, useGravity);
    m_applied.useGravity = useGravity;
  }
  if (mass != m_applied.mass) {
    w.setMass(m_handle, mass);
    m_applied.mass = mass;
  }
  if (freezeRotationX != m_applied.freezeRotationX || freezeRotationY != m_applied.freezeRotationY ||
      freezeRotationZ != m_applied.freezeRotationZ) {
    w.setFreezeRotation(m_handle, freezeRotationX, freezeRotationY, freezeRotationZ);
    m_applied.freezeRotationX = freezeRotationX;
    m_applied.freezeRotationY = freezeRotationY;
    m_applied.freezeRotationZ = freezeRotationZ;
  }
}

void Rigidbody::setKinematic(bool kinematic) {
  isKinematic = kinematic;
  // The result is ignored on purpose: with no body yet, the new value simply waits in the field.
  ready();
}

Vec3 Rigidbody::velocity() const {
  // A null handle also yields a null system, so one test covers both cases. Reading neither builds
  // a pending body nor pushes settings.
  auto* sys = m_handle ? engine().system<physics::PhysicsSystem>() : nullptr;
  return sys ? sys->world().velocity(m_handle) : Vec3{0};
}

Vec3 Rigidbody::position() const {
  auto* sys = m_handle ? engine().system<physics::PhysicsSystem>() : nullptr;
  return sys ? sys->world().bodyPosition(m_handle) : gameObject().position();
}

void Rigidbody::setVelocity(const Vec3& v) {
  if (ready()) engine().system<physics::PhysicsSystem>()->world().setVelocity(m_handle, v);
}

Vec3 Rigidbody::angularVelocity() const {
  auto* sys = m_handle ? engine().system<physics::PhysicsSystem>() : nullptr;
  return sys ? sys->world().angularVelocity(m_handle) : Vec3{0};
}

void Rigidbody::setAngularVelocity(const Vec3& w) {
  if (ready()) engine().system<physics::PhysicsSystem>()->world().setAngularVelocity(m_handle, w);
}

void Rigidbody::addForce(const Vec3& force, ForceMode mode) {
  if (ready()) engine().system<physics::PhysicsSystem>()->world().addForce(m_handle, force, mode);
}

void Rigidbody::addExplosionForce(float strength, const Vec3& center, float radius, float upwardsModifier) {
  if (ready())
    engine().system<physics::PhysicsSystem>()->world().addExplosionImpulse(m_handle, strength, center, radius,
                                                                           upwardsModifier);
}

void Rigidbody::movePosition(const Vec3& position) {
  if (!ready()) return;
  auto& w = engine().system<physics::PhysicsSystem>()->world();
  // Only the first request takes the rotation from the world. After moveRotation(R),
  // movePosition(P) sends P with R, where reading the body again could bring back its old
  // rotation.
  if (!m_moveRequested) m_moveRotation = w.bodyRotation(m_handle);
  m_targetOwed = false;  // replaced by this move
  m_movePosition = position;
  m_moveRequested = true;
  // ready() has just pushed isKinematic, so this choice matches the mode the world holds.
  if (isKinematic) w.moveKinematic(m_handle, m_movePosition, m_moveRotation);
  else w.setBodyPose(m_handle, m_movePosition, m_moveRotation);
}

void Rigidbody::moveRotation(const Quat& rotation) {
  if (!ready()) return;
  auto& w = engine().system<physics::PhysicsSystem>()->world();
  // Mirror of movePosition: a position already requested is kept, so the two calls combine in
  // either order.
  if (!m_moveRequested) m_movePosition = w.bodyPosition(m_handle);
  m_targetOwed = false;  // replaced by this move
  m_moveRotation = rotation;
  m_moveRequested = true;
  if (isKinematic) w.moveKinematic(m_handle, m_movePosition, m_moveRotation);
  else w.setBodyPose(m_handle, m_movePosition, m_moveRotation);
}

bool Rigidbody::isSleeping() const {
  auto* sys = m_handle ? engine().system<physics::PhysicsSystem>() : nullptr;
  return sys ? sys->world().isSleeping(m_handle) : false;
}

void Rigidbody::wakeUp() {
  if (ready()) engine().system<physics::PhysicsSystem>()->world().wakeUp(m_handle);
}

}  // namespace ka
