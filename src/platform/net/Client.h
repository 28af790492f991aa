// The game's session with the room server: connection, lobby, rooms, players and properties, spawns,
// remote calls, ownership, scene loads, teams and state sync. Callbacks run only inside `service()`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Transport.h"
#include "platform/net/protocol/Messages.h"

namespace ka::net {

using ErrorCode = proto::ErrorCode;
using RpcTarget = proto::RpcTarget;
using Ownership = proto::Ownership;
using StateSnapshot = proto::StateSnapshot;
using AnimParam = proto::AnimParam;

/// What the app configures once; the defaults suit the game.
struct ClientSettings {
  std::string nickname;
  double stateSendRate = 20;  ///< state updates per second for owned objects
};

/// Options of a new room (a defaults struct: set what differs).
struct RoomOptions {
  std::uint8_t maxPlayers = 0;  ///< 0: the server's largest room
  bool isOpen = true;
  bool isVisible = true;
  PropertyTable customProperties;
  std::vector<std::string> lobbyProperties;  ///< custom properties that lobby room lists carry
};

/// One entry of a lobby room-list report.
struct RoomInfo {
  std::string name;
  int playerCount = 0;
  int maxPlayers = 0;
  bool removedFromList = false;
  PropertyTable customProperties;  ///< lobby-listed properties only
};

struct Player {
  std::int32_t actorNumber = 0;
  std::string nickname;
  PropertyTable customProperties;
  bool isLocal = false;
  /// Only on the copy given to onPlayerLeft: the player left with becomeInactive. Rooms keep no
  /// inactive places, so this is information for the game; the actor number is not given again.
  bool isInactive = false;
  /// The server has not heard from this player for a while (a dead or cut-off connection); it may come back.
  bool isAway = false;
};

struct Room {
  std::string name;
  int maxPlayers = 0;
  bool isOpen = true;
  bool isVisible = true;
  PropertyTable customProperties;
  std::vector<std::string> lobbyProperties;
  std::vector<Player> players;  ///< in join order
  std::int32_t masterActor = 0;
  bool hasScene = false;  ///< false until the master's first synchronised load
  std::int32_t sceneIndex = -1;
  std::string sceneName;
  int playerCount() const { return static_cast<int>(players.size()); }
};

struct SpawnOptions {
  std::uint8_t viewCount = 1;
  Ownership ownership = Ownership::Fixed;
  bool roomObject = false;  ///< master only: the object passes to the next master instead of leaving
};

struct SpawnEvent {
  std::int32_t sender = 0;
  std::string templateName;
  Vec3 position{0};
  Quat rotation{1, 0, 0, 0};
  std::vector<std::uint32_t> viewIds;
  Ownership ownership = Ownership::Fixed;
  bool roomObject = false;
};

struct RpcEvent {
  std::int32_t sender = 0;
  std::uint32_t viewId = 0;
  std::string method;
  ValueList args;
};

struct OwnershipEvent {
  std::uint32_t viewId = 0;
  std::int32_t newOwner = 0;  ///< 0: the master client controls it
  std::int32_t previousOwner = 0;
};

struct SceneLoadEvent {
  std::int32_t sender = 0;
  std::int32_t sceneIndex = 0;
  std::string sceneName;
};

struct ObjectsRemovedEvent {
  std::int32_t actor = 0;
  std::vector<std::uint32_t> viewIds;
};

/// A service team: name and the one-byte code kept in player property "_pt".
struct Team {
  std::string name;
  std::uint8_t code = 0;
};

/// A connect attempt that ended before the server accepted this client.
struct ConnectFailure {
  std::string address;  ///< "host:port" as configured; empty when the transport has none
  DisconnectCause cause = DisconnectCause::ClientTimeout;
  std::string reason;         ///< the transport's words, or empty
  bool wasConnected = false;  ///< the server had accepted this client: a connection lost, not refused
  /// "could not connect to the room server at HOST:PORT" ("lost the connection to ..." once connected)
  std::string what() const;
  /// The reason, or else the cause in words.
  std::string why() const;
  /// what() + ": " + why()
  std::string describe() const { return what() + ": " + why(); }
};

/// Callback base. Every hook is optional. Hooks run on the game thread inside `Client::service()`
/// (remote calls to All also run inside `Client::rpc` on the sender). References passed to a hook are
/// valid only during it.
class ClientListener {
public:
  virtual ~ClientListener() = default;
  virtual void onConnected() {}
  virtual void onDisconnected(DisconnectCause) {}
  virtual void onJoinedLobby() {}
  virtual void onLeftLobby() {}
  virtual void onRoomListUpdate(const std::vector<RoomInfo>&) {}
  virtual void onCreatedRoom() {}
  virtual void onCreateRoomFailed(ErrorCode, const std::string&) {}
  virtual void onJoinedRoom() {}
  virtual void onJoinRoomFailed(ErrorCode, const std::string&) {}
  virtual void onJoinRandomFailed(ErrorCode, const std::string&) {}
  virtual void onLeftRoom() {}
  virtual void onPlayerEntered(const Player&) {}
  virtual void onPlayerLeft(const Player&) {}
  virtual void onMasterClientSwitched(const Player&) {}
  virtual void onPlayerPropertiesChanged(const Player&, const PropertyTable&) {}
  virtual void onRoomPropertiesChanged(const PropertyTable&) {}
  /// The server refused something this client sent.
  virtual void onServerError(ErrorCode, const std::string&) {}
  virtual void onSpawn(const SpawnEvent&) {}
  virtual void onRpc(const RpcEvent&) {}
  virtual void onState(const StateSnapshot&) {}
  virtual void onOwnershipChanged(const OwnershipEvent&) {}
  /// A synchronised scene load to follow (only with automatic sync on), also on joining a room that
  /// has a scene.
  virtual void onSceneLoad(const SceneLoadEvent&) {}
  virtual void onObjectsRemoved(const ObjectsRemovedEvent&) {}
};

/// The client. Not thread-safe: every call, and every callback, on the game thread. It owns its
/// transport; listeners are owned by the caller and must be removed before they are destroyed.
class Client {
public:
  enum class State { Disconnected, Connecting, Connected, InRoom };

