// The messages of the Knockabout room protocol (version kProtocolVersion), shared by the client and the
// server. Each message is one packet: a type byte, then its members in the order its `visit` names them
// (see "Member descriptions" in Wire.h); docs/protocol.md is the reference.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/net/protocol/Wire.h"

namespace ka::net::proto {

/// Bumped on every incompatible change; a client with another version is refused.
/// Version 2 added the scene generation to Spawn, Rpc, JoinedRoom and SceneLoadEvent; version 3 made
/// rotation, velocity and animation optional parts of a state entry and the bundle age one byte; version 5
/// added the server's Redirect; version 6 made bundle entries differences from a state the client
/// acknowledged (StateAck in StateUpdate and Heartbeat); version 7 sends SceneLoadEvent to the master
/// that asked for the load too, which loads only then; version 8 lets a bundle carry up to three entries
/// of one view, oldest first, each a state the owner sent.
constexpr std::uint16_t kProtocolVersion = 8;
/// First field of Hello: "KNAB" little-endian, so stray datagrams are refused early.
constexpr std::uint32_t kMagic = 0x42414E4B;

/// ENet channel 0: reliable ordered (operations, events, remote calls).
constexpr std::uint8_t kChannelReliable = 0;
/// ENet channel 1: unreliable sequenced (state sync).
constexpr std::uint8_t kChannelState = 1;
constexpr std::uint8_t kChannelCount = 2;

/// Path MTU the state channel is sized for; ENet's own MTU is set to this value.
constexpr std::size_t kPathMtu = 1392;
/// Largest state datagram payload: the MTU minus ENet's protocol header (4), an unreliable send command
/// (8), a checksum (4) and headroom, so that ENet never fragments state.
constexpr std::size_t kMaxStatePayload = 1360;

/// View ids: actor n owns [n * kViewsPerActor, n * kViewsPerActor + kViewsPerActor - 1]; ids 1..999 are
/// scene objects controlled by the master client. 0 is never a view.
constexpr std::uint32_t kViewsPerActor = 1000;
constexpr std::uint32_t kMaxSceneViewId = 999;

using wire::kMaxListCount;
using wire::kMaxText;

enum class MsgType : std::uint8_t {
  // Client to server.
  Hello = 1,
  JoinLobby = 2,
  LeaveLobby = 3,
  CreateRoom = 4,
  JoinRoom = 5,
  JoinRandom = 6,
  LeaveRoom = 7,
  SetNickname = 8,
  SetPlayerProps = 9,
  SetRoomProps = 10,
  Spawn = 11,
  Rpc = 12,
  RequestOwnership = 13,
  TransferOwnership = 14,
  LoadScene = 15,
  SceneViews = 16,
  StateUpdate = 17,
  Heartbeat = 18,  ///< state channel: "still here" while a client in a room has nothing else to send
  // Server to client.
  Welcome = 64,
  Error = 65,
  LobbyJoined = 66,
  LobbyLeft = 67,
  RoomList = 68,
  OpFailed = 69,
  JoinedRoom = 70,
  PlayerJoined = 71,
  PlayerLeft = 72,
  MasterChanged = 73,
  NicknameChanged = 74,
  PlayerPropsChanged = 75,
  RoomPropsChanged = 76,
  SpawnEvent = 77,
  RpcEvent = 78,
  OwnershipChanged = 79,
  SceneLoadEvent = 80,
  ObjectsRemoved = 81,
  StateBundle = 82,
  PlayerAway = 83,
  Redirect = 84,
};

/// Why an operation or message was refused. Also the failure code of create / join / join-random.
enum class ErrorCode : std::uint8_t {
  Ok = 0,
  Malformed = 1,
  Oversized = 2,
  RateLimited = 3,
  NotInRoom = 4,
  NotMaster = 5,
  NotOwner = 6,
  BadViewRange = 7,
  ViewExists = 8,
  UnknownView = 9,
  FixedOwnership = 10,
  ForeignProperties = 11,
  TooManyProperties = 12,
  OperationNotAllowed = 13,
  GameDoesNotExist = 14,
  GameFull = 15,
  GameClosed = 16,
  GameIdAlreadyExists = 17,
  NoRandomMatchFound = 18,
  ServerFull = 19,
  BadTarget = 20,
  UnknownMessage = 21,
  StaleScene = 22,  ///< a spawn or call made in a scene the room has left
};
const char* toString(ErrorCode code);

/// Why a connection ended; the server sends it as ENet's disconnect data (0 is a timeout).
enum class DisconnectCause : std::uint32_t {
  ClientTimeout = 0,
  ServerShutdown = 1,
  Refused = 2,
  Kicked = 3,
  ClientDisconnect = 4,
};
const char* toString(DisconnectCause cause);

/// Remote-call targets.
enum class RpcTarget : std::uint8_t { All = 0, Others = 1, AllBuffered = 2 };

/// Ownership mode of a network view: fixed views never change owner; takeover views go to whoever asks.
enum class Ownership : std::uint8_t { Fixed = 0, Takeover = 1 };

struct Hello {
  static constexpr MsgType kType = MsgType::Hello;
  std::uint32_t magic = kMagic;
  std::uint16_t version = kProtocolVersion;
  std::string nickname;
  template <class V>
  void visit(V& v) {
    v("magic", magic, wire::Fixed32{});
    v("version", version);
    v("nickname", nickname);
  }
};

struct Welcome {
  static constexpr MsgType kType = MsgType::Welcome;
  std::uint16_t version = kProtocolVersion;
  std::uint32_t serverTimeMs = 0;
  template <class V>
  void visit(V& v) {
    v("version", version);
    v("serverTimeMs", serverTimeMs, wire::Fixed32{});
  }
};

struct Error {
  static constexpr MsgType kType = MsgType::Error;
  ErrorCode code = ErrorCode::Ok;
  std::uint8_t about = 0;  ///< the type byte of the refused message (0 when it could not be read)
  std::string text;
  template <class V>
  void visit(V& v) {
    v("code", code, wire::AnyByte{});
    v("about", about);
    v("text", text);
  }
};

/// A message with no fields (JoinLobby, LeaveLobby, JoinRandom, LobbyJoined, LobbyLeft).
template <MsgType T>
struct Empty {
  static constexpr MsgType kType = T;
  template <class V>
  void visit(V&) {}
};
using JoinLobby = Empty<MsgType::JoinLobby>;
using LeaveLobby = Empty<MsgType::LeaveLobby>;
using JoinRandom = Empty<MsgType::JoinRandom>;
using LobbyJoined = Empty<MsgType::LobbyJoined>;
using LobbyLeft = Empty<MsgType::LobbyLeft>;

struct RoomOptionsWire {
  std::uint8_t maxPlayers = 0;  ///< 0: the server's limit
  bool open = true;
  bool visible = true;
  PropertyTable properties;
  std::vector<std::string> lobbyProperties;
  template <class V>
  void visit(V& v) {
    v("maxPlayers", maxPlayers);
    v("open", open);
    v("visible", visible);
    v("properties", properties);
    v("lobbyProperties", lobbyProperties);
  }
};

struct CreateRoom {
  static constexpr MsgType kType = MsgType::CreateRoom;
  std::string name;  ///< empty: the server makes a unique name
  RoomOptionsWire options;
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("options", options);
  }
};

