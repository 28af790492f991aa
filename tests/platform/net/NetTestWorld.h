// Test fixture: the real room server on the in-memory network, several clients, a virtual clock, and a
// listener per client that records every callback in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/Client.h"
#include "platform/net/MemoryNetwork.h"

namespace ka::net::test {

/// Records callbacks; `log` holds one short line per callback in arrival order.
struct Recorder : ClientListener {
  std::vector<std::string> log;
  std::vector<std::vector<RoomInfo>> roomLists;
  std::vector<ErrorCode> failures;  ///< create / join / join-random failures
  std::vector<ErrorCode> errors;    ///< server refusals
  std::vector<SpawnEvent> spawns;
  std::vector<RpcEvent> rpcs;
  std::vector<StateSnapshot> states;
  std::vector<OwnershipEvent> ownership;
  std::vector<SceneLoadEvent> scenes;
  std::vector<ObjectsRemovedEvent> removed;
  std::vector<std::int32_t> masters;
  std::vector<Player> left;  ///< as onPlayerLeft gave them
  std::vector<DisconnectCause> disconnects;

  void onConnected() override { log.push_back("connected"); }
  void onDisconnected(DisconnectCause c) override {
    disconnects.push_back(c);
    log.push_back(std::string("disconnected ") + proto::toString(c));
  }
  void onJoinedLobby() override { log.push_back("lobby"); }
  void onLeftLobby() override { log.push_back("left lobby"); }
  void onRoomListUpdate(const std::vector<RoomInfo>& r) override {
    roomLists.push_back(r);
    log.push_back("roomlist");
  }
  void onCreatedRoom() override { log.push_back("created"); }
  void onCreateRoomFailed(ErrorCode c, const std::string&) override {
    failures.push_back(c);
    log.push_back("create failed");
  }
  void onJoinedRoom() override { log.push_back("joined"); }
  void onJoinRoomFailed(ErrorCode c, const std::string&) override {
    failures.push_back(c);
    log.push_back("join failed");
  }
  void onJoinRandomFailed(ErrorCode c, const std::string&) override {
    failures.push_back(c);
    log.push_back("random failed");
  }
  void onLeftRoom() override { log.push_back("left"); }
  void onPlayerEntered(const Player& p) override { log.push_back("entered " + std::to_string(p.actorNumber)); }
  void onPlayerLeft(const Player& p) override {
    left.push_back(p);
    log.push_back("player left " + std::to_string(p.actorNumber));
  }
  void onMasterClientSwitched(const Player& p) override {
    masters.push_back(p.actorNumber);
    log.push_back("master " + std::to_string(p.actorNumber));
  }
  void onPlayerPropertiesChanged(const Player& p, const PropertyTable&) override {
    log.push_back("player props " + std::to_string(p.actorNumber));
  }
  void onRoomPropertiesChanged(const PropertyTable&) override { log.push_back("room props"); }
  void onServerError(ErrorCode c, const std::string&) override {
    errors.push_back(c);
    log.push_back(std::string("error ") + proto::toString(c));
  }
  void onSpawn(const SpawnEvent& e) override {
    spawns.push_back(e);
    log.push_back("spawn " + e.templateName);
  }
  void onRpc(const RpcEvent& e) override {
    rpcs.push_back(e);
    log.push_back("rpc " + e.method);
  }
  void onState(const StateSnapshot& s) override { states.push_back(s); }
  void onOwnershipChanged(const OwnershipEvent& e) override {
    ownership.push_back(e);
    log.push_back("owner " + std::to_string(e.viewId) + "=" + std::to_string(e.newOwner));
  }
  void onSceneLoad(const SceneLoadEvent& e) override {
    scenes.push_back(e);
    log.push_back("scene " + std::to_string(e.sceneIndex));
  }
  void onObjectsRemoved(const ObjectsRemovedEvent& e) override {
    removed.push_back(e);
    log.push_back("removed " + std::to_string(e.actor));
  }
};

struct TestPeer {
  Recorder rec;
  std::unique_ptr<Client> client;
  bool frozen = false;  ///< skipped by `step`: a client that stopped running (a dead or stalled phone)
  Client* operator->() { return client.get(); }
};

/// Owns the clock, the network and the peers. `step` advances the virtual clock by 10 ms and lets the
/// server and every client run once; `settle` runs enough steps for any exchange to complete.
class NetTestWorld {
public:
  explicit NetTestWorld(server::Limits limits = {}, LinkConditions conditions = {}, std::uint64_t seed = 1)
      : m_net([this] { return m_now; }, limits, conditions, seed) {}

  /// A new client, connected and accepted.
  TestPeer& connect(const std::string& nickname) {
    auto p = std::make_unique<TestPeer>();
    ClientSettings s;
    s.nickname = nickname;
    p->client = std::make_unique<Client>(s, m_net.transportFactory(), [this] { return m_now; });
    p->client->addListener(&p->rec);
    p->client->connect();
    m_peers.push_back(std::move(p));
    settle();
    return *m_peers.back();
  }

  /// A connected client that has created (or, with `join`, joined) `room`.
  TestPeer& inRoom(const std::string& nickname, const std::string& room, bool create, RoomOptions options = {}) {
    TestPeer& p = connect(nickname);
    if (create) p->createRoom(room, options);
    else p->joinRoom(room);
    settle();
    return p;
  }

  void step(double dt = 0.01) {
    m_now += dt;
    m_net.update();
    for (auto& p : m_peers)
      if (!p->frozen) p->client->service();
  }
  void settle(int steps = 30) {
    for (int i = 0; i < steps; ++i) step();
  }

  MemoryNetwork& net() { return m_net; }
  double now() const { return m_now; }

private:
  double m_now = 0;
  MemoryNetwork m_net;
  std::vector<std::unique_ptr<TestPeer>> m_peers;
};

}  // namespace ka::net::test
