// The room server: lobby, rooms, actors, master client, relay of spawns, remote calls, properties and
// scene loads, state bundling, and the refusals that keep one peer from disturbing the others.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/protocol/Messages.h"
#include "server/Host.h"
#include "server/IdTables.h"
#include "server/RoomDirectory.h"

namespace ka::server {

/// Server settings. The defaults are safe for a public server; every field is a plain tunable.
struct Limits {
  std::size_t maxMessageBytes = 4096;  ///< largest packet a peer may send on the reliable channel
  /// Largest message the server sends; ENet fragments what exceeds the MTU, and the host's packet limit
  /// (EnetSettings::maximumPacketSize) must be at least this. The property and list limits below keep
  /// every message under it: what would still exceed it is refused, never dropped unseen.
  std::size_t maxSendBytes = 65536;
  std::size_t maxStateBytes = net::proto::kPathMtu;  ///< largest packet on the state channel
  int maxPeers = 4000;          ///< connections beyond this are refused with a reason (see EnetSettings::refusalSlots)
  int maxPeersPerAddress = 16;  ///< connections from one IP address; 0: no limit
  int maxRooms = 1024;
  int maxPlayersPerRoom = 12;      ///< also the size of a room created with 0
  double messagesPerSecond = 100;  ///< sustained per-peer rate (token bucket)
  double messageBurst = 200;       ///< bucket size
  std::size_t maxProperties = 32;  ///< keys per player or room table
  /// Encoded bytes of one player or room table, on create and after every write. With the key and player
  /// limits this bounds JoinedRoom, the largest message the server sends.
  std::size_t maxPropertyBytes = 2048;
  std::size_t maxNameLength = 64;  ///< room, nickname, template, method and key names
  std::size_t maxRpcArgs = 16;
  std::size_t maxViewsPerSpawn = 16;
  std::size_t maxViewsPerRoom = 4096;
  /// Buffered spawns and calls kept for late joiners: the master's (and room objects') count against
  /// maxBufferedPerRoom on their own, so other players can never starve the master's; every other
  /// actor holds at most maxBufferedPerActor, and all of them together at most maxBufferedPerRoom.
  std::size_t maxBufferedPerRoom = 1024;
  std::size_t maxBufferedPerActor = 128;
  double tickRate = 20;  ///< state bundles per second
  /// A call relayed to a room takes the room's next state bundle along when that is due within this many
  /// seconds: ENet packs both into one datagram per receiver, where a call on its own costs a datagram
  /// each. Bundles then come up to this much early (the next one keeps its time), so a receiver's gap
  /// between two bundles is at most a tick plus this; the states an owner sent meanwhile all ride the
  /// later bundle (View::earlier). A whole tick: nearly every call rides a bundle. 0: bundles keep their
  /// times.
  double bundleLead = 0.05;
  double helloTimeout = 10;  ///< seconds a connection may stay without Hello
  /// Seconds a peer may stay in no room since its Welcome or its last leave (0: no limit); in the lobby,
  /// where a player browses rooms, lobbyIdleTimeout instead. Then it is dropped with a reason.
  double idleTimeout = 120;
  double lobbyIdleTimeout = 900;
  /// Refusals are logged once per peer, reason and interval, then counted: a misbehaving peer cannot
  /// fill the disk with the log.
  double refusalLogInterval = 10;
  /// Seconds without a message after which an actor in a room counts as away; an away master is
  /// replaced by the lowest actor still heard. Clients send a heartbeat 4 times a second.
  double awayAfter = 1.5;
};

/// Who may send a remote call on an object. The server relays a call only from these senders.
enum class CallSenders {
  Controller,        ///< the object's owner; the master for scene objects and room objects it controls
  AnyPlayerOnScene,  ///< on a scene object, any player in the room (goals, course pieces); else Controller
};
/// The rule of a call the game makes, by method name; empty for a call it does not list, which only the
/// object's controller may send. docs/protocol.md lists the same table.
std::optional<CallSenders> callSenders(std::string_view method);

/// Running totals since start; the status line turns them into rates.
struct Stats {
  std::uint64_t messagesIn = 0;
  std::uint64_t messagesOut = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t refused = 0;             ///< messages answered with an error
  std::uint64_t connectionsRefused = 0;  ///< full server, too many from one address, bad Hello
  std::uint64_t idleDropped = 0;         ///< peers dropped for joining no room in time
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
  /// When `update` next has timed work (a tick or a room's state bundles), on the clock of `now`: a loop
  /// with no traffic may wait until then.
  double nextDue() const;
  /// Disconnects every peer with the server-shutdown cause and flushes.
  void shutdown();
  /// Removes one peer (an operator's kick): it sees the kicked cause, its room sees it leave.
  void kick(PeerId peer);