struct JoinRoom {
  static constexpr MsgType kType = MsgType::JoinRoom;
  std::string name;
  template <class V>
  void visit(V& v) {
    v("name", name);
  }
};

struct LeaveRoom {
  static constexpr MsgType kType = MsgType::LeaveRoom;
  bool becomeInactive = false;
  template <class V>
  void visit(V& v) {
    v("becomeInactive", becomeInactive);
  }
};

/// Failure of CreateRoom, JoinRoom or JoinRandom.
struct OpFailed {
  static constexpr MsgType kType = MsgType::OpFailed;
  MsgType op = MsgType::CreateRoom;
  ErrorCode code = ErrorCode::Ok;
  std::string text;
  template <class V>
  void visit(V& v) {
    v("op", op, wire::AnyByte{});
    v("code", code, wire::AnyByte{});
    v("text", text);
  }
};

/// One entry of a lobby room list.
struct RoomListEntry {
  std::string name;
  std::uint8_t playerCount = 0;
  std::uint8_t maxPlayers = 0;
  bool removed = false;
  PropertyTable properties;  ///< the lobby-listed custom properties only
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("playerCount", playerCount);
    v("maxPlayers", maxPlayers);
    v("removed", removed);
    v("properties", properties);
  }
};

struct RoomList {
  static constexpr MsgType kType = MsgType::RoomList;
  bool full = false;  ///< true: the whole list (on joining the lobby); false: changed rooms only
  std::vector<RoomListEntry> rooms;
  template <class V>
  void visit(V& v) {
    v("full", full);
    v("rooms", rooms);
  }
};

