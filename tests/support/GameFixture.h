// The single-engine fixture: a TestWorld whose first peer is the engine under test, with helpers to
// advance its time and build objects in code. More peers join the same in-memory network through
// `world().addPeer`, and tests of several peers use `makeWorld` alone.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/TempAssets.h"
#include "support/TestWorld.h"

namespace ka {
class CharacterController;
}

namespace ka::test {

struct WorldOptions {
  unsigned systems = kGameSystems;
  std::filesystem::path assetsDir;  ///< empty: the fixture's own `assets`
  net::LinkConditions conditions{};
  std::uint64_t seed = 1;
};

class GameFixture : public ::testing::Test {
public:
  /// A throw-away assets folder the world reads unless told otherwise.
  TempAssets assets;
  /// The first peer's engine once `open` ran.
  Engine* engine = nullptr;

  /// A fresh world without peers (the previous one, if any, is destroyed first).
  TestWorld& makeWorld(const WorldOptions& options = {});
  /// The world made last.
  TestWorld& world() { return *m_world; }
  /// A fresh world with one peer, "solo", its engine current. With `scene` >= 0 that scene is loaded
  /// (a refused load fails the test).
  Peer& open(int scene = -1, const WorldOptions& options = {});
  /// `open` on the fixture's own assets holding just an empty scene 0 (not loaded): for objects built in code.
  Peer& openBlank(unsigned systems);
  Peer& peer() { return m_world->peer(0); }

  /// Frames of exactly one fixed physics step each.
  void step(int frames = 1);
  void frame(float dt = 1.0f / 60) { m_world->frame(dt); }
  void advance(double seconds) { m_world->advance(seconds); }
  bool advanceUntil(const std::function<bool()>& done, double maxSeconds = 30) {
    return m_world->advanceUntil(done, maxSeconds);
  }
  log::Capture& logs() { return m_world->logs(); }

  /// Loads a scene by build index now, on the solo engine. The reason when it is refused.
  Result<void> loadScene(int index);
  /// An empty object at `pos` (under `parent` when given).
  GameObject& object(const std::string& name, const Vec3& pos, GameObject* parent = nullptr);
  /// An object with a box collider of `size`.
  GameObject& box(const std::string& name, const Vec3& pos, const Vec3& size, bool trigger = false);
  /// A 40 × 40 floor whose top is at height 0.
  GameObject& floor() { return box("floor", {0, -0.5f, 0}, {40, 1, 40}); }
  /// A 2-tall capsule of radius 0.5 whose object position is its feet.
  CharacterController& capsule(const std::string& name, const Vec3& feet);
  /// Lets the capsule fall onto whatever is below it.
  static void settle(CharacterController& cc);
  /// Presses the button at `path` like a finger would. False when there is none or it is not operable.
  bool press(const std::string& path);
  /// A local copy of template `name` at `pos`; empty when refused.
  Ref<GameObject> spawn(const std::string& name, const Vec3& pos, const Quat& rot = Quat(1, 0, 0, 0));

  void TearDown() override;

private:
  std::unique_ptr<TestWorld> m_world;
};

}  // namespace ka::test
