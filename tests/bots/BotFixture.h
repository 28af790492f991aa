// A headless world for bot tests: the project's tags and layers over build indices 0..8, the bot
// animation set, a level component with two routes, and bots built in code like the bot template.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bots/BotMovement.h"
#include "match/GameManager.h"
#include "platform/anim/Animator.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/graphics/Graphics.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/sensor/RangeSensor.h"
#include "platform/ui/Widgets.h"
#include "player/NameTag.h"
#include "support/TempAssets.h"

namespace ka::test {

// Builds a small world on disk and in memory, so that a bot can be stepped and measured without
// the shipped levels. open() comes first: it writes the project files, starts the engine with
// physics and puts a bare GameManager in place. The helpers then add floors, markers and bots, and
// step() moves time on. Routes belong on `level` before the first step, because bots pick theirs
// at start-up. This function supplies the one shipped file the world needs, and gives an empty
// string if the file can't be opened.
inline std::string readAsset(const std::string& relative) {
  std::ifstream in(std::string(KA_ASSETS_DIR) + "/" + relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BotWorld : public ::testing::Test {
public:
  // Turns an impulse into a speed change: 150 on this body adds 150 / 60 = 2.5.
  static constexpr float kMass = 60;
  TempAssets assets;
  std::unique_ptr<Engine> engine;
  // Not owned. It is null until open() and must not be used once TearDown has destroyed the
  // engine.
  physics::PhysicsSystem* phys = nullptr;
  log::Capture logs;
  // Held here because this manager sits on no scene object, so the engine does not keep it alive.
  std::shared_ptr<match::GameManager> level;

  /// Engine with every scene index up to 8 empty; `sceneIndex` active.
  void open(int sceneIndex = 4) {
    std::string scenes;
    for (int i = 0; i <= 8; ++i) {
      // The comma goes before every entry but the first, which keeps the array valid JSON. Index 1
      // gives ,{"index":1,"name":"S1","file":"scenes/s1.json"}.
      scenes += std::string(i ? "," : "") + R"({"index":)" + std::to_string(i) + R"(,"name":"S)" + std::to_string(i) +
                R"(","file":"scenes/s)" + std::to_string(i) + R"(.json"})";
      assets.scene(i, "[]");
    }
    assets.write("build.json", R"({"scenes":[)" + scenes + R"(],
      "tags":["Player","Bot","FightBot","Ball","Wall","Ground","Lollipop","TinCan","BucketBall","Sauce",
              "RollingPlat","Punch","FallingTile","Jump"],
      "layers":["Default","TransparentFX","Ignore Raycast","Trigger","Water","UI","Character","Ragdoll",
                "ColliderLayer","ColliderInactiveLayer","Bot","Sensor"]})");
    // The engine reads from the temporary folder, not the shipped one, so the controller that
    // bot() names has to be copied in.
    assets.write("anim/Bot.json", readAsset("anim/Bot.json"));
    physics::registerTypes();
    sensor::registerTypes();
    bots::registerTypes();
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    engine = std::make_unique<Engine>(cfg);
    engine->makeCurrent();
    // A failed ASSERT leaves open() only, not the test that called it. A test that must stop there
    // has to check HasFatalFailure().
    ASSERT_TRUE(engine->loadProjectSettings());
    phys = &physics::PhysicsSystem::install(*engine);
    ASSERT_TRUE(engine->loadSceneNow(sceneIndex));
    level = std::make_shared<match::GameManager>();
    match::GameManager::instance = Ref<match::GameManager>(level);
  }
  // Destroys the engine while the assets, the log capture and `level` still exist.
  void TearDown() override { engine.reset(); }

  /// Frames of exactly one fixed step each.
  void step(int frames = 1) {
    // A frame as long as the fixed step keeps frames and physics steps one to one, so tests can
    // count steps as time.
    for (int i = 0; i < frames; ++i) engine->frame(physics::kFixedStep);
  }

  // `pos` is a world position even with a parent: bot() passes feet plus offset for the name tag.
  GameObject& object(const std::string& name, const Vec3& pos, GameObject* parent = nullptr) {
    GameObject& o = *engine->createObject(name, parent);
    o.setPosition(pos);
    return o;
  }
  GameObject& box(const std::string& name, const Vec3& pos, const Vec3& size, const std::string& tag = "Untagged",
                  bool trigger = false) {
    // The box is centred on `pos`, so a floor of height 1 at y = -0.5 has its top at 0.
    GameObject& o = object(name, pos);
    auto& c = o.addComponent<BoxCollider>();
    c.size = size;
    c.isTrigger = trigger;
    o.setTag(tag);
    return o;
  }
  /// A small trigger marker such as a route point.
  GameObject& point(const std::string& name, const Vec3& pos, const std::string& tag = "FightBot") {
    GameObject& o = object(name, pos);
    auto& c = o.addComponent<SphereCollider>();
    c.radius = 0.3f;
    // As a trigger it can be sensed and walked through; a solid marker would block the bot it
    // guides.
    c.isTrigger = true;
    o.setTag(tag);
    return o;
  }
  /// A bot like the template: body with frozen rotation, capsule, sensor, animator, name tag.
  bots::BOT_Movement& bot(const Vec3& feet, bool useGravity = true, const std::string& name = "bot") {
    GameObject& o = object(name, feet);
    o.setTag("Bot");
    auto& body = o.addComponent<Rigidbody>();
    body.mass = kMass;
    body.useGravity = useGravity;
    body.freezeRotationX = body.freezeRotationY = body.freezeRotationZ = true;
    auto& capsule = o.addComponent<CapsuleCollider>();
    // The object's position is at the feet, so the capsule is raised by 1 to stand on the floor.
    capsule.center = {0, 1, 0};
    capsule.radius = 0.4f;
    auto& sensor = o.addComponent<RangeSensor>();
    sensor.radius = 50;
    auto& animator = o.addComponent<anim::Animator>();
    animator.setController("Bot");
    GameObject& tagObj = object("NameTag", feet + Vec3{0, 2.5f, 0}, &o);
    auto& text = tagObj.addComponent<ui::WorldText>();
    auto& tagComp = tagObj.addComponent<player::NameTagBots>();
    tagComp.nameTag = refTo(&text);
    auto& b = o.addComponent<bots::BOT_Movement>();
    b.Tag = refTo(&tagComp);
    b.anim = refTo(&animator);
    b.Rsensor = refTo(&sensor);
    // An extra pull apart from useGravity: each frame adds 10 × -3 × frame time to the vertical
    // speed, even for a bot made without gravity.
    b.gravity = -3;
    return b;
  }
  std::vector<Ref<GameObject>> refs(std::initializer_list<GameObject*> objs) {
    // Keeps the caller's order, which matters for routes because bots retire points by index.
    std::vector<Ref<GameObject>> out;
    for (auto* o : objs) out.push_back(refTo(o));
    return out;
  }
  static bool contains(const std::vector<Ref<GameObject>>& list, const GameObject* o) {
    for (auto& r : list)
      if (r.get() == o) return true;
    // Reached when no entry is the same object; equal names or positions don't count as a match.
    return false;
  }
};

}  // namespace ka::test