struct PlayerInfo {
  std::int32_t actor = 0;
  std::string nickname;
  PropertyTable properties;
  template <class V>
  void visit(V& v) {
    v("actor", actor);
    v("nickname", nickname);
    v("properties", properties);
  }
};

struct JoinedRoom {
  static constexpr MsgType kType = MsgType::JoinedRoom;
  bool created = false;
  std::string name;
  std::int32_t localActor = 0;
  std::int32_t masterActor = 0;
  std::uint8_t maxPlayers = 0;
  bool open = true;
  bool visible = true;
  PropertyTable properties;
  std::vector<std::string> lobbyProperties;
  bool hasScene = false;  ///< false until the master's first synchronised load
  std::int32_t sceneIndex = -1;
  std::string sceneName;
  /// Counts the room's synchronised loads (0 before the first). Senders stamp it on spawns and calls.
  std::uint32_t sceneGeneration = 0;
  std::vector<PlayerInfo> players;  ///< in join order, the local player included
  template <class V>
  void visit(V& v) {
    v("created", created);
    v("name", name);
    v("localActor", localActor);
    v("masterActor", masterActor);
    v("maxPlayers", maxPlayers);
    v("open", open);
    v("visible", visible);
    v("properties", properties);
    v("lobbyProperties", lobbyProperties);
    v("hasScene", hasScene);
    v("sceneIndex", sceneIndex);
    v("sceneName", sceneName);
    v("sceneGeneration", sceneGeneration, wire::Varint{});
    v("players", players);
  }
};

struct PlayerJoined {
  static constexpr MsgType kType = MsgType::PlayerJoined;
  PlayerInfo player;
  template <class V>
  void visit(V& v) {
    v("player", player);
  }
};

struct PlayerLeft {
  static constexpr MsgType kType = MsgType::PlayerLeft;
  std::int32_t actor = 0;
  bool inactive = false;
  template <class V>
  void visit(V& v) {
    v("actor", actor);
    v("inactive", inactive);
  }
};

/// The server heard nothing from an actor for a while (away), or hears it again. An away master has been
/// replaced already; it does not get the role back.
struct PlayerAway {
  static constexpr MsgType kType = MsgType::PlayerAway;
  std::int32_t actor = 0;
  bool away = false;
  template <class V>
  void visit(V& v) {
    v("actor", actor);
    v("away", away);
  }
};

/// The room of a create, join or join-random lives on (or goes to) another server of the directory: the
/// client connects to `address` ("HOST:PORT") and repeats the operation there (a join-random as a join
/// of `name`). This server keeps the connection; the client leaves it.
struct Redirect {
  static constexpr MsgType kType = MsgType::Redirect;
  MsgType op = MsgType::JoinRoom;
  std::string name;
  std::string address;
  template <class V>
  void visit(V& v) {
    v("op", op, wire::AnyByte{});
    v("name", name);
    v("address", address);
  }
};

struct MasterChanged {
  static constexpr MsgType kType = MsgType::MasterChanged;
  std::int32_t newMaster = 0;
  std::int32_t oldMaster = 0;
  template <class V>
  void visit(V& v) {
    v("newMaster", newMaster);
    v("oldMaster", oldMaster);
  }
};

struct SetNickname {
  static constexpr MsgType kType = MsgType::SetNickname;
  std::string nickname;
  template <class V>
  void visit(V& v) {
    v("nickname", nickname);
  }
};

struct NicknameChanged {
  static constexpr MsgType kType = MsgType::NicknameChanged;
  std::int32_t actor = 0;
  std::string nickname;
  template <class V>
  void visit(V& v) {
    v("actor", actor);
    v("nickname", nickname);
  }
};

/// Property writes: a value of kind none removes the key.
struct SetPlayerProps {
  static constexpr MsgType kType = MsgType::SetPlayerProps;
  std::int32_t actor = 0;  ///< must be the sender's own actor
  PropertyTable changes;
  template <class V>
  void visit(V& v) {
    v("actor", actor);
    v("changes", changes);
  }
};

