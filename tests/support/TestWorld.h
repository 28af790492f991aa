// The headless workhorse of game tests: one or more peers (each an Engine with its systems) on the
// virtual clock, the real room server on the in-memory network, captured logs, and helpers to advance
// time. Peers run their frames in turn; the current engine is switched for each.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/net/MemoryNetwork.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/storage/Preferences.h"

namespace ka::test {

struct Peer {
  std::unique_ptr<Engine> engine;
  net::NetworkSystem* network = nullptr;
  storage::Preferences* prefs = nullptr;
  Engine* operator->() { return engine.get(); }
};

class TestWorld {
public:
  /// Extra systems for each new peer (input, audio, physics...), added after preferences and network.
  using Setup = std::function<void(Engine&, int peerIndex)>;

  explicit TestWorld(std::filesystem::path assetsDir, net::LinkConditions conditions = {}, std::uint64_t seed = 1,
                     server::Limits limits = {})
      : m_assets(std::move(assetsDir)), m_seed(seed), m_net([this] { return m_now; }, limits, conditions, seed) {}

  ~TestWorld() {
    // Engines first (their clients use the network).
    for (auto& p : m_peers) {
      p->engine->makeCurrent();
      p->engine.reset();
    }
  }

  void setSetup(Setup s) { m_setup = std::move(s); }

  /// A new peer with the given nickname. `startScene` >= 0 loads that scene at once.
  Peer& addPeer(const std::string& nickname, int startScene = -1) {
    auto p = std::make_unique<Peer>();
    EngineConfig cfg;
    cfg.assetsDir = m_assets;
    cfg.seed = m_seed * 1000 + m_peers.size() + 1;
    p->engine = std::make_unique<Engine>(cfg);
    p->engine->loadProjectSettings();
    p->prefs = &p->engine->addSystem(std::make_unique<storage::Preferences>(nullptr));
    net::ClientSettings cs;
    cs.nickname = nickname;
    p->network = &p->engine->addSystem(
        std::make_unique<net::NetworkSystem>(*p->engine, cs, m_net.transportFactory(), [this] { return m_now; }));
    if (m_setup) m_setup(*p->engine, static_cast<int>(m_peers.size()));
    if (startScene >= 0) p->engine->loadSceneNow(startScene);
    m_peers.push_back(std::move(p));
    return *m_peers.back();
  }

  Peer& peer(std::size_t i) { return *m_peers.at(i); }
  std::size_t peerCount() const { return m_peers.size(); }

  /// One frame on every peer, `dt` seconds of game time.
  void frame(float dt = 1.0f / 60) {
    m_now += dt;
    m_net.update();
    for (auto& p : m_peers) p->engine->frame(dt);
  }
  /// Frames until `seconds` of game time have passed.
  void advance(double seconds, float dt = 1.0f / 60) {
    double end = m_now + seconds - 1e-9;
    while (m_now < end) frame(dt);
  }
  /// Frames until `done` holds (checked after each frame) or `maxSeconds` pass. True if it held.
  bool advanceUntil(const std::function<bool()>& done, double maxSeconds = 30, float dt = 1.0f / 60) {
    double end = m_now + maxSeconds;
    while (m_now < end) {
      frame(dt);
      if (done()) return true;
    }
    return false;
  }

  double now() const { return m_now; }
  net::MemoryNetwork& net() { return m_net; }
  log::Capture& logs() { return m_logs; }

private:
  std::filesystem::path m_assets;
  std::uint64_t m_seed;
  double m_now = 0;
  log::Capture m_logs;
  net::MemoryNetwork m_net;
  Setup m_setup;
  std::vector<std::unique_ptr<Peer>> m_peers;
};

}  // namespace ka::test
