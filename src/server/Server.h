// The room server: lobby, rooms, actors, master client, relay of spawns, remote calls, properties and
// scene loads, state bundling, and the refusals that keep one peer from disturbing the others.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/protocol/Messages.h"
#include "server/Host.h"

namespace ka::server {

/// Server settings. The defaults are safe for a public server; every field is a plain tunable.
struct Limits {
  std::size_t maxMessageBytes = 4096;                ///< largest packet on the reliable channel
  std::size_t maxStateBytes = net::proto::kPathMtu;  ///< largest packet on the state channel
  int maxPeers = 4000;                               ///< connections beyond this are refused (ENet allows 4095)
  int maxRooms = 1024;
  int maxPlayersPerRoom = 12;      ///< also the size of a room created with 0
  double messagesPerSecond = 100;  ///< sustained per-peer rate (token bucket)
  double messageBurst = 200;       ///< bucket size
  std::size_t maxProperties = 32;  ///< keys per player or room table
  std::size_t maxNameLength = 64;  ///< room, nickname, template, method and key names
  std::size_t maxRpcArgs = 16;
  std::size_t maxViewsPerSpawn = 16;
  std::size_t maxViewsPerRoom = 4096;
  std::size_t maxBufferedPerRoom = 1024;  ///< buffered spawns and calls kept for late joiners
  double tickRate = 20;                   ///< state bundles per second
  double helloTimeout = 10;               ///< seconds a connection may stay without Hello
  /// Seconds without a message after which an actor in a room counts as away; an away master is
  /// replaced by the lowest actor still heard. Clients send a heartbeat 4 times a second.
  double awayAfter = 1.5;
};

/// Running totals since start; the status line turns them into rates.
struct Stats {
  std::uint64_t messagesIn = 0;
  std::uint64_t messagesOut = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t refused = 0;  ///< messages answered with an error
};

/// Single-threaded: construct, call `update` from one thread only. The server keeps a reference to the
/// host, which must outlive it.
class Server {
public:
  explicit Server(Host& host, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Handles every pending host event, then sends state bundles when a tick is due. `now` is seconds on
  /// any monotonic clock (virtual in tests).
  void update(double now);
  /// Disconnects every peer with the server-shutdown cause and flushes.
  void shutdown();
  /// Removes one peer (an operator's kick): it sees the kicked cause, its room sees it leave.
  void kick(PeerId peer);

  const Limits& limits() const { return m_limits; }
  const Stats& stats() const { return m_stats; }
  std::size_t peerCount() const { return m_peers.size(); }
  std::size_t roomCount() const { return m_rooms.size(); }

private:
  enum class PeerState { AwaitingHello, Connected, InRoom };

  struct Room;

  struct Peer {
    PeerId id = 0;
    PeerState state = PeerState::AwaitingHello;
    double connectedAt = 0;
    double lastHeard = 0;  ///< when the last message from it arrived
    bool away = false;     ///< in a room and silent for longer than `awayAfter`
    std::string nickname;
    bool inLobby = false;
    Room* room = nullptr;
    std::int32_t actor = 0;
    PropertyTable properties;
    double tokens = 0;
    double lastRefill = 0;
    double lastRateError = -1e9;
    std::uint64_t lastBundleSeq = 0;  ///< room state sequence covered by the last bundle sent
    /// Bundles still to send with whole entries: a joiner has no earlier state to merge changes into.
    std::uint8_t wholeBundles = 0;
  };

  struct View {
    std::int32_t creator = 0;  ///< 0 for scene views
    std::int32_t owner = 0;    ///< 0: controlled by the master
    net::proto::Ownership mode = net::proto::Ownership::Fixed;
    bool roomObject = false;
    bool scene = false;
    bool hasState = false;
    std::uint64_t stateSeq = 0;
    double stateTime = 0;
    net::proto::StateSnapshot state;         ///< the owner's entries merged: always whole
    net::proto::StateChangeTracker changes;  ///< parts of the relayed entries; reset when the controller changes
    std::vector<std::uint8_t> stateBody;     ///< this tick's relayed entry: the changed parts only
    std::vector<std::uint8_t> wholeBody;     ///< the same state with every part
  };

  struct Buffered {
    std::int32_t sender = 0;
    std::uint32_t viewId = 0;
    bool roomObjectSpawn = false;
    std::vector<std::uint8_t> packet;
  };

  struct Room {
    std::string name;
    std::uint8_t maxPlayers = 12;
    bool open = true;
    bool visible = true;
    PropertyTable properties;
    std::vector<std::string> lobbyProperties;
    std::vector<std::int32_t> order;  ///< actors in join order
    std::map<std::int32_t, PeerId> actors;
    std::int32_t nextActor = 1;
    std::int32_t master = 0;
    bool hasScene = false;
    std::int32_t sceneIndex = -1;
    std::string sceneName;
    std::uint32_t sceneGeneration = 0;  ///< synchronised loads so far; spawns and calls must carry it
    std::map<std::uint32_t, View> views;
    std::vector<Buffered> buffered;
    std::uint64_t stateSeq = 0;
    std::uint64_t encodedSeq = 0;  ///< state sequence covered by the entries encoded for relay
    double nextBundle = 0;         ///< rooms bundle at staggered phases so one tick does not send everything at once
  };

  void onConnect(PeerId id);
  void onDisconnect(PeerId id);
  void onReceive(Peer& peer, std::uint8_t channel, std::span<const std::uint8_t> data);
  bool takeToken(Peer& peer);
  void dispatch(Peer& peer, std::span<const std::uint8_t> data);

  // The guards most handlers open with; each refuses on failure so the handler only returns.
  /// Decodes `m`, or refuses the message as malformed `name`.
  template <class M>
  bool decodeOrRefuse(Peer& peer, std::span<const std::uint8_t> data, M& m, std::string_view name);
  /// Decodes `m` and requires a room; refuses "`what` outside a room" (`what` defaults to `name`).
  template <class M>
  bool decodeInRoom(Peer& peer, std::span<const std::uint8_t> data, M& m, std::string_view name,
                    std::string_view what = {});
  /// Fails the room operation `op` of a peer that is already in a room; true if it did.
  bool refuseInRoom(Peer& peer, net::proto::MsgType op);
  bool requireMaster(Peer& peer, const Room& room, std::uint8_t about, const std::string& text);
  /// The view whose ownership may move: it must exist and not be fixed.
  View* takeoverView(Peer& peer, Room& room, std::uint8_t about, std::uint32_t viewId);

  void handleHello(Peer& peer, std::span<const std::uint8_t> data);
  void handleCreate(Peer& peer, std::span<const std::uint8_t> data);
  void handleJoin(Peer& peer, std::span<const std::uint8_t> data);
  void handleJoinRandom(Peer& peer, std::span<const std::uint8_t> data);
  void handleLeave(Peer& peer, std::span<const std::uint8_t> data);
  void handleNickname(Peer& peer, std::span<const std::uint8_t> data);
  void handlePlayerProps(Peer& peer, std::span<const std::uint8_t> data);
  void handleRoomProps(Peer& peer, std::span<const std::uint8_t> data);
  void handleSpawn(Peer& peer, std::span<const std::uint8_t> data);
  void handleRpc(Peer& peer, std::span<const std::uint8_t> data);
  void handleRequestOwnership(Peer& peer, std::span<const std::uint8_t> data);
  void handleTransferOwnership(Peer& peer, std::span<const std::uint8_t> data);
  void handleLoadScene(Peer& peer, std::span<const std::uint8_t> data);
  void handleSceneViews(Peer& peer, std::span<const std::uint8_t> data);
  void handleState(Peer& peer, std::span<const std::uint8_t> data);

  void joinRoom(Peer& peer, Room& room, bool created);
  void leaveRoom(Peer& peer, bool inactive);
  void removeRoom(Room& room);
  /// Marks actors that went silent or came back, and replaces a master that went silent.
  void checkAway(Room& room);
  /// The lowest actor that is not away, or else the lowest; 0 in an empty room.
  std::int32_t pickMaster(const Room& room) const;
  /// Makes `actor` the master: the room hears of it, and room objects the old master held go with it.
  void switchMaster(Room& room, std::int32_t actor);
  View* findView(Room& room, std::uint32_t viewId);
  std::int32_t controller(const Room& room, const View& view) const { return view.owner ? view.owner : room.master; }
  bool checkProperties(Peer& peer, std::uint8_t about, const PropertyTable& current, const PropertyTable& changes);
  static void applyProperties(PropertyTable& table, const PropertyTable& changes);

  void tick(double now);
  double tickStep() const { return 1.0 / std::max(1.0, m_limits.tickRate); }
  void sendBundles(Room& room, double now);
  void flushLobby();
  void markDirty(const Room& room) { m_dirtyRooms.insert(room.name); }
  bool listed(const Room& room) const { return room.open && room.visible && !room.order.empty(); }
  net::proto::RoomListEntry listEntry(const Room& room) const;

  void sendTo(PeerId peer, const std::vector<std::uint8_t>& packet, std::uint8_t channel = 0);
  /// To every player of the room except `exceptActor` (0: nobody excepted).
  void sendRoom(const Room& room, const std::vector<std::uint8_t>& packet, std::int32_t exceptActor);
  void refuse(Peer& peer, net::proto::ErrorCode code, std::uint8_t about, const std::string& text);
  /// Refuses a spawn or call stamped with another scene generation than the room's; false if current.
  bool refuseStale(Peer& peer, const Room& room, std::uint8_t about, std::uint32_t generation);
  void opFailed(Peer& peer, net::proto::MsgType op, net::proto::ErrorCode code, const std::string& text);

  Host& m_host;
  Limits m_limits;
  Stats m_stats;
  double m_now = 0;
  double m_nextTick = 0;
  std::uint64_t m_roomCounter = 0;
  std::uint64_t m_roomsCreated = 0;  ///< picks each new room's bundle phase
  std::unordered_map<PeerId, Peer> m_peers;
  std::map<std::string, std::unique_ptr<Room>> m_rooms;
  std::vector<Room*> m_roomOrder;  ///< creation order, for join-random
  std::set<PeerId> m_lobby;
  std::set<std::string> m_dirtyRooms;   ///< rooms to report to the lobby at the end of this update
  std::set<std::string> m_listedRooms;  ///< rooms the lobby currently lists
};

}  // namespace ka::server