struct PlayerPropsChanged {
  static constexpr MsgType kType = MsgType::PlayerPropsChanged;
  std::int32_t actor = 0;
  PropertyTable changes;
  template <class V>
  void visit(V& v) {
    v("actor", actor);
    v("changes", changes);
  }
};

struct RoomPropsWire {
  bool hasOpen = false;
  bool open = true;
  bool hasVisible = false;
  bool visible = true;
  PropertyTable changes;
  template <class V>
  void visit(V& v) {
    v("has", wire::bits(hasOpen, hasVisible));
    v("open", open);
    v("visible", visible);
    v("changes", changes);
  }
};

struct SetRoomProps {
  static constexpr MsgType kType = MsgType::SetRoomProps;
  RoomPropsWire props;
  template <class V>
  void visit(V& v) {
    v("props", props);
  }
};

struct RoomPropsChanged {
  static constexpr MsgType kType = MsgType::RoomPropsChanged;
  std::int32_t sender = 0;
  RoomPropsWire props;
  template <class V>
  void visit(V& v) {
    v("sender", sender);
    v("props", props);
  }
};

struct SpawnData {
  std::string templateName;
  std::uint32_t firstViewId = 0;
  std::uint8_t viewCount = 1;
  Ownership ownership = Ownership::Fixed;
  bool roomObject = false;  ///< master only: controlled by the master and handed on with it
  Vec3 position{0};
  Quat rotation{1, 0, 0, 0};
  template <class V>
  void visit(V& v) {
    v("templateName", templateName);
    v("firstViewId", firstViewId, wire::Varint{});
    v("viewCount", viewCount);
    v("ownership", ownership, wire::UpTo<Ownership::Takeover>{});
    v("roomObject", roomObject);
    v("position", position);
    v("rotation", rotation);
  }
};

/// `sceneGeneration`: the room's scene generation the sender knows (see JoinedRoom); the server refuses
/// spawns and calls of another generation, so nothing of a left scene reaches the next one.
struct Spawn {
  static constexpr MsgType kType = MsgType::Spawn;
  SpawnData spawn;
  std::uint32_t sceneGeneration = 0;
  template <class V>
  void visit(V& v) {
    v("spawn", spawn);
    v("sceneGeneration", sceneGeneration, wire::Varint{});
  }
};

struct SpawnEvent {
  static constexpr MsgType kType = MsgType::SpawnEvent;
  std::int32_t sender = 0;
  SpawnData spawn;
  template <class V>
  void visit(V& v) {
    v("sender", sender);
    v("spawn", spawn);
  }
};

struct Rpc {
  static constexpr MsgType kType = MsgType::Rpc;
  std::uint32_t viewId = 0;
  std::string method;
  RpcTarget target = RpcTarget::All;
  ValueList args;
  std::uint32_t sceneGeneration = 0;  ///< as in Spawn
  template <class V>
  void visit(V& v) {
    v("viewId", viewId, wire::Varint{});
    v("method", method);
    v("target", target, wire::UpTo<RpcTarget::AllBuffered>{});
    v("args", args);
    v("sceneGeneration", sceneGeneration, wire::Varint{});
  }
};

struct RpcEvent {
  static constexpr MsgType kType = MsgType::RpcEvent;
  std::int32_t sender = 0;
  std::uint32_t viewId = 0;
  std::string method;
  ValueList args;
  template <class V>
  void visit(V& v) {
    v("sender", sender);
    v("viewId", viewId, wire::Varint{});
    v("method", method);
    v("args", args);
  }
};

struct RequestOwnership {
  static constexpr MsgType kType = MsgType::RequestOwnership;
  std::uint32_t viewId = 0;
  template <class V>
  void visit(V& v) {
    v("viewId", viewId, wire::Varint{});
  }
};

struct TransferOwnership {
  static constexpr MsgType kType = MsgType::TransferOwnership;
  std::uint32_t viewId = 0;
  std::int32_t newOwner = 0;
  template <class V>
  void visit(V& v) {
    v("viewId", viewId, wire::Varint{});
    v("newOwner", newOwner);
  }
};