  const Limits& limits() const { return m_limits; }
  const Stats& stats() const { return m_stats; }
  std::size_t peerCount() const { return m_peers.size(); }
  std::size_t roomCount() const { return m_rooms.size(); }

  /// Joins a directory of several servers (null: this server alone, as without one). The directory must
  /// outlive the server. Over `maxLoad` connected players (0: never) a create goes to the least-loaded
  /// server instead, when one is below this one.
  void setDirectory(RoomDirectory* directory, std::uint32_t maxLoad = 0);
  struct DirectoryState {
    bool enabled = false;
    bool connected = false;
    std::size_t servers = 0;  ///< seen, this one included
    std::size_t rooms = 0;    ///< listed in the directory, this server's included
  };
  DirectoryState directoryState() const;

private:
  enum class PeerState : std::uint8_t { AwaitingHello, Connected, InRoom };

  struct Room;
  struct View;

  /// A datagram's view ids, in place for a room's worth of avatars so that an acknowledgement reads the
  /// record's own lines; more go to the heap.
  class SentViews {
  public:
    static constexpr std::uint32_t kInPlace = 12;
    void clear() {
      m_count = 0;
      m_more.clear();
    }
    void push_back(std::uint32_t id) {
      if (m_count < kInPlace) {
        m_inPlace[m_count++] = id;
        return;
      }
      if (m_count == kInPlace) m_more.assign(m_inPlace, m_inPlace + kInPlace);
      m_more.push_back(id);
      ++m_count;
    }
    const std::uint32_t* begin() const { return m_count <= kInPlace ? m_inPlace : m_more.data(); }
    const std::uint32_t* end() const { return begin() + m_count; }

  private:
    std::uint32_t m_count = 0;
    std::uint32_t m_inPlace[kInPlace] = {};
    std::vector<std::uint32_t> m_more;
  };

  /// Aligned so that what every datagram of its own reads shares the first line and what a state update
  /// and its bundles read the next.
  struct alignas(64) Peer {
    PeerId id = 0;
    PeerState state = PeerState::AwaitingHello;
    std::int32_t actor = 0;
    net::proto::StateAck lastAck;  ///< the newest acknowledgement taken
    Room* room = nullptr;
    /// The view its last state update began with: only fetched ahead of the next one, never read
    /// through, so it may be stale.
    const void* stateView = nullptr;
    double lastHeard = 0;  ///< when the last message from it arrived
    double tokens = 0;
    double lastRefill = 0;
    std::uint64_t lastBundleSeq = 0;  ///< room state sequence covered by the last bundle sent
    std::uint16_t bundleSeq = 0;      ///< sequence number of the next state datagram to this peer
    /// Per view id of its room, sorted, the latest room tick at which it acknowledged the view's state.
    /// Kept with the peer, which every acknowledgement and bundle of its own touches anyway, not with
    /// each view: one cache line or two instead of one per view. Entries of views that went are pruned
    /// when the room's `viewsErased` moves; a view id used again finds no base at the old tick.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> acked;
    std::uint64_t ackedErased = 0;  ///< the room's `viewsErased` when `acked` was last pruned
    double lastRateError = -1e9;
    bool away = false;  ///< in a room and silent for longer than `awayAfter`
    bool inLobby = false;
    double connectedAt = 0;
    double idleSince = 0;  ///< Welcome or the last leave: the idle limits count from here
    std::string address;   ///< the peer's IP address; empty when the host does not know it
    std::string nickname;
    std::string claiming;  ///< a create waiting for the directory's claim of this name
    PropertyTable properties;
    /// The view ids (at which room tick) of the last state datagrams, until the peer acknowledges them.
    struct SentBundle {
      std::uint32_t tick = 0;
      std::uint16_t seq = 0;
      bool live = false;
      SentViews views;  ///< sorted
    };
    std::array<SentBundle, 32> sent;
  };

