/*
 * Switches a character model between animated and limp, and applies decaying knock-backs to
 * capsule-driven objects. Start collects the bones and their rest poses; a hit then turns physics
 * on, bursts the bodies outwards and waits before turning it off again. Switching off only
 * requests the pose restore, which LateUpdate carries out, so the two steps share one pending
 * flag. Separately, collisions with tagged objects feed the knock-back or set a boolean on the
 * struck avatar's controller through its field list.
 */
#include "player/Ragdoll.h"

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "registry/Registry.h"

namespace ka::player {

// ---- RagdollScript ----

void RagdollScript::fields(Fields& f) {
  f("anim", anim);
  f("ragdollBodies", ragdollBodies);
  f("ragdollColliders", ragdollColliders);
  f("check", check);
}

void RagdollScript::Start() {
  ragdollBodies.clear();
  ragdollColliders.clear();
  for (Rigidbody* b : gameObject().getComponentsInChildren<Rigidbody>()) ragdollBodies.push_back(refTo(b));
  for (Collider* c : gameObject().getComponentsInChildren<Collider>()) ragdollColliders.push_back(refTo(c));
  m_rest.clear();
  // Poses are local to each parent, so they stay valid wherever the character has moved by the
  // time they are put back. The model must still be in its rest pose when this loop runs.
  for (auto& b : ragdollBodies) {
    GameObject& bone = b->gameObject();
    m_rest.push_back({refTo(&bone), bone.localPosition(), bone.localRotation()});
  }
  // The bones do not meet one another: they overlap at the joints. They still meet the capsule of
  // their character, which holds a knocked-down body up where it fell.
  const std::uint64_t group = instanceId();
  for (auto& c : ragdollColliders)
    if (c) c->setCollisionGroup(group);
  // If the model was already limp, this call requests a restore; the next line drops it, because
  // the poses were taken just now.
  ToggleRagdoll(false);
  m_restorePending = false;
}

void RagdollScript::LateUpdate() {
  // A new hit on the frame the model stood up leaves the request pending, so the bones are not
  // reset under a limp body but after it next stands up.
  if (!m_restorePending || m_on) return;
  m_restorePending = false;
  for (auto& r : m_rest) {
    if (!r.bone) continue;
    r.bone->setLocalPosition(r.position);
    r.bone->setLocalRotation(r.rotation);
  }
  for (auto& b : ragdollBodies) {
    if (b) b->setVelocity(Vec3{0});
  }
}

void RagdollScript::ToggleRagdoll(bool state) {
  // Must read the old state before it is overwritten: only a change from limp to animated asks for
  // a restore, and a repeated false does not.
  if (m_on && !state) m_restorePending = true;
  m_on = state;
  // The animator is off while the body is limp, otherwise it would keep posing the bones that
  // physics is moving.
  if (anim) anim->setEnabled(!state);
  for (auto& b : ragdollBodies) {
    if (b) b->setKinematic(!state);
  }
  for (auto& c : ragdollColliders) {
    if (c) c->setEnabled(state);
  }
}

void RagdollScript::OnDisable() {
  // A component merely disabled keeps its routines; a deactivated object loses them.
  if (gameObject().activeInHierarchy() || m_hits == 0) return;
  m_hits = 0;
  // The restore this requests waits for the next LateUpdate, once the object is active again.
  ToggleRagdoll(false);
}

void RagdollScript::hit() { startRoutine(hitRoutine()); }

Routine RagdollScript::hitRoutine() {
  ++m_hits;
  // Has to come before the burst, since forces do not move kinematic bodies.
  ToggleRagdoll(true);
  const Vec3 centre = gameObject().position();
  for (auto& b : ragdollBodies) {
    if (b) b->addExplosionForce(kHitStrength, centre, kHitRadius, kHitUpwards);
  }
  co_await wait(kLimpSeconds);
  if (m_hits > 0) --m_hits;
  ToggleRagdoll(false);
}

// ---- Impact ----

Vec3 knockBack(const Vec3& dir, float force, float mass) {
  // With dir (0, -3, 4), force 10 and mass 2, the unit vector (0, -0.6, 0.8) becomes (0, 0.6, 0.8)
  // and the result is (0, 3, 4). The mass must not be zero.
  Vec3 d = math::normalized(dir);
  if (d.y < 0) d.y = -d.y;
  return d * force / mass;
}

void Impact::fields(Fields& f) { f("character", character); }

void Impact::Start() { character = refTo(gameObject().getComponent<CharacterController>()); }

void Impact::Update() {
  const float dt = time().deltaTime;
  if (math::length(impact) > kMinImpact && character) character->move(impact * dt);
  // At 0.02 s per frame this removes a tenth of the velocity, so a blow of 10 on mass 3 goes from
  // 3.33 to 3.0 and stops moving the capsule after about 27 frames.
  impact = math::lerp(impact, Vec3{0}, kDecay * dt);
}

void Impact::OnCollisionEnter(const Collision& c) {
  if (!c.gameObject || !c.gameObject->compareTag(registry::tag::Hands)) return;
  log::info("punch");
  AddImpact(gameObject().forward(), kHandsForce);
}

void Impact::AddImpact(Vec3 dir, float force) { impact += knockBack(dir, force, mass); }

// ---- punchTest ----

namespace {

/// Writes one boolean field by name through a component's field list and skips the rest, so a
/// component of another folder can be marked without this one depending on its type.
class BoolFieldWriter final : public Fields {
public:
  BoolFieldWriter(std::string_view name, bool value) : m_name(name), m_value(value) {}
  bool written() const { return m_written; }

  void field(std::string_view n, bool& v) override {
    if (n == m_name) {
      v = m_value;
      m_written = true;
    }
  }
  void field(std::string_view, std::int32_t&) override {}
  void field(std::string_view, std::uint8_t&) override {}
  void field(std::string_view, float&) override {}
  void field(std::string_view, std::string&) override {}
  void field(std::string_view, Vec3&) override {}
  void field(std::string_view, Color&) override {}
  void field(std::string_view, std::vector<std::int32_t>&) override {}
  void field(std::string_view, std::vector<float>&) override {}
  void field(std::string_view, std::vector<std::string>&) override {}
  void field(std::string_view, std::vector<Color>&) override {}
  void field(std::string_view, TemplateRef&) override {}
  void field(std::string_view, std::vector<TemplateRef>&) override {}
  void field(std::string_view, AssetRef&) override {}
  void field(std::string_view, std::vector<AssetRef>&) override {}
  void field(std::string_view, Event&) override {}
  void refField(std::string_view, const RefSlot&) override {}
  void refListField(std::string_view, const RefListSlot&) override {}

private:
  std::string_view m_name;
  bool m_value;
  bool m_written = false;
};

}  // namespace

void punchTest::OnCollisionEnter(const Collision& c) {
  if (!c.gameObject || !c.gameObject->compareTag(registry::tag::Player)) return;
  log::info("Pujnch");
  if (Component* pc = c.gameObject->getComponentByName("PlayerController")) {
    BoolFieldWriter w("punched", true);
    // The field list hands out references to the live members, so the writer changes the component
    // directly; a controller without a boolean of that name is left unchanged.
    pc->fields(w);
  }
}

}  // namespace ka::player