/// Owner 0 means "controlled by the master client" (scene objects).
struct OwnershipChanged {
  static constexpr MsgType kType = MsgType::OwnershipChanged;
  std::uint32_t viewId = 0;
  std::int32_t newOwner = 0;
  std::int32_t previousOwner = 0;
  template <class V>
  void visit(V& v) {
    v("viewId", viewId, wire::Varint{});
    v("newOwner", newOwner);
    v("previousOwner", previousOwner);
  }
};

struct LoadScene {
  static constexpr MsgType kType = MsgType::LoadScene;
  std::int32_t sceneIndex = 0;
  std::string sceneName;
  template <class V>
  void visit(V& v) {
    v("sceneIndex", sceneIndex);
    v("sceneName", sceneName);
  }
};

struct SceneLoadEvent {
  static constexpr MsgType kType = MsgType::SceneLoadEvent;
  std::int32_t sender = 0;
  std::int32_t sceneIndex = 0;
  std::string sceneName;
  std::uint32_t sceneGeneration = 0;  ///< the room's generation from this load on
  template <class V>
  void visit(V& v) {
    v("sender", sender);
    v("sceneIndex", sceneIndex);
    v("sceneName", sceneName);
    v("sceneGeneration", sceneGeneration, wire::Varint{});
  }
};

struct SceneViewMode {
  std::uint32_t viewId = 0;
  Ownership ownership = Ownership::Fixed;
  template <class V>
  void visit(V& v) {
    v("viewId", viewId, wire::Varint{});
    v("ownership", ownership, wire::UpTo<Ownership::Takeover>{});
  }
};

/// Master only: ownership modes of scene views (ids 1..999) of the current scene. Unlisted scene views
/// are fixed and controlled by the master.
struct SceneViews {
  static constexpr MsgType kType = MsgType::SceneViews;
  std::vector<SceneViewMode> views;
  template <class V>
  void visit(V& v) {
    v("views", views);
  }
};

struct ObjectsRemoved {
  static constexpr MsgType kType = MsgType::ObjectsRemoved;
  std::int32_t actor = 0;
  std::vector<std::uint32_t> viewIds;
  template <class V>
  void visit(V& v) {
    v("actor", actor);
    v("viewIds", viewIds, wire::List<wire::Varint>{});
  }
};

/// An animation parameter's value: 1/256 units in 16 signed bits, clamped.
struct AnimValue {
  void write(wire::Writer& w, float v) const;
  void read(wire::Reader& r, float& v) const;
  constexpr std::size_t minBytes() const { return 2; }
};

struct AnimParam {
  std::uint8_t slot = 0;
  float value = 0;  ///< quantised to 1/256 in 16 bits; booleans are 0 or 1
  bool operator==(const AnimParam&) const = default;
  template <class V>
  void visit(V& v) {
    v("slot", slot);
    v("value", value, AnimValue{});
  }
};
constexpr std::size_t kMaxAnimParams = 16;

/// A one-byte count, then the parameters; only the first kMaxAnimParams are sent.
struct AnimList {
  void write(wire::Writer& w, const std::vector<AnimParam>& v) const;
  void read(wire::Reader& r, std::vector<AnimParam>& v) const;
  constexpr std::size_t minBytes() const { return 1; }
};

/// Optional parts of a state entry (the position is always there). An entry without a part means "as
/// before": the receiver keeps its last value of that part (see mergeState, StateChangeTracker).
constexpr std::uint8_t kStateRotation = 1;
constexpr std::uint8_t kStateVelocity = 2;
constexpr std::uint8_t kStateAnim = 4;
constexpr std::uint8_t kStateAllParts = kStateRotation | kStateVelocity | kStateAnim;

/// The parts flags of a state entry; other bits are malformed.
struct StateParts {
  void write(wire::Writer& w, std::uint8_t v) const { w.u8(v & kStateAllParts); }
  void read(wire::Reader& r, std::uint8_t& v) const {
    std::uint8_t b = r.u8();
    if (b > kStateAllParts) r.fail();
    v = b & kStateAllParts;
  }
  constexpr std::size_t minBytes() const { return 1; }
};
/// One synced object's state as the owner sends it (quantised on the wire).
struct StateSnapshot {
  std::uint32_t viewId = 0;
  Vec3 position{0};
  Quat rotation{1, 0, 0, 0};
  Vec3 velocity{0};
  std::vector<AnimParam> anim;
  /// Receiver side: server time in seconds at which the server took this state from its owner.
  double timestamp = 0;
  /// Which optional parts the wire entry carries. A decoded entry holds defaults in the others; the
  /// client hands the game only merged snapshots, which are always whole.
  std::uint8_t parts = kStateAllParts;

