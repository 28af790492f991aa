// Character capsule component: moves through the world's collide-and-slide, hit hooks after.
#include "platform/physics/CharacterController.h"

#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/physics/PhysicsSystem.h"

namespace ka {

// These six tunables are the same ones that desc copies and sync compares, so a changed value
// takes effect through a rebuild.
void CharacterController::fields(Fields& f) {
  f("center", center);
  f("height", height);
  f("radius", radius);
  f("skinWidth", skinWidth);
  f("stepOffset", stepOffset);
  f("slopeLimit", slopeLimit);
}

// Leaves layer, position and userData at their defaults; build fills those in from the game
// object.
physics::CharacterDesc CharacterController::desc() const {
  physics::CharacterDesc d;
  d.height = height;
  d.radius = radius;
  d.center = center;
  d.skinWidth = skinWidth;
  d.stepOffset = stepOffset;
  d.slopeLimit = slopeLimit;
  return d;
}

void CharacterController::describe(physics::ColliderDesc& d) const {
  d.shape = physics::ShapeType::Capsule;
  d.radius = radius;
  d.height = height;
}

bool CharacterController::build(physics::PhysicsSystem& sys) {
  GameObject& o = gameObject();
  physics::CharacterDesc d = desc();
  // Stored before the layer and position go in, because sync handles changes to those two without
  // rebuilding.
  m_builtChar = d;
  d.layer = o.layer();
  d.position = o.position();
  d.userData = instanceId();
  m_character = sys.world().createCharacter(d);
  m_stamp = o.poseStamp();
  m_layer = o.layer();
  if (!m_character) {
    log::error("CharacterController on '" + o.path() + "' was refused by the physics world (check radius and layer)");
    m_handle = {};
    return false;
  }
  m_handle = sys.world().characterCollider(m_character);
  sys.world().setColliderGroup(m_handle, m_group);
  return true;
}

// After a refused build m_character is null, so only the handles are cleared.
void CharacterController::unbuild(physics::PhysicsSystem& sys) {
  if (m_character) sys.world().destroyCharacter(m_character);
  m_character = {};
  m_handle = {};
}

void CharacterController::sync(physics::PhysicsSystem& sys) {
  if (!m_character) return;
  physics::CharacterDesc d = desc();
  const physics::CharacterDesc& b = m_builtChar;
  // The world's capsule is not resized in place: a change to any of these values destroys it and
  // creates a new one at the object's current position.
  if (d.height != b.height || d.radius != b.radius || d.center != b.center || d.skinWidth != b.skinWidth ||
      d.stepOffset != b.stepOffset || d.slopeLimit != b.slopeLimit) {
    unbuild(sys);
    build(sys);
    return;
  }
  if (sys.layersUnchanged() && sys.posesUnchanged()) return;
  GameObject& o = gameObject();
  if (o.layer() != m_layer) {
    sys.world().setColliderLayer(m_handle, o.layer());
    m_layer = o.layer();
  }
  // Someone set the object's pose (respawn, put back): teleport the capsule there.
  if (o.poseStamp() != m_stamp) {
    sys.world().setCharacterPosition(m_character, o.position());
    m_stamp = o.poseStamp();
  }
}

// An inactive controller returns 0 and leaves the flags and velocity of the last real move in
// place.
std::uint8_t CharacterController::move(const Vec3& delta) {
  auto* sys = engine().system<physics::PhysicsSystem>();
  if (!sys || !isActiveAndEnabled()) {
    log::warning("CharacterController::move on '" + gameObject().path() + "' ignored: the controller is not active");
    return 0;
  }
  // Applies pending size, layer and pose changes before sweeping. This can rebuild the capsule and
  // be refused, hence the handle check after it.
  sys->sync();
  if (!m_character) return 0;
  physics::PhysicsWorld& w = sys->world();
  Vec3 before = w.characterPosition(m_character);
  std::vector<physics::CharacterHit> hits;
  // Hits are only collected here, so that no hook runs before the object's position, flags and
  // velocity are up to date.
  std::uint8_t flags = w.move(m_character, delta, [&hits](const physics::CharacterHit& h) { hits.push_back(h); });
  m_flags = flags;
  Vec3 after = w.characterPosition(m_character);
  GameObject& o = gameObject();
  o.setPosition(after);
  // Taken after our own setPosition; otherwise the next sync would mistake this move for a
  // teleport.
  m_stamp = o.poseStamp();
  float dt = engine().time().deltaTime;
  // Uses the distance really covered, not the requested delta: 0.1 units in a 0.02 s frame gives 5
  // per second. A zero frame time gives zero velocity.
  m_velocity = dt > 0 ? (after - before) / dt : Vec3{0};
  // Hooks run with the object already at its final position; they may change anything.
  sys->deliverHits(*this, hits);
  // The local copy is returned because a hook may call move again and overwrite m_flags.
  return flags;
}

}  // namespace ka
