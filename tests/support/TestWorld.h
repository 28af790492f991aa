// The one way tests make engines: one or more peers (each an Engine with its systems) on the virtual
// clock, the real room server on the in-memory network, captured logs, and helpers to advance time.
// Peers run their frames in turn; the current engine is switched for each. Nothing here reads the wall
// clock, so a run is the same under any load.
#pragma once

#include <cstdint>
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

namespace ka::input {
class ScriptedSource;
}

namespace ka::test {

/// Systems a peer gets besides its preferences and network (which every peer has).
enum Systems : unsigned {
  kNoSystems = 0,
  kAudio = 1,    ///< headless audio that records what plays
  kInput = 2,    ///< input from a scripted source
  kPhysics = 4,  ///< the physics system
  kGameSystems = kAudio | kInput | kPhysics,
};

struct Peer {
  std::unique_ptr<Engine> engine;
  net::NetworkSystem* network = nullptr;
  storage::Preferences* prefs = nullptr;
  /// Skipped by `TestWorld::frame`: a stalled phone, which neither runs nor reads nor sends anything.
  bool paused = false;
  Engine* operator->() { return engine.get(); }
  /// The scripted input source (the peer needs kInput); makes this engine current.
  input::ScriptedSource& keys();
};

/// Runs `fn` with `p`'s engine current.
template <class F>
auto in(Peer& p, F&& fn) {
  p.engine->makeCurrent();
  return fn();
}

class TestWorld {
public:
  /// Extra set-up for each new peer, after its systems are installed.
  using Setup = std::function<void(Engine&, int peerIndex)>;

  explicit TestWorld(std::filesystem::path assetsDir, net::LinkConditions conditions = {}, std::uint64_t seed = 1,
                     server::Limits limits = {});
  ~TestWorld();
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  /// Which systems each new peer gets (none by default).
  void setSystems(unsigned systems) { m_systems = systems; }
  void setSetup(Setup s) { m_setup = std::move(s); }

  /// A new peer with the given nickname, its engine current and seeded from the world's seed and its
  /// index. `startScene` >= 0 loads that scene at once. `transports` replaces the in-memory network
  /// for this peer (a transport that fails, for example).
  Peer& addPeer(const std::string& nickname, int startScene = -1, net::TransportFactory transports = {});

  /// `peers` peers in room `room`: "host" connects and creates it, "p1".. connect and join it, each
  /// taking the next spawn point. `connected` runs for each right after it asked to connect.
  /// With `level` >= 0 the host then loads that level for everyone and half a second passes.
  void meet(int peers, const std::string& room, int level = -1, const std::function<void(Peer&)>& connected = nullptr);
  /// The master `host` loads `level` with bots on, as the menu leaves them for a level.
  void loadLevelWithBots(Peer& host, int level);

  Peer& peer(std::size_t i) { return *m_peers.at(i); }
  std::size_t peerCount() const { return m_peers.size(); }

  /// One frame on every peer, `dt` seconds of game time.
  void frame(float dt = 1.0f / 60);
  /// Frames until `seconds` of game time have passed.
  void advance(double seconds, float dt = 1.0f / 60);
  /// Frames until `done` holds (checked after each frame) or `maxSeconds` pass. True if it held.
  bool advanceUntil(const std::function<bool()>& done, double maxSeconds = 30, float dt = 1.0f / 60);

  double now() const { return m_now; }
  net::MemoryNetwork& net() { return m_net; }
  log::Capture& logs() { return m_logs; }

private:
  std::filesystem::path m_assets;
  std::uint64_t m_seed;
  double m_now = 0;
  log::Capture m_logs;
  net::MemoryNetwork m_net;
  unsigned m_systems = kNoSystems;
  Setup m_setup;
  std::vector<std::unique_ptr<Peer>> m_peers;
};

}  // namespace ka::test