  /// The entry's body without its view id: parts flags, position, then the parts in `parts` (which a
  /// reader has read by then).
  template <class V>
  void visitBody(V& v) {
    v("parts", parts, StateParts{});
    v("position", position, wire::Position{});
    if (parts & kStateRotation) v("rotation", rotation, wire::Rotation{});
    if (parts & kStateVelocity) v("velocity", velocity, wire::Velocity{});
    if (parts & kStateAnim) v("anim", anim, AnimList{});
  }
  /// A StateUpdate entry.
  template <class V>
  void visitUpdateEntry(V& v) {
    v("viewId", viewId, wire::Varint{});
    visitBody(v);
  }
};
/// The fewest bytes of a body: parts flags and position.
constexpr std::size_t kStateBodyMinBytes = StateParts{}.minBytes() + wire::Position{}.minBytes();

/// Encoded body of one snapshot (visitBody). Reading leaves the parts the entry lacks at their defaults.
void writeStateBody(wire::Writer& w, const StateSnapshot& s);
void readStateBody(wire::Reader& r, StateSnapshot& s);
/// Applies a decoded entry onto the last whole state of its view: position, timestamp and the parts the
/// entry carries. `last.parts` becomes kStateAllParts.
void mergeState(StateSnapshot& last, const StateSnapshot& entry);

/// Sender side of the change flags, one per view: picks the parts of each successive entry. A part goes
/// out while it has changed within the view's last kChangeSends entries (so one lost datagram on the
/// unreliable channel, or one entry the server overwrote before relaying it, does not lose the change),
/// and every kRefreshInterval-th entry is whole, which bounds how long a receiver that lost more, or
/// joined late, shows a stale part. The first entry after construction or reset() is whole.
class StateChangeTracker {
public:
  static constexpr std::uint8_t kChangeSends = 3;
  static constexpr std::uint32_t kRefreshInterval = 10;

  /// The parts to send for `s`, the view's next entry.
  std::uint8_t next(const StateSnapshot& s);
  void reset() { m_entries = 0; }

private:
  /// Last quantised rotation, velocity and animation, compared byte for byte so float noise below the
  /// wire's resolution counts as unchanged.
  std::vector<std::uint8_t> m_last[3];
  std::vector<std::uint8_t> m_scratch;
  std::uint8_t m_pending[3] = {0, 0, 0};
  std::uint32_t m_entries = 0;
};

/// StateUpdate's entries: a varint count, then visitUpdateEntry for each.
struct UpdateEntries {
  void write(wire::Writer& w, const std::vector<StateSnapshot>& v) const;
  void read(wire::Reader& r, std::vector<StateSnapshot>& v) const;
  constexpr std::size_t minBytes() const { return 1; }
};
/// Which state datagrams (StateBundle) a client has received, sent back with its state and heartbeats: the
/// newest sequence number and, in `bits`, it and the 31 before it (bit i: `seq - i`). No bit set: none yet.
struct StateAck {
  std::uint16_t seq = 0;
  std::uint32_t bits = 0;
  template <class V>
  void visit(V& v) {
    v("seq", seq);
    v("bits", bits, wire::Fixed32{});
  }
};

/// Channel 1, client to server: the sender's owned views that changed.
struct StateUpdate {
  static constexpr MsgType kType = MsgType::StateUpdate;
  std::uint32_t clientTimeMs = 0;
  StateAck ack;
  std::vector<StateSnapshot> states;
  template <class V>
  void visit(V& v) {
    v("clientTimeMs", clientTimeMs, wire::Fixed32{});
    v("ack", ack);
    v("states", states, UpdateEntries{});
  }
};

/// Channel 1, client to server while in a room: "still here", and the state it received.
struct Heartbeat {
  static constexpr MsgType kType = MsgType::Heartbeat;
  StateAck ack;
  template <class V>
  void visit(V& v) {
    v("ack", ack);
  }
};