  /// `clock` gives seconds (virtual in tests); `transports` makes the transport for each connect.
  Client(ClientSettings settings, TransportFactory transports, std::function<double()> clock);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// How to reach another server when one redirects a create or join there; without it a redirect
  /// fails the operation.
  void setRedirectTransports(AddressTransportFactory transports) { m_redirectTransports = std::move(transports); }

  void addListener(ClientListener* listener);
  void removeListener(ClientListener* listener);

  /// Delivers everything received since the last call and sends state when due. Once per frame.
  void service();

  // Connection.
  /// Starts connecting; false when already connected or connecting.
  bool connect();
  /// Ends the connection at once; `onDisconnected(ClientDisconnect)` follows in the next `service()`.
  void disconnect();
  State state() const { return m_state; }
  /// True once the server has accepted this client (and while in a room, or following a redirect to the
  /// server of the room it asked for).
  bool isConnected() const { return m_state == State::Connected || m_state == State::InRoom || m_redirect.has_value(); }
  /// Set when the latest connect attempt failed, just before its `onDisconnected`; cleared by `connect()`.
  const std::optional<ConnectFailure>& connectFailure() const { return m_connectFailure; }
  /// Set when an accepted connection ended without this client asking (a timeout, a kick, a shutdown), so
  /// the menu can say why the match ended; cleared by `connect()`.
  const std::optional<ConnectFailure>& connectionLost() const { return m_connectionLost; }
  /// Server time in seconds, estimated from the handshake; the base of snapshot timestamps.
  double serverTime() const;

  // Lobby.
  bool joinLobby();
  bool leaveLobby();
  bool inLobby() const { return m_inLobby; }

  // Rooms. Each returns false (and sends nothing) when the client is in the wrong state.
  /// Empty name: the server makes a unique one.
  bool createRoom(const std::string& name, const RoomOptions& options);
  bool joinRoom(const std::string& name);
  bool joinRandomRoom();
  /// `becomeInactive` reaches the others' onPlayerLeft (Player::isInactive); otherwise it is a leave.
  bool leaveRoom(bool becomeInactive = false);
  bool inRoom() const { return m_state == State::InRoom; }
  /// The current room; meaningful only while `inRoom()`. Valid until the next `service()` or leave.
  const Room& room() const { return m_room; }