  struct View {
    std::int32_t creator = 0;  ///< 0 for scene views
    std::int32_t owner = 0;    ///< 0: controlled by the master
    net::proto::Ownership mode = net::proto::Ownership::Fixed;
    bool roomObject = false;
    bool scene = false;
    bool hasState = false;
    /// States the owner sent before `state` that have not gone out yet (`earlier`, oldest first): the
    /// next bundle carries them ahead of `state`, so an interval between two bundles longer than the
    /// owner's (a bundle a call brought forward, a late pass) loses none. Beyond kMaxEarlier the oldest
    /// gives way.
    static constexpr std::size_t kMaxEarlier = 2;
    std::uint8_t earlierCount = 0;
    std::uint64_t stateSeq = 0;
    double stateTime = 0;
    /// Entries the view may relay beyond one a bundle: the tick rate's worth of the time since, four at
    /// most. An owner at the tick rate or below never runs short, even while a busy server bundles less
    /// often; a faster one is relayed at the tick rate after a burst, as if its extra states had replaced
    /// one another.
    static constexpr double kMaxCredit = 4;
    double credit = kMaxCredit;
    double creditTime = 0;
    net::proto::StateSnapshot state;  ///< the owner's entries merged: always whole
    net::proto::QuantState quant;     ///< `state` as the wire carries it
    struct Earlier {
      net::proto::QuantState quant;
      double time = 0;
      std::uint8_t age = 0;
    };
    std::array<Earlier, kMaxEarlier> earlier;
    /// What was relayed at recent room ticks: the bases of difference entries.
    net::proto::StateRing<std::uint32_t> history;
    std::uint32_t sentTick = 0;  ///< the room tick `history`, `age` and `encoded` were last filled for
    std::uint8_t age = 0;
    /// This tick's encoded entries (the earlier states', then the state's) by base tick (0: plain), shared
    /// by the peers with the same base: the first `encodedCount` of `encoded`.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> encoded;
    std::size_t encodedCount = 0;
  };

  struct Buffered {
    std::int32_t sender = 0;
    std::uint32_t viewId = 0;
    bool roomObjectSpawn = false;
    std::vector<std::uint8_t> packet;
  };

  /// What every state update and bundle reads comes first, on two lines.
  struct alignas(64) Room {
    SortedIdMap<View> views;
    std::vector<Peer*> members;  ///< in join order (peers do not move in the map)
    std::int32_t master = 0;
    std::uint32_t tick = 0;  ///< bundles sent so far: the base of difference entries counts in these
    std::uint64_t stateSeq = 0;
    std::uint64_t encodedSeq = 0;   ///< state sequence covered by the entries encoded for relay
    std::uint64_t viewsErased = 0;  ///< bumped whenever views go, so that pointers to views can be checked
    double nextBundle = 0;          ///< rooms bundle at staggered phases so one tick does not send everything at once
    bool bundleNow = false;         ///< a call just relayed takes the bundle along (Limits::bundleLead)
    std::string name;
    std::uint8_t maxPlayers = 12;
    bool open = true;
    bool visible = true;
    PropertyTable properties;
    std::vector<std::string> lobbyProperties;
    std::map<std::int32_t, PeerId> actors;
    std::int32_t nextActor = 1;
    bool hasScene = false;
    std::int32_t sceneIndex = -1;
    std::string sceneName;
    std::uint32_t sceneGeneration = 0;  ///< synchronised loads so far; spawns and calls must carry it
    std::vector<Buffered> buffered;
    std::uint64_t createdMs = 0;  ///< wall clock, for the directory's join-random order
  };

  void onConnect(PeerId id, const std::string& address);
  void onDisconnect(PeerId id);
  /// Sends the reason as an Error, disconnects the peer with the refused cause and forgets it.
  void refuseConnection(PeerId id, net::proto::ErrorCode code, const std::string& text);
  /// Forgets a peer the host has let go of (its room sees it leave).
  void forget(PeerId id);
  void dropIdlePeers(double now);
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
  /// Makes the room of a create that passed every check and joins its creator.
  void createRoom(Peer& peer, net::proto::CreateRoom& m);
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

  /// Joins for the operation `op` (create, join or join-random), or fails it when the joiner's view of the
  /// room would not fit in one message; false then, and nothing changed.
  bool joinRoom(Peer& peer, Room& room, net::proto::MsgType op);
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
  /// The entries of view `id` at this tick (its earlier states, then its state) for a peer that
  /// acknowledged the view's state of `ackedTick` (null: none): differences from that, or plain when it is
  /// out of reach.
  const std::vector<std::uint8_t>& bundleEntry(Room& room, std::uint32_t id, View& v, const std::uint32_t* ackedTick,
                                               std::uint32_t nowMs);
  void takeStateAck(Peer& peer, const net::proto::StateAck& ack);
  void flushLobby();
  void sendRoomList(const std::vector<PeerId>& to, bool full, std::vector<net::proto::RoomListEntry> rooms);
  void markDirty(const Room& room) {
    m_dirtyRooms.insert(room.name);
    if (m_directory) m_directoryDirty.insert(room.name);
  }
  bool listed(const Room& room) const { return room.open && room.visible && !room.members.empty(); }
  net::proto::RoomListEntry listEntry(const Room& room) const;
  /// The lobby's entry for a name: a listed room of this server or, failing that, of another one.
  std::optional<net::proto::RoomListEntry> listedEntry(const std::string& name) const;