/// A state as the wire carries it, quantised: what sender and receiver compare and take differences of.
struct QuantState {
  std::int32_t position[3] = {0, 0, 0};  ///< 1/256 unit, 24 bits signed
  std::uint32_t rotation = 0;            ///< smallest three (wire::packRotation)
  std::int16_t velocity[3] = {0, 0, 0};  ///< 1/128 unit/s
  std::uint8_t animCount = 0;
  std::uint8_t animSlot[kMaxAnimParams] = {};
  std::int16_t animValue[kMaxAnimParams] = {};  ///< 1/256
  bool operator==(const QuantState&) const = default;
};
QuantState quantiseState(const StateSnapshot& s);
/// Position, rotation, velocity and animation of `s` from `q` (view id and timestamp untouched).
void fillState(const QuantState& q, StateSnapshot& s);
/// The identity rotation, zero velocity and no animation: what a view holds before its first whole entry.
QuantState emptyQuantState();

/// StateBundle entry flags: the parts (kStateRotation...) in bits 0-2, the base distance in bits 3-6 (0: an
/// entry of plain values; 1..kMaxBaseDistance: differences from this view's state in the bundle that many
/// ticks earlier, which the receiver acknowledged) and, in a difference entry, bit 7 for a rotation sent as
/// its value because its largest component changed.
constexpr std::uint8_t kMaxBaseDistance = 15;
constexpr std::uint8_t kStateBaseShift = 3;
constexpr std::uint8_t kStateRotationValue = 0x80;
/// Ticks of state a sender and a receiver keep per view: a base is at most kMaxBaseDistance ticks back.
constexpr std::size_t kStateHistory = 16;

/// One StateBundle entry as it stands on the wire. In a difference entry the members hold differences
/// (position: from where the base's velocity carries it; see predictPosition), and a part the flags
/// leave out is the base's. In a plain entry they hold values, and a part left out is the receiver's last.
struct BundleEntry {
  std::uint32_t viewId = 0;
  std::uint8_t age = 0;  ///< server time since the server took the state, kStateAgeUnitMs units
  std::uint8_t flags = 0;
  std::int32_t position[3] = {0, 0, 0};
  std::uint32_t rotation = 0;  ///< a plain entry's rotation, or one with kStateRotationValue
  std::int32_t rotationDelta[3] = {0, 0, 0};
  std::int32_t velocity[3] = {0, 0, 0};
  bool animDelta = false;  ///< the base's slots, value differences
  std::uint8_t animCount = 0;
  std::uint8_t animSlot[kMaxAnimParams] = {};
  std::int32_t anim[kMaxAnimParams] = {};

  std::uint8_t parts() const { return flags & kStateAllParts; }
  std::uint8_t baseDistance() const { return static_cast<std::uint8_t>((flags >> kStateBaseShift) & 0x0F); }
};
/// The entry's codec; a reader fails on bits that do not belong to the entry's kind.
struct BundleEntryCodec {
  void write(wire::Writer& w, const BundleEntry& e) const;
  void read(wire::Reader& r, BundleEntry& e) const;
  constexpr std::size_t minBytes() const { return 1 + 1 + 1 + 3; }
};
/// StateBundle's entries: a 16-bit count, then the entries.
struct BundleEntries {
  void write(wire::Writer& w, const std::vector<BundleEntry>& v) const;
  void read(wire::Reader& r, std::vector<BundleEntry>& v) const;
  constexpr std::size_t minBytes() const { return 2; }
};

/// A base the receiver holds: a view's state as it arrived in one bundle, and when the server took it.
struct StateBase {
  QuantState state;
  std::uint32_t timeMs = 0;  ///< the bundle's server time minus the entry's age
};
/// Where the base's velocity carries its position by `timeMs` (at most 1 s on): the point a difference
/// entry's position is taken from, in integers so that both ends compute the same.
std::int32_t predictPosition(const StateBase& base, int axis, std::uint32_t timeMs);
/// A plain entry of every part (base null), or the differences of `current` from `base`.
BundleEntry makeBundleEntry(std::uint32_t viewId, std::uint8_t age, std::uint32_t timeMs, const QuantState& current,
                            const StateBase* base, std::uint8_t baseDistance);
