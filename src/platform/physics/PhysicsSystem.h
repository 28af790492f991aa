// Binds the physics world to the engine: builds world objects for collider, body and character
// components, steps once per fixed step, and delivers contact and trigger reports to components.
#pragma once

#include <array>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/physics/CharacterController.h"
#include "platform/physics/Collider.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody.h"

namespace ka::physics {

/// Closest hit of a ray query. Pointers are valid until the next frame (or removal).
struct RaycastHit {
  Vec3 point{0};
  Vec3 normal{0};
  float distance = 0;
  Collider* collider = nullptr;
  GameObject* gameObject = nullptr;
  Rigidbody* rigidbody = nullptr;
};

/// Layer masks from the current engine's project layers.
struct LayerMask {
  /// Mask of the named layers; unknown names are logged and skipped.
  static std::uint32_t getMask(std::initializer_list<std::string_view> names);
  static std::uint32_t getMask(const std::vector<std::string>& names);
  /// Layer number of a name, -1 when unknown.
  static int nameToLayer(std::string_view name);
  static std::string layerToName(int layer);
  /// Every layer except "Ignore Raycast".
  static std::uint32_t defaultRaycastLayers();
};

/// One world per engine (one engine is one peer). Owned by the engine; game thread only.
/// Components register in OnEnable and leave in OnDisable; world objects are created lazily at
/// the next sync, in component creation order, so fields set right after addComponent count.
/// Reports are delivered after the step, never inside it; hooks run on the components of the
/// collider's object and, when different, of its body's object, if that object is active
/// (disabled components included, so that a report can enable them).
class PhysicsSystem final : public EngineSystem {
public:
  explicit PhysicsSystem(Engine& engine);
  ~PhysicsSystem() override;

  /// The engine's physics system, added if missing. Call at start-up, not from inside a frame.
  static PhysicsSystem& install(Engine& engine);

  PhysicsWorld& world() { return m_world; }
  const PhysicsWorld& world() const { return m_world; }
  Engine& engine() const { return m_engine; }

  /// Push changes, one world step, pull dynamic poses, deliver the step's reports.
  void fixedStep(Engine&, float dt) override;

  /// Builds pending world objects and pushes poses and settings changed by game code. Moves,
  /// queries and steps call it; call it yourself only after bypassing those. Kinematic targets,
  /// which only the step reads, are pushed by fixedStep.
  void sync();
  /// Builds pending world objects only (cheap when nothing is pending).
  void buildPending();

  /// Closest hit (triggers only with `includeTriggers`); colliders the ray starts in are missed.
  std::optional<RaycastHit> raycast(const Vec3& origin, const Vec3& direction, float maxDistance,
                                    std::optional<std::uint32_t> layerMask = {}, bool includeTriggers = false);
  /// Colliders overlapping the sphere, in creation order.
  std::vector<Collider*> overlapSphere(const Vec3& center, float radius, std::optional<std::uint32_t> layerMask = {},
                                       bool includeTriggers = false);

  /// The collider component behind a world user-data value (alive or not), or null.
  Collider* colliderFor(std::uint64_t userData) const;
  GameObject* objectFor(std::uint64_t userData) const;

  // ---- used by the components ----
  void addCollider(Collider& c);
  void removeCollider(Collider& c);
  void addBody(Rigidbody& b);
  void removeBody(Rigidbody& b);
  /// Colliders built attached to `b`, or that would attach to it now, are rebuilt at the next sync.
  void reattachColliders(Rigidbody& b);
  void deliverHits(CharacterController& mover, const std::vector<CharacterHit>& hits);
  /// During a sync: no object's pose (layer) changed since the previous complete sync, so the
  /// stamps (layers) the built objects recorded then still hold.
  bool posesUnchanged() const { return m_posesUnchanged; }
  bool layersUnchanged() const { return m_layersUnchanged; }

private:
  struct Entry {
    Ref<Collider> collider;
    Ref<GameObject> object;  ///< keeps the object readable for exits after destruction
  };
  void syncAll(bool forStep);
  void syncBodies(bool forStep);
  void syncMembership();
  void forgetSynced();
  void pullPoses();
  void deliverEvents();
  void deliverContact(EventType type, const Entry& self, const Entry& other, const ContactEvent& e, bool selfIsA);
  void deliverTrigger(EventType type, const Entry& self, const Entry& other);
  static std::array<GameObject*, 2> receiversOf(const Entry& self);
  static bool anyReceiver(const Entry& self, unsigned hook);
  template <class Fn>
  static void forComponents(GameObject& o, unsigned hook, Fn&& fn);
  template <class Fn>
  void forReceivers(const Entry& self, unsigned hook, Fn&& fn);

  Engine& m_engine;
  PhysicsWorld m_world;
  std::vector<Collider*> m_pendingColliders;
  std::vector<Rigidbody*> m_pendingBodies;
  std::vector<Collider*> m_colliders;  ///< built, creation order
  std::vector<Rigidbody*> m_bodies;    ///< built and enabled, creation order
  std::unordered_map<std::uint64_t, Entry> m_byKey;
  std::unordered_map<std::uint64_t, Ref<Rigidbody>> m_bodyByKey;
  std::vector<std::uint64_t> m_retired;   ///< keys removed since the last step began
  std::vector<std::uint64_t> m_retiring;  ///< keys whose exits the current step reports
  std::vector<Rigidbody*> m_pullOrder;
  std::vector<Collider*> m_syncList;
  /// Counters seen at the end of the last complete sync; registrations forget them.
  std::uint64_t m_syncedPoses = ~std::uint64_t{0};
  std::uint64_t m_syncedLayers = ~std::uint64_t{0};
  std::uint64_t m_syncedMembership = ~std::uint64_t{0};
  bool m_posesUnchanged = false;
  bool m_layersUnchanged = false;  ///< sync's snapshot of m_colliders (kept to reuse its storage)
};

/// The current engine's physics system, or null.
PhysicsSystem* physicsOrNull();
/// The current engine's physics system (asserts that there is one).
PhysicsSystem& physics();

/// Ray query on the current engine's world; nothing when there is no physics system.
std::optional<RaycastHit> raycast(const Vec3& origin, const Vec3& direction, float maxDistance = 1e30f,
                                  std::optional<std::uint32_t> layerMask = {}, bool includeTriggers = false);
std::vector<Collider*> overlapSphere(const Vec3& center, float radius, std::optional<std::uint32_t> layerMask = {},
                                     bool includeTriggers = false);

/// Registers BoxCollider, SphereCollider, CapsuleCollider, CylinderCollider, MeshCollider,
/// Rigidbody and CharacterController with the type registry.
void registerTypes();

}  // namespace ka::physics
