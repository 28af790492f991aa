/*
 * Gives a test a simulated world and a raw pointer to the engine of its first peer. makeWorld
 * replaces the world, and open adds the peer, sets engine and may load a scene. The object helpers
 * work on that engine, so open or openBlank has to run before them.
 */
#include "support/GameFixture.h"

#include "platform/core/GameObject.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/ui/UiQuery.h"

namespace ka::test {

TestWorld& GameFixture::makeWorld(const WorldOptions& options) {
  // Cleared first because it points into the world about to be destroyed. The old world goes
  // before the new one is built, so the fixture never holds two at once.
  engine = nullptr;
  m_world.reset();
  m_world = std::make_unique<TestWorld>(options.assetsDir.empty() ? assets.dir() : options.assetsDir,
                                        options.conditions, options.seed);
  m_world->setSystems(options.systems);
  return *m_world;
}

Peer& GameFixture::open(int scene, const WorldOptions& options) {
  Peer& p = makeWorld(options).addPeer("solo");
  engine = p.engine.get();
  if (scene >= 0) {
    Result<void> loaded = loadScene(scene);
    EXPECT_TRUE(loaded) << "scene " << scene << ": " << loaded.error();
  }
  return p;
}

Peer& GameFixture::openBlank(unsigned systems) {
  assets.buildList(1);
  assets.scene(0, "[]");
  return open(-1, {systems});
}

void GameFixture::TearDown() {
  engine = nullptr;
  m_world.reset();
}

void GameFixture::step(int frames) {
  for (int i = 0; i < frames; ++i) m_world->frame(physics::kFixedStep);
}

Result<void> GameFixture::loadScene(int index) {
  engine->makeCurrent();
  return engine->loadSceneNow(index);
}

GameObject& GameFixture::object(const std::string& name, const Vec3& pos, GameObject* parent) {
  engine->makeCurrent();
  GameObject& o = *engine->createObject(name, parent);
  o.setPosition(pos);
  return o;
}

GameObject& GameFixture::box(const std::string& name, const Vec3& pos, const Vec3& size, bool trigger) {
  GameObject& o = object(name, pos);
  auto& c = o.addComponent<BoxCollider>();
  c.size = size;
  c.isTrigger = trigger;
  return o;
}

CharacterController& GameFixture::capsule(const std::string& name, const Vec3& feet) {
  GameObject& o = object(name, feet);
  auto& cc = o.addComponent<CharacterController>();
  // Half of the 2-unit height, which puts the capsule's bottom at 1 - 1 = 0, the object's own
  // position.
  cc.center = {0, 1, 0};
  cc.skinWidth = 0.02f;
  return cc;
}

void GameFixture::settle(CharacterController& cc) {
  // Moves down by at most 20 × 0.16 = 3.2 units in total, so a capsule placed higher than that
  // does not reach the ground.
  for (int i = 0; i < 20; ++i) cc.move({0, -0.16f, 0});
}

bool GameFixture::press(const std::string& path) {
  engine->makeCurrent();
  return ui::UiQuery(*engine).press(path);
}

Ref<GameObject> GameFixture::spawn(const std::string& name, const Vec3& pos, const Quat& rot) {
  engine->makeCurrent();
  return engine->instantiate(name, pos, rot);
}

}  // namespace ka::test