  // The directory of several servers (ServerDirectory.cpp); nothing of it runs without one.
  void pollDirectory();
  /// Reports this server's changed rooms to the directory.
  void publishRooms();
  /// Sends a create or join on to the server at `address`; true if it did.
  bool redirect(Peer& peer, net::proto::MsgType op, const std::string& name, const std::string& address);
  /// Create: false when the directory takes it over (a claim, a redirect or a refusal), so the caller stops.
  bool createLocally(Peer& peer, net::proto::CreateRoom& m);
  /// Join by name of a room this server does not hold: redirects or fails it.
  void joinElsewhere(Peer& peer, const std::string& name);
  /// Join-random: the oldest room that takes players, here or on another server; true if it joined or redirected.
  bool joinRandomAnywhere(Peer& peer);
  void onClaim(const DirectoryEvent& ev);
  DirectoryRoom directoryRecord(const Room& room) const;
  void forgetRemoteRoom(const std::string& name);

  void sendTo(PeerId peer, const std::vector<std::uint8_t>& packet, std::uint8_t channel = 0);
  /// To every player of the room except `exceptActor` (0: nobody excepted).
  void sendRoom(const Room& room, const std::vector<std::uint8_t>& packet, std::int32_t exceptActor);
  void refuse(Peer& peer, net::proto::ErrorCode code, std::uint8_t about, const std::string& text);
  /// Logs a refusal once per peer, code and type within refusalLogInterval; later ones are counted and
  /// reported in one line when the interval is over.
  void logRefusal(PeerId peer, net::proto::ErrorCode code, std::uint8_t about, bool warning, const std::string& text);
  /// Reports the counts of intervals that are over (all of them with `all`, or only `peer`'s).
  void flushRefusalLog(double now, bool all, PeerId peer = 0);
  /// True when a buffered event from `sender` fits: see Limits::maxBufferedPerActor.
  bool bufferHasRoom(Peer& peer, const Room& room, std::uint8_t about, bool roomObject);
  /// Encoded size of a property table as it travels.
  static std::size_t propertyBytes(const PropertyTable& table);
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
  SlotIdMap<Peer> m_peers;
  std::map<std::string, std::unique_ptr<Room>> m_rooms;
  std::vector<Room*> m_roomOrder;  ///< creation order, for join-random
  std::set<PeerId> m_lobby;
  std::vector<std::uint8_t> m_bundle;  ///< the state bundle being written, kept between ticks for its capacity
  /// A view with a state as sendBundles lists it for the members of its room, in id order.
  struct Relay {
    std::uint32_t id = 0;
    std::int32_t controller = 0;
    std::uint64_t stateSeq = 0;
    View* view = nullptr;
  };
  std::vector<Relay> m_relay;                           ///< sendBundles' list of one room, kept for its capacity
  std::vector<View*> m_stateViews;                      ///< handleState's views of one update, kept for its capacity
  net::proto::StateUpdate m_stateUpdate;                ///< handleState's decoded update, kept for its capacity
  std::set<std::string> m_dirtyRooms;                   ///< rooms to report to the lobby at the end of this update
  std::set<std::string> m_listedRooms;                  ///< rooms the lobby currently lists
  std::unordered_map<std::string, int> m_addressPeers;  ///< peers per IP address

  RoomDirectory* m_directory = nullptr;
  std::uint32_t m_maxLoad = 0;
  bool m_directoryConnected = false;
  std::map<std::string, DirectoryRoom> m_remoteRooms;                         ///< rooms of the other servers
  std::map<std::string, DirectoryServer> m_servers;                           ///< every server seen, this one included
  std::map<std::string, std::pair<PeerId, net::proto::CreateRoom>> m_claims;  ///< creates waiting for a claim
  std::set<std::string> m_directoryDirty;  ///< this server's rooms to report to the directory

  struct RefusalKey {
    PeerId peer;
    std::uint8_t code;
    std::uint8_t about;
    auto operator<=>(const RefusalKey&) const = default;
  };
  struct RefusalWindow {
    double end = 0;
    long suppressed = 0;
    bool warning = true;
  };
  std::map<RefusalKey, RefusalWindow> m_refusalLog;
};

}  // namespace ka::server