/// The state an entry describes: from `base` for a difference entry, otherwise from `last` (the view's
/// latest state at the receiver). False when a difference leaves the wire's ranges (a malformed entry).
bool resolveBundleEntry(const BundleEntry& e, std::uint32_t timeMs, const StateBase* base, const QuantState& last,
                        QuantState& out);

/// Channel 1, server to client: the room's state that changed since this peer's last bundle. `tick` counts
/// the room's bundles (difference entries name their base by it); `seq` counts the datagrams sent to this
/// peer, which it acknowledges (StateAck).
struct StateBundle {
  static constexpr MsgType kType = MsgType::StateBundle;
  std::uint32_t serverTimeMs = 0;
  std::uint16_t tick = 0;
  std::uint16_t seq = 0;
  std::vector<BundleEntry> entries;
  template <class V>
  void visit(V& v) {
    v("serverTimeMs", serverTimeMs, wire::Fixed32{});
    v("tick", tick);
    v("seq", seq);
    v("entries", entries, BundleEntries{});
  }
};
/// Bytes of the bundle header (type, time, tick, sequence, 16-bit entry count).
constexpr std::size_t kBundleHeaderBytes = 1 + 4 + 2 + 2 + 2;
/// A bundle entry's age (server time since the server took the state) is one byte in these units,
/// clamped at 255: 510 ms, well past the receivers' 100 ms interpolation delay.
constexpr double kStateAgeUnitMs = 2;
/// The age byte for an age in milliseconds.
std::uint8_t stateAgeByte(double ageMs);
/// The server time (ms) of an entry with this age in a bundle sent at `serverTimeMs`.
inline std::uint32_t entryTimeMs(std::uint32_t serverTimeMs, std::uint8_t age) {
  return serverTimeMs - static_cast<std::uint32_t>(age) * static_cast<std::uint32_t>(kStateAgeUnitMs);
}

/// The states of a view at the last kStateHistory ticks it arrived at (or was sent at), by tick.
template <class Tick>
class StateRing {
public:
  void put(Tick tick, const StateBase& b) {
    Slot& s = m_slots[tick % kStateHistory];
    s.used = true;
    s.tick = tick;
    s.base = b;
  }
  const StateBase* find(Tick tick) const {
    const Slot& s = m_slots[tick % kStateHistory];
    return s.used && s.tick == tick ? &s.base : nullptr;
  }
  void clear() {
    for (auto& s : m_slots) s.used = false;
  }

private:
  struct Slot {
    bool used = false;
    Tick tick = 0;
    StateBase base;
  };
  Slot m_slots[kStateHistory];
};

/// A client's side of the room's state: decodes bundles against the states it received before and keeps
/// what it acknowledges. Clear it when the room's views go (leaving, a scene load).
class StateReceiver {
public:
  /// Decodes a StateBundle packet and appends the whole states it brings to `out` (timestamps in server
  /// seconds). False, with nothing taken in, for a malformed packet. A difference entry whose base this
  /// receiver does not hold is skipped, and the datagram is then not acknowledged, so the server falls
  /// back to plain entries for that view.
  bool receive(std::span<const std::uint8_t> packet, std::vector<StateSnapshot>& out);
  StateAck ack() const { return m_ack; }
  void forget(std::uint32_t viewId) { m_views.erase(viewId); }
  void clear();

private:
  struct View {
    QuantState last = emptyQuantState();
    StateRing<std::uint16_t> ring;
  };
  void acknowledge(std::uint16_t seq);

  std::map<std::uint32_t, View> m_views;
  StateAck m_ack;
};

/// The type byte of a packet, or 0 for an empty one.
inline std::uint8_t peekType(std::span<const std::uint8_t> data) { return data.empty() ? 0 : data[0]; }

template <class M>
std::vector<std::uint8_t> encode(const M& m) {
  std::vector<std::uint8_t> out;
  wire::Writer w(out);
  w.u8(static_cast<std::uint8_t>(M::kType));
  wire::Fields<M>{}.write(w, m);
  return out;
}

/// Decodes a whole packet; false on a wrong type byte, a bad field or trailing bytes.
template <class M>
bool decode(std::span<const std::uint8_t> data, M& m) {
  wire::Reader r(data);
  if (r.u8() != static_cast<std::uint8_t>(M::kType)) return false;
  wire::Fields<M>{}.read(r, m);
  return r.atEnd();
}

}  // namespace ka::net::proto