  // Players.
  const Player* localPlayer() const;
  std::int32_t localActor() const { return m_localActor; }
  const Player* player(std::int32_t actor) const;
  const Player* masterClient() const { return player(m_room.masterActor); }
  bool isMasterClient() const { return inRoom() && m_room.masterActor == m_localActor; }
  const std::string& nickname() const { return m_settings.nickname; }
  void setNickname(const std::string& nickname);
  /// Writes the local player's properties (a value of kind none removes a key); every peer sees them.
  bool setLocalPlayerProperties(const PropertyTable& changes);

  // Room changes, master client only (others are refused locally with a warning).
  bool setRoomOpen(bool open);
  bool setRoomVisible(bool visible);
  bool setRoomProperties(const PropertyTable& changes);

  // Objects.
  /// Networked spawn owned by this client. The caller creates its own copy at once (no onSpawn here);
  /// the returned event carries the view ids. Empty view ids when not in a room.
  SpawnEvent spawn(const std::string& templateName, const Vec3& position, const Quat& rotation,
                   const SpawnOptions& options = {});
  /// Remote call by name. Targets All and AllBuffered run the local handler at once, inside this call.
  bool rpc(std::uint32_t viewId, const std::string& method, const ValueList& args, RpcTarget target);
  /// Takes a takeover view; refused by the server (onServerError) for fixed views.
  bool requestOwnership(std::uint32_t viewId);
  /// Hands a takeover view this client controls to another player.
  bool transferOwnership(std::uint32_t viewId, std::int32_t newOwner);
  /// Master only: ownership modes of the current scene's views (ids 1..999; unlisted ones are fixed).
  bool registerSceneViews(const std::vector<proto::SceneViewMode>& views);
  /// The actor controlling a view as far as this client knows (the master for scene views), 0 if unknown.
  std::int32_t controllerOf(std::uint32_t viewId) const;
  bool isMine(std::uint32_t viewId) const { return inRoom() && controllerOf(viewId) == m_localActor; }
  /// The room's count of synchronised loads as of the latest load this client followed.
  std::uint32_t sceneGeneration() const { return m_sceneGeneration; }

  // Scenes.
  void setAutomaticallySyncScene(bool on) { m_syncScene = on; }
  bool automaticallySyncScene() const { return m_syncScene; }
  /// Master only: asks the server to load a scene for the room. Every client, this one included, loads
  /// it on the server's SceneLoadEvent; a master replaced before the server got this is refused, and
  /// nobody loads anything.
  bool loadScene(std::int32_t sceneIndex, const std::string& sceneName = {});
  /// Loads this client asked for that the server has neither confirmed nor refused yet.
  int sceneLoadsAwaited() const { return m_sceneLoadsAsked; }

  // State sync.
  /// Queues the latest state of an owned view; sent at the state rate, one datagram under the MTU.
  void submitState(const StateSnapshot& snapshot);
  /// Called when a state tick is due, just before it is sent, to submit the snapshots of that
  /// tick (so the game captures its objects once per tick, not once per frame).
  void setStateSource(std::function<void()> source) { m_stateSource = std::move(source); }
  void setStateSendRate(double perSecond) { m_settings.stateSendRate = perSecond; }

  // Teams.
  /// The teams of the current scene (configured per scene, for example "Red" = 1, "Blue" = 2).
  void setTeams(std::vector<Team> teams) { m_teams = std::move(teams); }
  /// Joins a team by writing "_pt"; refused with a warning for an unknown team or when already in one.
  bool joinTeam(const std::string& name);
  /// Leaves the local player's team ("_pt" removed).
  bool leaveTeam();
  std::optional<Team> teamOf(const Player& player) const;
  /// Players of a team, in join order.
  std::vector<const Player*> teamMembers(const std::string& name) const;

  /// Sends a packet as is. For tests and tools: nothing is checked.
  void sendRaw(std::uint8_t channel, std::span<const std::uint8_t> data);

private:
  struct ViewInfo {
    std::int32_t creator = 0;
    std::int32_t owner = 0;  ///< 0: the master
  };

