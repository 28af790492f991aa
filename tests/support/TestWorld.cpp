/*
 * Drives several engines and one in-memory network from a single virtual clock, m_now, which the
 * network and the peers' network systems read through callbacks. Adding a peer builds its engine,
 * then its systems, then runs the test's own set-up, and loads a scene last, so that the scene
 * finds them in place. Each frame moves the clock first, then the network, then the unpaused peers
 * in the order they were added.
 */
#include "support/TestWorld.h"

#include <gtest/gtest.h>

#include "platform/audio/Audio.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/storage/Preferences.h"

namespace ka::test {

input::ScriptedSource& Peer::keys() {
  engine->makeCurrent();
  return *input::current()->scripted();
}

TestWorld::TestWorld(std::filesystem::path assetsDir, net::LinkConditions conditions, std::uint64_t seed,
                     server::Limits limits)
    : m_assets(std::move(assetsDir)), m_seed(seed), m_net([this] { return m_now; }, limits, conditions, seed) {}

TestWorld::~TestWorld() {
  // Engines first (their clients use the network).
  for (auto& p : m_peers) {
    p->engine->makeCurrent();
    p->engine.reset();
  }
}

Peer& TestWorld::addPeer(const std::string& nickname, int startScene, net::TransportFactory transports) {
  auto p = std::make_unique<Peer>();
  EngineConfig cfg;
  cfg.assetsDir = m_assets;
  // World seed 1 gives its peers 1001, 1002 and so on, and world seed 2 starts at 2001, so two
  // worlds share no engine seed below 1001 peers.
  cfg.seed = m_seed * 1000 + m_peers.size() + 1;
  p->engine = std::make_unique<Engine>(cfg);  // current from here on
  EXPECT_TRUE(p->engine->loadProjectSettings());
  p->prefs = &p->engine->addSystem(std::make_unique<storage::Preferences>(nullptr));
  net::ClientSettings cs;
  cs.nickname = nickname;
  p->network = &p->engine->addSystem(std::make_unique<net::NetworkSystem>(
      *p->engine, cs, transports ? std::move(transports) : m_net.transportFactory(), [this] { return m_now; }));
  if (m_systems & kAudio) audio::AudioSystem::install(*p->engine);
  if (m_systems & kInput) input::InputSystem::install(*p->engine, std::make_unique<input::ScriptedSource>());
  if (m_systems & kPhysics) physics::PhysicsSystem::install(*p->engine);
  if (m_setup) m_setup(*p->engine, static_cast<int>(m_peers.size()));
  if (startScene >= 0) {
    EXPECT_TRUE(p->engine->loadSceneNow(startScene));
  }
  // The vector holds pointers, so a Peer& handed out earlier stays valid when more peers are
  // added.
  m_peers.push_back(std::move(p));
  return *m_peers.back();
}

void TestWorld::frame(float dt) {
  m_now += dt;
  m_net.update();
  for (auto& p : m_peers)
    if (!p->paused) p->engine->frame(dt);
}

void TestWorld::advance(double seconds, float dt) {
  // The slack keeps a rounding error in the summed clock from costing an extra frame: 0.2 s at
  // 1/60 is 12 frames, not 13.
  double end = m_now + seconds - 1e-9;
  while (m_now < end) frame(dt);
}

bool TestWorld::advanceUntil(const std::function<bool()>& done, double maxSeconds, float dt) {
  double end = m_now + maxSeconds;
  // The condition is not tested before the first frame, so one that already holds still costs a
  // frame.
  while (m_now < end) {
    frame(dt);
    if (done()) return true;
  }
  return false;
}

}  // namespace ka::test
