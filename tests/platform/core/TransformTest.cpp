// World poses through the hierarchy, and the kept world poses and pose stamps staying right
// whatever mix of moves, reparenting and reads comes.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/Random.h"
#include "support/TempAssets.h"

namespace ka {
namespace {

class TransformTest : public ::testing::Test {
protected:
  void SetUp() override {
    assets.buildList(1);
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    engine = std::make_unique<Engine>(cfg);
    ASSERT_TRUE(engine->loadProjectSettings());
  }
  GameObject& make(const char* name, GameObject* parent = nullptr) { return *engine->createObject(name, parent); }
  test::TempAssets assets;
  std::unique_ptr<Engine> engine;
};

void expectNear(const Vec3& a, const Vec3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

TEST_F(TransformTest, ChildrenFollowTheirParentsRotationScaleAndPosition) {
  GameObject& root = make("root");
  GameObject& arm = make("arm", &root);
  root.setPosition({1, 0, 0});
  root.setRotation(math::euler(0, 90, 0));  // heading 90: local +z points to world +x
  root.setLocalScale({2, 2, 2});
  arm.setLocalPosition({0, 0, 1});
  expectNear(arm.position(), {3, 0, 0}, "scaled, turned and moved");
  expectNear(arm.forward(), {1, 0, 0}, "turned with the parent");

  arm.setPosition({1, 5, 0});  // world placement under the parent
  expectNear(arm.position(), {1, 5, 0}, "world set");
  expectNear(arm.localPosition(), {0, 2.5f, 0}, "kept as local");

  // Reparenting keeps the world pose when asked, else keeps the local one.
  GameObject& other = make("other");
  other.setPosition({0, 0, 10});
  arm.setParent(&other, true);
  expectNear(arm.position(), {1, 5, 0}, "kept world");
  arm.setParent(&root, false);
  expectNear(arm.localPosition(), {1, 5, -10}, "kept local");
}

TEST_F(TransformTest, KeptPosesAndStampsStayRightUnderAnyMixOfMovesAndReads) {
  // A small tree; random moves, reparents and reads, checked against a walk up the parents
  // (transformPoint keeps nothing) and against the rule that a changed pose changes the stamp.
  std::vector<GameObject*> nodes{&make("n0")};
  Random rng(7);
  for (int i = 1; i < 9; ++i) nodes.push_back(&make("n", nodes[static_cast<std::size_t>(rng.range(0, i))]));
  struct Seen {
    std::uint64_t stamp;
    Vec3 position;
  };
  std::map<GameObject*, Seen> seen;
  auto pick = [&] { return nodes[static_cast<std::size_t>(rng.range(0, static_cast<int>(nodes.size())))]; };
  auto vec = [&] { return Vec3{rng.range(-5.0f, 5.0f), rng.range(-5.0f, 5.0f), rng.range(-5.0f, 5.0f)}; };
  for (int step = 0; step < 4000; ++step) {
    GameObject* n = pick();
    switch (rng.range(0, 8)) {
      case 0:
        n->setLocalPosition(vec());
        break;
      case 1:
        n->setPosition(vec());
        break;
      case 2:
        n->setRotation(math::euler(vec() * 30.0f));
        break;
      case 3:
        n->setPositionAndRotation(vec(), math::euler(vec() * 30.0f));
        break;
      case 4: {
        GameObject* p = pick();
        n->setParent(p == n ? nullptr : p, rng.range(0, 2) == 0);  // a cycle is refused
        break;
      }
      case 5: {  // the kept world pose only
        const Vec3 truth = n->transformPoint({0, 0, 0});
        const Vec3 kept = n->position();
        ASSERT_NEAR(kept.x, truth.x, 1e-3f) << "step " << step;
        ASSERT_NEAR(kept.y, truth.y, 1e-3f) << "step " << step;
        ASSERT_NEAR(kept.z, truth.z, 1e-3f) << "step " << step;
        break;
      }
      default: {  // the stamp only, as the physics sync reads it
        const Vec3 truth = n->transformPoint({0, 0, 0});
        const std::uint64_t stamp = n->poseStamp();
        auto it = seen.find(n);
        if (it != seen.end() && glm::length(it->second.position - truth) > 1e-3f) {
          ASSERT_NE(stamp, it->second.stamp) << "moved without a new stamp, step " << step;
        }
        seen[n] = {stamp, truth};
      }
    }
  }
}

}  // namespace
}  // namespace ka
