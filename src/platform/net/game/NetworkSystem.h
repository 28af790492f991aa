// The multiplayer service as the game sees it: the session client plugged into the frame loop, networked
// spawns of templates, remote calls dispatched to component methods by name, state sync of views, and
// synchronised scene loads that hold incoming messages until the new scene exists.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/net/Client.h"

namespace ka::net {

class NetworkView;

struct NetworkSettings {
  double interpolationDelay = 0.1;  ///< remote copies show their owner's state this far in the past
  double maxExtrapolation = 0.25;   ///< how long a copy keeps moving on its last velocity after loss
};

class NetworkSystem final : public EngineSystem, private ClientListener {
public:
  /// `clock` should be the engine's game time, so state rates follow --time-scale and tests are exact.
  NetworkSystem(Engine& engine, ClientSettings settings, TransportFactory transports, std::function<double()> clock,
                NetworkSettings netSettings = {});
  ~NetworkSystem() override;

  Client& client() { return *m_client; }
  const Client& client() const { return *m_client; }
  Engine& engine() { return m_engine; }

  // ---- the service, for game code ----
  bool connectUsingSettings() { return m_client->connect(); }
  void disconnect() { m_client->disconnect(); }
  bool isConnected() const { return m_client->isConnected(); }
  bool inRoom() const { return m_client->inRoom(); }
  bool isMasterClient() const { return m_client->isMasterClient(); }
  /// The player count of the current room, 0 outside a room.
  int playerCount() const { return inRoom() ? m_client->room().playerCount() : 0; }
  /// Players of the room the server still hears from (see Player::isAway), 0 outside a room.
  int activePlayerCount() const;
  void setAutomaticallySyncScene(bool on) { m_client->setAutomaticallySyncScene(on); }

  /// Networked spawn owned by this client: every peer gets a copy named by the template. Outside a
  /// room it is a local copy that this client controls.
  Ref<GameObject> instantiate(const std::string& templateName, const Vec3& position, const Quat& rotation,
                              bool roomObject = false);
  /// Synchronised load: the master asks the server, and the room, the master included, loads the level
  /// when the server confirms it; otherwise a local load.
  bool loadLevel(int buildIndex);
  /// A synchronised load this client asked for awaits the server's answer.
  bool levelLoadAwaited() const { return m_client->sceneLoadsAwaited() > 0; }

  NetworkView* view(std::uint32_t id) const;
  /// Used by NetworkView.
  void registerView(NetworkView& v);
  void unregisterView(NetworkView& v);
  void sendRpc(NetworkView& v, const std::string& method, proto::RpcTarget target, const ValueList& args);
  /// Runs a call on the local copy: every component of the object with a method of that name.
  bool dispatchLocal(NetworkView& v, const std::string& method, const ValueList& args);
  /// Messages held while a scene load is pending (tests).
  std::size_t heldMessages() const { return m_held.size(); }
  /// What the player should be told about a room this client had to leave (a level it could not
  /// load), once; empty when there is nothing to tell.
  std::string takeNotice() { return std::exchange(m_notice, {}); }

  // ---- EngineSystem ----
  void beginFrame(Engine&) override;
  void endFrame(Engine&) override;
  void sceneUnloading(Engine&, int) override;
  void sceneLoaded(Engine&, int) override;
  void sceneLoadFailed(Engine&, int index, const std::string& why) override;

private:
  bool sendsState(const NetworkView& v) const;
  void submitStates();
  using Held = std::variant<SpawnEvent, RpcEvent, ObjectsRemovedEvent>;

  // ClientListener
  void onConnected() override;
  void onDisconnected(DisconnectCause cause) override;
  void onJoinedLobby() override;
  void onLeftLobby() override;
  void onRoomListUpdate(const std::vector<RoomInfo>& rooms) override;
  void onCreatedRoom() override;
  void onCreateRoomFailed(ErrorCode code, const std::string& message) override;
  void onJoinedRoom() override;
  void onJoinRoomFailed(ErrorCode code, const std::string& message) override;
  void onJoinRandomFailed(ErrorCode code, const std::string& message) override;
  void onLeftRoom() override;
  void onPlayerEntered(const Player& p) override;
  void onPlayerLeft(const Player& p) override;
  void onMasterClientSwitched(const Player& p) override;
  void onPlayerPropertiesChanged(const Player& p, const PropertyTable& changes) override;
  void onRoomPropertiesChanged(const PropertyTable& changes) override;
  void onServerError(ErrorCode code, const std::string& message) override;
  void onSpawn(const SpawnEvent& ev) override;
  void onRpc(const RpcEvent& ev) override;
  void onState(const StateSnapshot& s) override;
  void onOwnershipChanged(const OwnershipEvent& ev) override;
  void onSceneLoad(const SceneLoadEvent& ev) override;
  void onObjectsRemoved(const ObjectsRemovedEvent& ev) override;

  template <class F>
  void forEachCallbacks(F&& f);
  void applySpawn(const SpawnEvent& ev);
  void applyRpc(const RpcEvent& ev);
  void applyRemoved(const ObjectsRemovedEvent& ev);
  void beginHolding() { m_holding = true; }
  void registerSceneViewsIfMaster();
  std::uint32_t nextOfflineViewId();

  Engine& m_engine;
  std::unique_ptr<Client> m_client;
  NetworkSettings m_settings;
  std::map<std::uint32_t, NetworkView*> m_views;
  bool m_holding = false;
  std::deque<Held> m_held;
  std::uint32_t m_nextOfflineId = 100000;
  int m_askedScene = -1;  ///< the latest synchronised load this client asked for
  std::string m_notice;
};

/// The current engine's multiplayer service (asserts that it has one).
NetworkSystem& network();
/// Null when the current engine has no multiplayer service.
NetworkSystem* networkOrNull();

void registerTypes();

}  // namespace ka::net
