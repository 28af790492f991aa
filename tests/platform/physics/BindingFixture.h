// A headless engine with a physics system and helpers to build objects with colliders, bodies
// and capsules in code, plus a component that records the physics hooks it receives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/physics/PhysicsSystem.h"
#include "support/TempAssets.h"

namespace ka::test {

/// Records "<hook>:<other object>" for every physics hook, plus the last reports themselves.
class HookLog : public Component {
public:
  std::vector<std::string> log;
  std::vector<ControllerColliderHit> hits;
  std::vector<Collision> collisions;
  void OnCollisionEnter(const Collision& c) override { note("CollisionEnter", c); }
  void OnCollisionStay(const Collision& c) override { note("CollisionStay", c); }
  void OnCollisionExit(const Collision& c) override { note("CollisionExit", c); }
  void OnTriggerEnter(Collider& c) override { log.push_back("TriggerEnter:" + c.gameObject().name()); }
  void OnTriggerStay(Collider& c) override { log.push_back("TriggerStay:" + c.gameObject().name()); }
  void OnTriggerExit(Collider& c) override { log.push_back("TriggerExit:" + c.gameObject().name()); }
  void OnControllerColliderHit(const ControllerColliderHit& h) override {
    log.push_back("Hit:" + h.gameObject->name());
    hits.push_back(h);
  }
  int count(const std::string& entry) const {
    int n = 0;
    for (auto& e : log) n += e == entry;
    return n;
  }

private:
  void note(const std::string& hook, const Collision& c) {
    log.push_back(hook + ":" + c.gameObject->name());
    collisions.push_back(c);
  }
};

class BindingFixture : public ::testing::Test {
public:
  TempAssets assets;
  std::unique_ptr<Engine> engine;
  physics::PhysicsSystem* phys = nullptr;

  void SetUp() override {
    assets.buildList(1);
    assets.scene(0, "[]");
    physics::registerTypes();
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    engine = std::make_unique<Engine>(cfg);
    ASSERT_TRUE(engine->loadProjectSettings());
    phys = &physics::PhysicsSystem::install(*engine);
  }
  void TearDown() override { engine.reset(); }

  /// One frame of exactly one fixed step.
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) engine->frame(physics::kFixedStep);
  }

  GameObject& object(const std::string& name, const Vec3& pos, GameObject* parent = nullptr) {
    GameObject& o = *engine->createObject(name, parent);
    o.setPosition(pos);
    return o;
  }
  GameObject& box(const std::string& name, const Vec3& pos, const Vec3& size, bool trigger = false) {
    GameObject& o = object(name, pos);
    auto& c = o.addComponent<BoxCollider>();
    c.size = size;
    c.isTrigger = trigger;
    return o;
  }
  GameObject& floor() { return box("floor", {0, -0.5f, 0}, {40, 1, 40}); }
  /// A 2-tall capsule of radius 0.5 whose object position is its feet.
  CharacterController& capsule(const std::string& name, const Vec3& feet) {
    GameObject& o = object(name, feet);
    auto& cc = o.addComponent<CharacterController>();
    cc.center = {0, 1, 0};
    cc.skinWidth = 0.02f;
    return cc;
  }
  void settle(CharacterController& cc) {
    for (int i = 0; i < 20; ++i) cc.move({0, -0.16f, 0});
  }
};

}  // namespace ka::test