  template <class F>
  void notify(F&& f);
  void later(std::function<void()> f) { m_pending.push_back(std::move(f)); }
  void handle(const TransportEvent& ev);
  /// Channel 0: picks the handler by type byte; room events are dropped outside a room.
  void handlePacket(std::span<const std::uint8_t> data);
  /// Decodes `M` and hands it to `handler`; a malformed message is logged and dropped.
  template <class M>
  void receive(std::span<const std::uint8_t> data, void (Client::*handler)(M&));
  // One handler per server message, as decoded.
  void handleWelcome(proto::Welcome& m);
  void handleError(proto::Error& m);
  void handleLobbyJoined();
  void handleLobbyLeft();
  void handleRoomList(proto::RoomList& m);
  void handleOpFailed(proto::OpFailed& m);
  void handleJoinedRoom(proto::JoinedRoom& m);
  void handlePlayerJoined(proto::PlayerJoined& m);
  void handlePlayerLeft(proto::PlayerLeft& m);
  void handleMasterChanged(proto::MasterChanged& m);
  void handlePlayerAway(proto::PlayerAway& m);
  void handleNicknameChanged(proto::NicknameChanged& m);
  void handlePlayerProps(proto::PlayerPropsChanged& m);
  void handleRoomProps(proto::RoomPropsChanged& m);
  void handleSpawn(proto::SpawnEvent& m);
  void handleRpc(proto::RpcEvent& m);
  void handleOwnership(proto::OwnershipChanged& m);
  void handleSceneLoad(proto::SceneLoadEvent& m);
  void handleObjectsRemoved(proto::ObjectsRemoved& m);
  void handleRedirect(proto::Redirect& m);
  /// Sends a create or join and keeps it, so that a redirect can repeat it on the other server.
  template <class M>
  void sendOperation(const M& m);
  void handleState(std::span<const std::uint8_t> data);
  void lostConnection(DisconnectCause cause, const std::string& reason = {});
  void resetRoom();
  void sendState();
  /// Forgets all state sync of the room or scene being left.
  void clearStateSync();
  Player* findPlayer(std::int32_t actor);
  template <class M>
  void send(const M& m, std::uint8_t channel = proto::kChannelReliable);

  ClientSettings m_settings;
  TransportFactory m_transports;
  std::function<double()> m_clock;
  std::function<void()> m_stateSource;
  std::unique_ptr<Transport> m_transport;
  std::vector<ClientListener*> m_listeners;
  std::vector<std::function<void()>> m_pending;  ///< callbacks raised outside service()

  State m_state = State::Disconnected;
  std::optional<ConnectFailure> m_connectFailure;
  std::optional<ConnectFailure> m_connectionLost;
  std::string m_refusal;  ///< the server's reason, when it refused this connection
  bool m_helloSent = false;
  bool m_inLobby = false;
  bool m_syncScene = true;
  double m_serverOffset = 0;
  Room m_room;
  std::int32_t m_localActor = 0;
  std::uint32_t m_nextViewSlot = 1;
  /// The room's scene generation as of the latest load this client sent or followed; stamped on
  /// spawns and calls so the server can refuse those that crossed a load.
  std::uint32_t m_sceneGeneration = 0;
  int m_sceneLoadsAsked = 0;  ///< see sceneLoadsAwaited
  std::map<std::uint32_t, ViewInfo> m_views;
  std::map<std::uint32_t, StateSnapshot> m_outState;
  /// Per owned view: which parts its next entry carries.
  std::map<std::uint32_t, proto::StateChangeTracker> m_outChanges;
  /// The remote views' recent states, which bundle entries are differences from, and what we acknowledge.
  /// Kept over scene loads (the server takes bases only from what we acknowledged, so a scene view's
  /// new state that overtook the load stays usable); cleared with the room.
  proto::StateReceiver m_inState;
  std::vector<StateSnapshot> m_received;
  double m_nextStateSend = 0;
  double m_nextHeartbeat = 0;
  /// The latest takeover asked for, per view: when, and whether an ownership change has come since.
  struct TakeoverAsked {
    double at = 0;
    bool answered = false;
  };
  std::map<std::uint32_t, TakeoverAsked> m_ownershipAsked;
  std::vector<Team> m_teams;

  AddressTransportFactory m_redirectTransports;
  std::vector<std::uint8_t> m_operation;  ///< the latest create or join as sent, repeated after a redirect
  proto::MsgType m_operationType = proto::MsgType::JoinRoom;
  bool m_randomAsJoin = false;  ///< a join-random redirected as a join of the room found: fails as a join-random
  int m_redirects = 0;          ///< followed for the latest operation; a bound against loops
  std::optional<proto::Redirect> m_redirect;  ///< connecting to the server a redirect named
  bool m_quietLobbyJoin = false;              ///< the lobby joined again after a redirect, which the game never left
};

}  // namespace ka::net
