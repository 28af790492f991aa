/*
 * Places pooled objects at random points, collects them again, and makes the seeded choices for
 * belts and doors. ObstaclePool fills its list with hidden copies in Start, and PlaceEnemy tries
 * to take one out after each interval; the trigger volumes hide an object with their tag and give
 * it back through AddEnemies. They reach their pool through GameManager2::instance and its
 * RefScript, which ReferenceScript sets shortly after its own start. Pools, belts and doors wait
 * for the round seed from Course before drawing.
 */
#include "obstacles/Spawners.h"

#include <algorithm>
#include <limits>
#include <string>

#include "obstacles/Course.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Rigidbody.h"
#include "registry/Registry.h"

namespace ka::obstacles {

// ---- pools ----

void ObstaclePool::fields(Fields& f) {
  f("TinCanPoolList", TinCanPoolList);
  f("TinCanSpawnPts", TinCanSpawnPts);
  f("TinCanTemplate", TinCanTemplate);
  f("TinCanCount", TinCanCount);
  f("SpawnPts", SpawnPts);
}

void ObstaclePool::Start() {
  SpawnPts = static_cast<std::int32_t>(TinCanSpawnPts.size());
  CreateEnemy(TinCanTemplate);
  // The type name in the key gives two different pool types on one object separate streams.
  Course::get().whenSeeded(*this, Course::pieceId(gameObject()) + "|" + typeName(), [this](Random& r) {
    // Copied because r lives only for this callback, while PlaceEnemy goes on drawing from the
    // stream.
    m_random = r;
    m_seeded = true;
  });
  m_placing = startRoutine(PlaceEnemy(m_interval));
}

void ObstaclePool::CreateEnemy(const TemplateRef& templ) {
  if (templ.empty()) return;
  const Quat rotation = math::euler(0, -20, 90);
  for (std::int32_t n = 0; n < TinCanCount; ++n) {
    Ref<GameObject> copy = engine().instantiate(templ.name, gameObject().position(), rotation);
    if (!copy.alive()) return;  // refused template: the engine logged why
    copy->setActive(false);
    TinCanPoolList.push_back(copy);
  }
}

Routine ObstaclePool::PlaceEnemy(float interval) {
  for (;;) {
    co_await wait(interval);
    if (!m_seeded) {
      log::warning(gameObject().path() + ": no round seed yet; nothing placed");
      continue;
    }
    // Drawn even when nothing can be placed, so every peer stays on the same point sequence.
    EnemyAt(m_random.range(0, SpawnPts));
  }
}

void ObstaclePool::EnemyAt(std::int32_t point) {
  // Nothing to take or nowhere to put it: this step is skipped and the routine goes on.
  std::erase_if(TinCanPoolList, [](const Ref<GameObject>& o) { return !o.alive(); });
  if (TinCanPoolList.empty() || point < 0 || static_cast<std::size_t>(point) >= TinCanSpawnPts.size()) return;
  const Ref<GameObject>& at = TinCanSpawnPts[point];
  // Checked before anything leaves the list, so a missing spawn point does not cost the pool an
  // object.
  if (!at.alive()) return;
  // Taken from the back, where AddEnemies also puts returned objects, so the last one returned is
  // the first one reused.
  Ref<GameObject> obj = TinCanPoolList.back();
  TinCanPoolList.pop_back();
  obj->setPosition(at->position());
  obj->setActive(true);
}

void ObstaclePool::AddEnemies(GameObject& obj) {
  // The same object may be handed in more than once; listed twice, it could be taken again while
  // still in play.
  bool listed = std::any_of(TinCanPoolList.begin(), TinCanPoolList.end(),
                            [&](const Ref<GameObject>& o) { return o.get() == &obj; });
  if (!listed) TinCanPoolList.push_back(refTo(&obj));
}

// Gives null while any link of the chain is unset, as RefScript may be before
// ReferenceScript::ManageMethod has run, so callers must handle null.
PoolManager* tinCanPool() {
  Ref<GameManager2>& gm = GameManager2::instance.get();
  if (!gm.alive() || !gm->RefScript.alive() || !gm->RefScript->poolManagerScript.alive()) return nullptr;
  return gm->RefScript->poolManagerScript.get();
}

PoolManager_BB* bucketBallPool() {
  Ref<GameManager2>& gm = GameManager2::instance.get();
  if (!gm.alive() || !gm->RefScript.alive() || !gm->RefScript->poolManager2Script.alive()) return nullptr;
  return gm->RefScript->poolManager2Script.get();
}

// ---- recycling volumes ----

namespace {

void recycle(Collider& other, std::string_view tag, ObstaclePool* pool) {
  GameObject& obj = other.gameObject();
  if (!obj.compareTag(tag)) return;
  // Hidden even when no pool is known; in that case it is not put back on a list here.
  obj.setActive(false);
  if (pool) pool->AddEnemies(obj);
}

}  // namespace

void TinCanManager::fields(Fields& f) {
  f("TinCan1", TinCan1);
  f("TinCan2", TinCan2);
}

void TinCanManager::Start() {
  rb1 = TinCan1.alive() ? TinCan1->getComponent<Rigidbody>() : nullptr;
  rb2 = TinCan2.alive() ? TinCan2->getComponent<Rigidbody>() : nullptr;
}

void TinCanManager::OnTriggerEnter(Collider& other) { recycle(other, registry::tag::TinCan, tinCanPool()); }

void bucketBallManager::OnTriggerEnter(Collider& other) { recycle(other, registry::tag::BucketBall, bucketBallPool()); }

// ---- conveyor belt ----

void conveyorBelt::fields(Fields& f) {
  f("push", push);
  f("arrayOfObjects", arrayOfObjects);
  f("level1", level1);
  f("choices", choices);
  f("length", length);
}

void conveyorBelt::Start() {
  if (!level1) return;
  Course::get().whenSeeded(*this, Course::pieceId(gameObject()) + "|conveyorBelt", [this](Random& r) {
    length = static_cast<std::int32_t>(choices.size());
    // With no choices there is nothing to index, and push keeps the value it had.
    if (length == 0) return;
    push = Vec3(0, 0, static_cast<float>(choices[r.range(0, length)]));
  });
}

void conveyorBelt::ActivateRandomObject() {
  GameObject* best = nullptr;
  float bestKey = std::numeric_limits<float>::infinity();
  // Picks evenly among the inactive objects in one pass: each draws a key and the lowest wins.
  // Keys 0.7, 0.2 and 0.5 activate the second. If all are active, best stays null and nothing
  // happens.
  for (auto& o : arrayOfObjects) {
    if (!o.alive() || o->activeSelf()) continue;
    float key = random().value();
    if (key < bestKey) {
      bestKey = key;
      best = o.get();
    }
  }
  if (best) best->setActive(true);
}

// ---- door row and pool holder ----

const Vec3 GameManager2::kDoorPositions[3] = {{-88.9f, -0.5f, -37.4f},
                                              {-88.9f, -0.5f, -22.4f},
                                              {-88.9f, -0.5f, -7.400002f}};

void GameManager2::fields(Fields& f) {
  f("RefScript", RefScript);
  f("Doors", Doors);
  f("DoorPos", DoorPos);
}

void GameManager2::Awake() {
  // The first live instance stays; a later one destroys its whole object, not just this component.
  if (instance.get().alive() && instance.get().get() != this) {
    engine().destroy(gameObject());
    return;
  }
  instance = refTo(this);
}

void GameManager2::Start() {
  Course::get().whenSeeded(*this, Course::pieceId(gameObject()) + "|GameManager2", [this](Random& r) {
    for (const Vec3& pos : kDoorPositions) {
      int k = r.range(0, 3);
      // k is drawn before this test, so a missing template leaves the draws for the later doors
      // unchanged. The same template may be drawn for several doors.
      if (static_cast<std::size_t>(k) >= Doors.size() || Doors[k].empty()) {
        log::warning(gameObject().path() + ": no door template " + std::to_string(k) + "; that door is left out");
        continue;
      }
      engine().instantiate(Doors[k].name, pos, Quat(1, 0, 0, 0));
    }
  });
}

void ReferenceScript::fields(Fields& f) {
  f("poolManagerScript", poolManagerScript);
  f("poolManager2Script", poolManager2Script);
}

void ReferenceScript::Start() { invoke("ManageMethod", 0.2f); }

void ReferenceScript::ManageMethod() {
  Ref<GameObject> holder = engine().find(registry::object::GameManager2);
  // No retry follows here: if the holder is not found, its RefScript stays as it was.
  if (!holder.alive()) return;
  if (auto* gm = holder->getComponent<GameManager2>()) gm->RefScript = refTo(this);
}

}  // namespace ka::obstacles
