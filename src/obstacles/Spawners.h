// Spawner pools (tin cans, bucket balls) with their recycling volumes, the conveyor belt, and the
// level's door row and pool-reference holder. Spawn points, belt pushes and doors come from the
// course's round seed, so every peer throws the same obstacles at the same points.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/core/Fields.h"
#include "platform/core/Random.h"
#include "platform/core/Ref.h"

namespace ka {
class GameObject;
class Collider;
class Rigidbody;
}  // namespace ka

namespace ka::obstacles {

/// A pool of inactive copies placed at random spawn points, one per interval, last in first out.
class ObstaclePool : public Component {
public:
  std::vector<Ref<GameObject>> TinCanPoolList;
  std::vector<Ref<GameObject>> TinCanSpawnPts;
  TemplateRef TinCanTemplate;
  std::int32_t TinCanCount = 10;
  std::int32_t SpawnPts = 0;

  void fields(Fields& f) override;
  void Start() override;

  void CreateEnemy(const TemplateRef& templ);
  Routine PlaceEnemy(float interval);
  void EnemyAt(std::int32_t point);
  /// Hands an object back; one already in the pool is not listed twice.
  void AddEnemies(GameObject& obj);

protected:
  explicit ObstaclePool(float interval) : m_interval(interval) { setHooks(0); }

private:
  float m_interval;
  Random m_random;
  bool m_seeded = false;
  RoutineId m_placing;
};

class PoolManager : public ObstaclePool {
public:
  static constexpr float kInterval = 2;
  PoolManager() : ObstaclePool(kInterval) {}
};

class PoolManager_BB : public ObstaclePool {
public:
  static constexpr float kInterval = 4;
  PoolManager_BB() : ObstaclePool(kInterval) {}
};

/// Recycles tin cans that enter its trigger volume.
class TinCanManager : public Component {
public:
  TinCanManager() { setHooks(0); }
  Ref<GameObject> TinCan1, TinCan2;
  Rigidbody* rb1 = nullptr;  ///< looked up at start; not read
  Rigidbody* rb2 = nullptr;
  void fields(Fields& f) override;
  void Start() override;
  void OnTriggerEnter(Collider& other) override;
};

/// Recycles bucket balls that enter its trigger volume.
class bucketBallManager : public Component {
public:
  bucketBallManager() { setHooks(0); }
  void OnTriggerEnter(Collider& other) override;
};

class conveyorBelt : public Component {
public:
  conveyorBelt() { setHooks(0); }
  Vec3 push{0, 0, 0};
  std::vector<Ref<GameObject>> arrayOfObjects;
  bool level1 = false;
  std::vector<std::int32_t> choices{-6, -4};
  std::int32_t length = 0;

  void fields(Fields& f) override;
  void Start() override;
  void ActivateRandomObject();
};

class ReferenceScript;

class GameManager2 : public Component {
public:
  /// The three door positions, in build order.
  static const Vec3 kDoorPositions[3];

  GameManager2() { setHooks(0); }
  static inline ClassWide<Ref<GameManager2>> instance{};
  Ref<ReferenceScript> RefScript;
  std::vector<TemplateRef> Doors;
  Ref<GameObject> DoorPos;  ///< not used

  void fields(Fields& f) override;
  void Awake() override;
  void Start() override;
};

class ReferenceScript : public Component {
public:
  ReferenceScript() { setHooks(0); }
  Ref<PoolManager> poolManagerScript;
  Ref<PoolManager_BB> poolManager2Script;

  void fields(Fields& f) override;
  void Start() override;
  void ManageMethod();
};

/// The level's tin-can and bucket-ball pools, through GameManager2's instance (null when unset).
PoolManager* tinCanPool();
PoolManager_BB* bucketBallPool();

}  // namespace ka::obstacles
