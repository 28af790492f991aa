/*
 * Runs the rooms: takes the host's events, checks every message against limits and the sender's
 * rights, changes room state and relays the result to the other members. One pass of `update`
 * drives it on one thread: messages go through `onReceive` and `dispatch` to a handler, then come
 * the timed checks, the rooms' state bundles, the lobby list and one flush. State is not relayed
 * as it arrives: `handleState` merges it into the room's views, and `sendBundles` later writes for
 * each member what is new to it, encoded against what it acknowledged. Rooms hold bare pointers to
 * their members, so a peer has to leave its room before it is erased, as `forget` does.
 */
#include "server/Server.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

#include "platform/core/Log.h"

namespace ka::server {

using namespace ka::net::proto;
namespace wire = ka::net::wire;

namespace {

/// Asks for the cache lines of `bytes` at `at` (the first few only); harmless on a stale address.
void prefetchLines(const void* at, std::size_t bytes) {
  if (!at) return;
  const auto* p = static_cast<const char*>(at);
  // One request per 64 bytes, four at most: 192 bytes ask at offsets 0, 64 and 128, and 1000 bytes
  // stop after offset 192.
  for (std::size_t i = 0; i < std::min<std::size_t>(bytes, 256); i += 64) __builtin_prefetch(p + i);
}

// Goes through 64 bits so that a long uptime wraps instead of overflowing the conversion from
// double, which would be undefined: 4,294,968 s is 4,294,968,000 ms and comes out as 704. The time
// must not be negative.
std::uint32_t toMs(double seconds) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds * 1000.0)); }

std::uint8_t typeByte(MsgType t) { return static_cast<std::uint8_t>(t); }

// True when all ids from `first` on, `count` of them, belong to the actor's own block. Were
// kViewsPerActor 1000, actor 2 would own 2000 to 2999: first 2998 with count 2 fits, with count 3
// it does not. The sums are 64-bit so that an id near the top of the 32-bit range cannot wrap back
// into the block, and a count of 0 is turned away because it has no last id.
bool inActorRange(std::int32_t actor, std::uint32_t first, std::uint32_t count) {
  if (actor <= 0 || count == 0) return false;
  std::uint64_t lo = static_cast<std::uint64_t>(actor) * kViewsPerActor;
  std::uint64_t hi = lo + kViewsPerActor - 1;
  return first >= lo && static_cast<std::uint64_t>(first) + count - 1 <= hi;
}

struct CallRule {
  std::string_view method;
  CallSenders senders;
};

// Every call the game makes. Calls on a player's avatar come from its owner; the goal and the course
// hear from whoever's contestant reached or touched them; the rest from the object's controller.
constexpr CallRule kCallRules[] = {
    {"TimerFunc", CallSenders::AnyPlayerOnScene},    {"RibbonDisable", CallSenders::AnyPlayerOnScene},
    {"punchEnum", CallSenders::Controller},          {"OnRagdollRPC", CallSenders::Controller},
    {"FallingTileRPC", CallSenders::Controller},     {"SteppingStoneRPC", CallSenders::Controller},
    {"RedTeamRpc", CallSenders::Controller},         {"BlueTeamRpc", CallSenders::Controller},
    {"goalUpdate", CallSenders::Controller},         {"Generate", CallSenders::Controller},
    {"MakeThemTrue", CallSenders::Controller},       {"Test", CallSenders::Controller},
    {"BotNameRpc", CallSenders::Controller},         {"CourseSeed", CallSenders::Controller},
    {"CourseRemove", CallSenders::AnyPlayerOnScene}, {"CourseRow", CallSenders::AnyPlayerOnScene},
};

}  // namespace

// Empty for a method the table does not list. `handleRpc` only asks whether the answer is
// AnyPlayerOnScene, so an unlisted method is treated like a Controller one. The match is exact,
// case included.
std::optional<CallSenders> callSenders(std::string_view method) {
  for (const CallRule& r : kCallRules)
    if (r.method == method) return r.senders;
  return std::nullopt;
}

Server::Server(Host& host, Limits limits) : m_host(host), m_limits(limits) {}

Server::~Server() = default;

// One pass. `m_now` is set first because the handlers take their time from it. Events come before
// the timers, so a peer heard in this pass is not judged silent by it; the flush comes last, so
// whatever the pass queued leaves with it. `now` is in seconds and has to come from a clock that
// does not run backwards: timeouts and token refills subtract earlier values of it.
void Server::update(double now) {
  m_now = now;
  HostEvent ev;
  while (m_host.poll(ev)) {
    switch (ev.kind) {
      case HostEvent::Kind::Connect:
        onConnect(ev.peer, ev.address);
        break;
      case HostEvent::Kind::Disconnect:
        onDisconnect(ev.peer);
        break;
      case HostEvent::Kind::Receive: {
        auto it = m_peers.find(ev.peer);
        if (it == m_peers.end()) break;  // a packet that raced its peer's disconnect
        ++m_stats.messagesIn;
        m_stats.bytesIn += ev.data.size();
        // Set before the message is judged, so even a refused one counts as a sign of life for
        // `checkAway`.
        it->second.lastHeard = now;
        onReceive(it->second, ev.channel, ev.data);
        break;
      }
    }
  }
  if (m_directory) pollDirectory();
  double step = tickStep();
  if (now >= m_nextTick) {
    tick(now);
    // Adding the step to the due time, not to `now`, keeps the rhythm when a pass comes a little
    // late. The second bound limits the catching up: with a step of 0.05 s, a tick due at 10.00
    // and run at 10.02 is next due at 10.05, but one run at 11.00 is next due at 10.95 instead of
    // leaving a backlog of some twenty ticks.
    m_nextTick = std::max(m_nextTick + step, now - step);
  }
  for (Room* room : m_roomOrder) {
    if (now < room->nextBundle && !room->bundleNow) continue;
    room->bundleNow = false;
    sendBundles(*room, now);
    // A bundle sent early through `bundleNow` replaces the one that was due, since the due time
    // still moves on from its old value: due at 10.05 but sent at 10.04, the next is due at 10.10,
    // not at 10.09.
    room->nextBundle = std::max(room->nextBundle + step, now - step);
  }
  flushLobby();
  m_host.flush();
}

// The earliest time at which `update` has timed work; it may lie in the past, which means at once.
// `bundleNow` plays no part, because `handleRpc` sets it inside `update` and the room loop of the
// same pass clears it.
double Server::nextDue() const {
  double due = m_nextTick;
  for (const Room* room : m_roomOrder) due = std::min(due, room->nextBundle);
  return due;
}

// The host reports no Disconnect for connections the server ends, so everything that would have
// been undone peer by peer is cleared here. Members get no PlayerLeft, only the disconnect cause,
// and the last flush pushes that out.
void Server::shutdown() {
  for (auto& [id, peer] : m_peers) m_host.disconnect(id, static_cast<std::uint32_t>(DisconnectCause::ServerShutdown));
  m_peers.clear();
  m_rooms.clear();
  m_roomOrder.clear();
  m_lobby.clear();
  m_dirtyRooms.clear();
  m_listedRooms.clear();
  m_addressPeers.clear();
  m_claims.clear();
  flushRefusalLog(m_now, true);
  m_host.flush();
}

// Calls `onDisconnect` itself because the host sends no event for a disconnect the server asked
// for. An id that is already gone is ignored.
void Server::kick(PeerId id) {
  if (!m_peers.count(id)) return;
  log::info("server: kicking peer " + std::to_string(id));
  m_host.disconnect(id, static_cast<std::uint32_t>(DisconnectCause::Kicked));
  onDisconnect(id);
}

void Server::onConnect(PeerId id, const std::string& address) {
  // The peer is entered before the limits are tested, so both counts include the newcomer and the
  // tests are "more than": with maxPeers 100 the hundredth connection stays and the next is
  // refused. `refuseConnection` then takes both counts back through `forget`, after which `p` is
  // dead.
  Peer& p = m_peers[id];
  p.id = id;
  p.connectedAt = m_now;
  p.lastHeard = m_now;
  p.tokens = m_limits.messageBurst;
  p.lastRefill = m_now;
  p.address = address;
  // Peers whose address is unknown are not counted together, or they would share one allowance.
  int fromAddress = address.empty() ? 0 : ++m_addressPeers[address];
  if (static_cast<int>(m_peers.size()) > m_limits.maxPeers) {
    refuseConnection(id, ErrorCode::ServerFull,
                     "the server is full (" + std::to_string(m_limits.maxPeers) + " players); try again later");
  } else if (m_limits.maxPeersPerAddress > 0 && fromAddress > m_limits.maxPeersPerAddress) {
    refuseConnection(id, ErrorCode::ServerFull,
                     "too many connections from " + address + " (at most " +
                         std::to_string(m_limits.maxPeersPerAddress) + ")");
  }
}

// Ends a connection and says why. The peer is erased before this returns, so a Peer reference the
// caller holds is dead afterwards: `handleHello` returns at once, and `dropIdlePeers` collects ids
// before it calls here.
void Server::refuseConnection(PeerId id, ErrorCode code, const std::string& text) {
  ++m_stats.connectionsRefused;
  // Keyed on no peer: a flood of connections gets new ids, but its log lines still collapse.
  auto it = m_peers.find(id);
  std::string from = it != m_peers.end() && !it->second.address.empty() ? " from " + it->second.address : "";
  logRefusal(0, code, 0, true, "server: refusing a connection" + from + ": " + text);
  // The reason goes first on the reliable channel; the graceful disconnect lets it out.
  sendTo(id, encode(Error{code, 0, text}));
  m_host.disconnect(id, static_cast<std::uint32_t>(DisconnectCause::Refused));
  forget(id);
}

void Server::onDisconnect(PeerId id) { forget(id); }

// Undoes everything that refers to the peer, then erases it. Leaving the room comes first, while
// the Peer still exists, because the room holds a pointer to it and the others have to be told. An
// unknown id does nothing, so a peer may be forgotten twice.
void Server::forget(PeerId id) {
  auto it = m_peers.find(id);
  if (it == m_peers.end()) return;
  if (it->second.room) leaveRoom(it->second, false);
  m_lobby.erase(id);
  if (const std::string& a = it->second.address; !a.empty()) {
    // The entry goes when its count reaches zero, so the map holds only addresses that are
    // connected now.
    if (--m_addressPeers[a] <= 0) m_addressPeers.erase(a);
  }
  m_peers.erase(it);
  // The id will not come back, so its open log windows are closed now and their counts written.
  flushRefusalLog(m_now, true, id);
}

// A token bucket: it refills with time up to `messageBurst`, and a message costs one token. At 50
// messages per second a peer left with 0.4 tokens has 5.4 after 0.1 s, passes, and keeps 4.4. The
// refill is booked on a refusal too, so fractions add up until a message fits again.
bool Server::takeToken(Peer& peer) {
  peer.tokens = std::min(m_limits.messageBurst, peer.tokens + (m_now - peer.lastRefill) * m_limits.messagesPerSecond);
  peer.lastRefill = m_now;
  if (peer.tokens < 1.0) return false;
  peer.tokens -= 1.0;
  return true;
}

// The checks run from the cheapest to the most specific. The token is taken first, so that
// messages refused further down still use up the sender's rate. The empty test has to come before
// `dispatch` and the handlers, which read `data[0]` without looking.
void Server::onReceive(Peer& peer, std::uint8_t channel, std::span<const std::uint8_t> data) {
  std::uint8_t type = peekType(data);
  if (!takeToken(peer)) {
    // One error a second at most, so that a flood does not turn into a flood of replies.
    ++m_stats.refused;
    if (m_now - peer.lastRateError >= 1.0) {
      peer.lastRateError = m_now;
      refuse(peer, ErrorCode::RateLimited, type,
             "more than " + std::to_string(static_cast<int>(m_limits.messagesPerSecond)) +
                 " messages per second; messages dropped");
    }
    return;
  }
  std::size_t limit = channel == kChannelState ? m_limits.maxStateBytes : m_limits.maxMessageBytes;
  if (data.size() > limit) {
    refuse(peer, ErrorCode::Oversized, type,
           "message of " + std::to_string(data.size()) + " bytes exceeds the limit of " + std::to_string(limit));
    return;
  }
  if (data.empty()) {
    refuse(peer, ErrorCode::Malformed, 0, "empty message");
    return;
  }
  bool stateType = type == typeByte(MsgType::StateUpdate) || type == typeByte(MsgType::Heartbeat);
  // Wrong both ways round: a Heartbeat on the reliable channel (false against true) and a Spawn on
  // the state channel (true against false) are both refused, as is a channel number above the two
  // in use.
  if (channel > kChannelState || (channel == kChannelState) != stateType) {
    refuse(peer, ErrorCode::Malformed, type, "message type " + std::to_string(type) + " on the wrong channel");
    return;
  }
  if (peer.state == PeerState::AwaitingHello && type != typeByte(MsgType::Hello)) {
    refuse(peer, ErrorCode::OperationNotAllowed, type, "Hello expected first");
    return;
  }
  dispatch(peer, data);
}

// In this switch `return` means the message was dealt with, and `break` means it did not decode
// and falls to the refusal at the end. A new case that decodes here has to keep to that. The data
// must not be empty.
void Server::dispatch(Peer& peer, std::span<const std::uint8_t> data) {
  switch (static_cast<MsgType>(data[0])) {
    case MsgType::Hello:
      handleHello(peer, data);
      return;
    case MsgType::JoinLobby: {
      JoinLobby m;
      if (!decode(data, m)) break;
      if (peer.room) {
        refuse(peer, ErrorCode::OperationNotAllowed, data[0], "cannot join the lobby while in a room");
        return;
      }
      peer.inLobby = true;
      m_lobby.insert(peer.id);
      sendTo(peer.id, encode(LobbyJoined{}));
      // A newcomer gets the whole list once and after that only the changes `flushLobby` sends. A
      // remote room whose name is also held here is skipped, so that the name is not listed twice.
      // Asking again while in the lobby simply sends the list again.
      std::vector<RoomListEntry> rooms;
      for (Room* r : m_roomOrder)
        if (listed(*r)) rooms.push_back(listEntry(*r));
      for (const auto& [name, remote] : m_remoteRooms)
        if (auto e = m_rooms.count(name) ? std::nullopt : listedEntry(name)) rooms.push_back(std::move(*e));
      sendRoomList({peer.id}, true, std::move(rooms));
      return;
    }
    case MsgType::LeaveLobby: {
      LeaveLobby m;
      if (!decode(data, m)) break;
      // Leaving a lobby the peer is not in is accepted without an answer.
      if (peer.inLobby) {
        peer.inLobby = false;
        m_lobby.erase(peer.id);
        sendTo(peer.id, encode(LobbyLeft{}));
      }
      return;
    }
    case MsgType::CreateRoom:
      handleCreate(peer, data);
      return;
    case MsgType::JoinRoom:
      handleJoin(peer, data);
      return;
    case MsgType::JoinRandom:
      handleJoinRandom(peer, data);
      return;
    case MsgType::LeaveRoom:
      handleLeave(peer, data);
      return;
    case MsgType::SetNickname:
      handleNickname(peer, data);
      return;
    case MsgType::SetPlayerProps:
      handlePlayerProps(peer, data);
      return;
    case MsgType::SetRoomProps:
      handleRoomProps(peer, data);
      return;
    case MsgType::Spawn:
      handleSpawn(peer, data);
      return;
    case MsgType::Rpc:
      handleRpc(peer, data);
      return;
    case MsgType::RequestOwnership:
      handleRequestOwnership(peer, data);
      return;
    case MsgType::TransferOwnership:
      handleTransferOwnership(peer, data);
      return;
    case MsgType::LoadScene:
      handleLoadScene(peer, data);
      return;
    case MsgType::SceneViews:
      handleSceneViews(peer, data);
      return;
    case MsgType::StateUpdate:
      handleState(peer, data);
      return;
    case MsgType::Heartbeat: {
      Heartbeat m;
      if (!decode(data, m)) break;
      takeStateAck(peer, m.ack);  // otherwise being heard is all it does
      return;
    }
    default:
      refuse(peer, ErrorCode::UnknownMessage, data[0], "unknown message type " + std::to_string(data[0]));
      return;
  }
  refuse(peer, ErrorCode::Malformed, data[0], "malformed message of type " + std::to_string(data[0]));
}

// False means the sender has already been told, so the caller only has to return.
template <class M>
bool Server::decodeOrRefuse(Peer& peer, std::span<const std::uint8_t> data, M& m, std::string_view name) {
  if (decode(data, m)) return true;
  refuse(peer, ErrorCode::Malformed, data[0], "malformed " + std::string(name));
  return false;
}

// When this returns true `peer.room` is not null, which is why the handlers dereference it
// unchecked. `what` replaces the message name in the refusal for being outside a room, as in
// "player properties outside a room"; the refusal for bad data still uses `name`.
template <class M>
bool Server::decodeInRoom(Peer& peer, std::span<const std::uint8_t> data, M& m, std::string_view name,
                          std::string_view what) {
  if (!decodeOrRefuse(peer, data, m, name)) return false;
  if (peer.room) return true;
  refuse(peer, ErrorCode::NotInRoom, data[0], std::string(what.empty() ? name : what) + " outside a room");
  return false;
}

// True means the request was refused and answered. A peer whose `claiming` is set has no room yet
// but has a creation under way, so a second create or join is turned away then too. The answer is
// OpFailed rather than Error, because the client waits for the outcome of an operation it named.
bool Server::refuseInRoom(Peer& peer, MsgType op) {
  if (!peer.claiming.empty()) {
    opFailed(peer, op, ErrorCode::OperationNotAllowed, "still creating room " + peer.claiming);
    return true;
  }
  if (!peer.room) return false;
  opFailed(peer, op, ErrorCode::OperationNotAllowed, "already in room " + peer.room->name);
  return true;
}

bool Server::requireMaster(Peer& peer, const Room& room, std::uint8_t about, const std::string& text) {
  if (room.master == peer.actor) return true;
  refuse(peer, ErrorCode::NotMaster, about, text);
  return false;
}

// Null means refused and answered. `findView` makes a scene view on first mention, so a scene id
// nobody registered is judged by a new view's default mode and not reported as unknown.
Server::View* Server::takeoverView(Peer& peer, Room& room, std::uint8_t about, std::uint32_t viewId) {
  View* v = findView(room, viewId);
  if (!v) {
    refuse(peer, ErrorCode::UnknownView, about, "unknown view " + std::to_string(viewId));
    return nullptr;
  }
  if (v->mode == Ownership::Fixed) {
    refuse(peer, ErrorCode::FixedOwnership, about, "view " + std::to_string(viewId) + " has fixed ownership");
    return nullptr;
  }
  return v;
}

// Only the first Hello counts. A second one costs an Error and nothing more, but a bad first one
// ends the connection, since nothing after it could be understood. An overlong nickname is cut
// here, while `handleNickname` refuses one.
void Server::handleHello(Peer& peer, std::span<const std::uint8_t> data) {
  Hello m;
  if (peer.state != PeerState::AwaitingHello) {
    refuse(peer, ErrorCode::OperationNotAllowed, data[0], "Hello sent twice");
    return;
  }
  bool ok = decode(data, m);
  if (!ok || m.magic != kMagic || m.version != kProtocolVersion) {
    refuseConnection(peer.id, ErrorCode::OperationNotAllowed,
                     ok ? "protocol version " + std::to_string(m.version) + "; this server speaks " +
                              std::to_string(kProtocolVersion)
                        : std::string("malformed Hello"));
    return;
  }
  if (m.nickname.size() > m_limits.maxNameLength) m.nickname.resize(m_limits.maxNameLength);
  peer.nickname = m.nickname;
  peer.state = PeerState::Connected;
  peer.idleSince = m_now;
  Welcome w;
  // The same clock that stamps the state bundles, so the client can relate their times to this
  // one.
  w.serverTimeMs = toMs(m_now);
  sendTo(peer.id, encode(w));
}

// Checks everything before anything is made, so a refusal leaves nothing to undo. With a
// directory, `createLocally` has the last word on whether the room is made now.
void Server::handleCreate(Peer& peer, std::span<const std::uint8_t> data) {
  CreateRoom m;
  if (!decodeOrRefuse(peer, data, m, "CreateRoom") || refuseInRoom(peer, MsgType::CreateRoom)) return;
  if (m.name.size() > m_limits.maxNameLength) {
    opFailed(peer, MsgType::CreateRoom, ErrorCode::OperationNotAllowed,
             "room name longer than " + std::to_string(m_limits.maxNameLength) + " bytes");
    return;
  }
  // Creations still waiting for their claim count as rooms, or several of them could be granted
  // together and pass the limit.
  if (static_cast<int>(m_rooms.size() + m_claims.size()) >= m_limits.maxRooms) {
    opFailed(peer, MsgType::CreateRoom, ErrorCode::ServerFull,
             "the server already holds " + std::to_string(m_limits.maxRooms) + " rooms");
    return;
  }
  if (m.name.empty()) {
    // Across a directory the server's id keeps the names of different servers apart.
    const std::string prefix = m_directory ? "room-" + m_directory->serverId() + "-" : "room-";
    // The counter moves on until a name is free here: if a client has already named its room
    // "room-3", the server skips to "room-4". For server "a" in a directory the names read
    // "room-a-1" and so on.
    do m.name = prefix + std::to_string(++m_roomCounter);
    while (m_rooms.count(m.name));
  } else if (m_rooms.count(m.name)) {
    opFailed(peer, MsgType::CreateRoom, ErrorCode::GameIdAlreadyExists, "a room named " + m.name + " exists");
    return;
  }
  // The same limits as later writes: a room created big would be refused on every join.
  applyProperties(m.options.properties, {});
  std::string bad;
  for (const auto& [key, v] : m.options.properties)
    if (key.empty() || key.size() > m_limits.maxNameLength)
      bad = "a property key of " + std::to_string(key.size()) + " bytes";
  for (const auto& key : m.options.lobbyProperties)
    if (key.empty() || key.size() > m_limits.maxNameLength)
      bad = "a lobby property key of " + std::to_string(key.size()) + " bytes";
  if (!bad.empty()) {
    opFailed(peer, MsgType::CreateRoom, ErrorCode::Malformed,
             bad + "; keys are 1 to " + std::to_string(m_limits.maxNameLength) + " bytes");
    return;
  }
  if (m.options.properties.size() > m_limits.maxProperties ||
      m.options.lobbyProperties.size() > m_limits.maxProperties) {
    opFailed(peer, MsgType::CreateRoom, ErrorCode::TooManyProperties,
             "more than " + std::to_string(m_limits.maxProperties) + " room properties");
    return;
  }
  if (std::size_t bytes = propertyBytes(m.options.properties); bytes > m_limits.maxPropertyBytes) {
    opFailed(peer, MsgType::CreateRoom, ErrorCode::TooManyProperties,
             "room properties of " + std::to_string(bytes) + " bytes; a room holds at most " +
                 std::to_string(m_limits.maxPropertyBytes));
    return;
  }
  if (m_directory && !createLocally(peer, m)) return;
  createRoom(peer, m);
}

// Enters the room in both tables and then lets its creator join it like anyone else. That join can
// still fail, when the JoinedRoom message would be too large, and then the empty room is taken out
// again.
void Server::createRoom(Peer& peer, CreateRoom& m) {
  auto room = std::make_unique<Room>();
  room->name = m.name;
  room->createdMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  int maxPlayers = m.options.maxPlayers;
  // Zero, a negative number or more than the server allows all mean the server's own limit. The
  // count travels in a byte, so a limit of 300 gives 255.
  if (maxPlayers <= 0 || maxPlayers > m_limits.maxPlayersPerRoom) maxPlayers = m_limits.maxPlayersPerRoom;
  room->maxPlayers = static_cast<std::uint8_t>(std::min(maxPlayers, 255));
  room->open = m.options.open;
  room->visible = m.options.visible;
  room->properties = std::move(m.options.properties);
  room->lobbyProperties = std::move(m.options.lobbyProperties);
  // Phases spread evenly over the tick (golden-ratio steps), so each pass sends a few rooms' bundles
  // rather than an eighth of the server's at once.
  double phase = std::fmod(static_cast<double>(m_roomsCreated++) * 0.6180339887498949, 1.0);
  room->nextBundle = m_now + tickStep() * phase;
  Room& r = *room;
  // Rooms are appended, so the list stays in order of creation, which `handleJoinRandom` relies
  // on. The pointer and `r` stay good after the move below, because only the owner changes and the
  // Room stays where it is.
  m_roomOrder.push_back(room.get());
  m_rooms.emplace(r.name, std::move(room));
  if (joinRoom(peer, r, MsgType::CreateRoom)) return;
  if (m_directory) m_directoryDirty.insert(r.name);  // frees the claimed name
  removeRoom(r);
}

// A room held here is taken before the directory is asked. Whether it is visible is not tested: a
// hidden room can be joined by whoever knows its name.
void Server::handleJoin(Peer& peer, std::span<const std::uint8_t> data) {
  JoinRoom m;
  if (!decodeOrRefuse(peer, data, m, "JoinRoom") || refuseInRoom(peer, MsgType::JoinRoom)) return;
  auto it = m_rooms.find(m.name);
  if (it == m_rooms.end() && m_directory) return joinElsewhere(peer, m.name);
  if (it == m_rooms.end()) {
    opFailed(peer, MsgType::JoinRoom, ErrorCode::GameDoesNotExist, "no room named " + m.name);
    return;
  }
  Room& room = *it->second;
  if (!room.open) {
    opFailed(peer, MsgType::JoinRoom, ErrorCode::GameClosed, "room " + m.name + " is closed");
    return;
  }
  if (room.members.size() >= room.maxPlayers) {
    opFailed(peer, MsgType::JoinRoom, ErrorCode::GameFull, "room " + m.name + " is full");
    return;
  }
  joinRoom(peer, room, MsgType::JoinRoom);
}

void Server::handleJoinRandom(Peer& peer, std::span<const std::uint8_t> data) {
  JoinRandom m;
  if (!decodeOrRefuse(peer, data, m, "JoinRandom") || refuseInRoom(peer, MsgType::JoinRandom)) return;
  if (m_directory) {
    if (!joinRandomAnywhere(peer))
      opFailed(peer, MsgType::JoinRandom, ErrorCode::NoRandomMatchFound, "no open room with a free place");
    return;
  }
  // The oldest room that takes players fills first, so rooms start sooner.
  for (Room* r : m_roomOrder) {
    if (r->open && r->visible && r->members.size() < r->maxPlayers) {
      // If this join fails, `joinRoom` has already answered the peer, so no further room is tried
      // and no second answer is sent.
      joinRoom(peer, *r, MsgType::JoinRandom);
      return;
    }
  }
  opFailed(peer, MsgType::JoinRandom, ErrorCode::NoRandomMatchFound, "no open room with a free place");
}

// On false the peer has been sent OpFailed and neither it nor the room has changed. On true the
// joiner has been sent, in this order, JoinedRoom, the buffered events, the ownership changes and
// who is away; the later messages refer to players and objects that the earlier ones introduce.
bool Server::joinRoom(Peer& peer, Room& room, MsgType op) {
  // The joiner's view of the room first: what would not reach it is refused before anything changes.
  const std::int32_t actor = room.nextActor;
  JoinedRoom j;
  j.created = op == MsgType::CreateRoom;
  j.name = room.name;
  j.localActor = actor;
  // In an empty room the joiner will become master further down, and the message already says so.
  j.masterActor = room.master ? room.master : actor;
  j.maxPlayers = room.maxPlayers;
  j.open = room.open;
  j.visible = room.visible;
  j.properties = room.properties;
  j.lobbyProperties = room.lobbyProperties;
  j.hasScene = room.hasScene;
  j.sceneIndex = room.sceneIndex;
  j.sceneName = room.sceneName;
  j.sceneGeneration = room.sceneGeneration;
  for (const Peer* p : room.members) j.players.push_back({p->actor, p->nickname, p->properties});
  j.players.push_back({actor, peer.nickname, {}});
  auto joined = encode(j);
  if (joined.size() > m_limits.maxSendBytes) {
    opFailed(peer, op, ErrorCode::Oversized,
             "room " + room.name + " holds " + std::to_string(joined.size()) +
                 " bytes of players and properties, more than the " + std::to_string(m_limits.maxSendBytes) +
                 " a message may carry");
    return false;
  }

  if (peer.inLobby) {
    peer.inLobby = false;
    m_lobby.erase(peer.id);
  }
  peer.state = PeerState::InRoom;
  peer.room = &room;
  // Taken only after the size check, so a refused join uses up no number. It is the same value
  // JoinedRoom was encoded with, as nothing in between moves `nextActor`.
  peer.actor = room.nextActor++;
  // The bundle record starts anew, since ticks and views of another room mean nothing here. With
  // `lastBundleSeq` 0 the first bundle carries every view that has a state, and without
  // acknowledgements they are encoded without a base. Old bundles are marked dead so that a late
  // acknowledgement of one cannot name a base in this room; `bundleSeq` itself keeps counting.
  peer.lastBundleSeq = 0;
  for (auto& sent : peer.sent) sent.live = false;
  peer.lastAck = {};
  peer.acked.clear();
  peer.ackedErased = room.viewsErased;
  peer.properties.clear();
  peer.away = false;
  room.members.push_back(&peer);
  room.actors[peer.actor] = peer.id;
  if (room.master == 0) room.master = peer.actor;

  PlayerInfo self{peer.actor, peer.nickname, {}};
  sendRoom(room, encode(PlayerJoined{self}), peer.actor);
  sendTo(peer.id, joined);
  // Late joiner: the buffered events of the current scene in order, then owners that moved since.
  for (const Buffered& b : room.buffered) sendTo(peer.id, b.packet);
  for (const auto& [id, view] : room.views) {
    if (view.owner != view.creator) sendTo(peer.id, encode(OwnershipChanged{id, view.owner, view.creator}));
  }
  for (const auto& [a, id] : room.actors)
    if (m_peers.at(id).away) sendTo(peer.id, encode(PlayerAway{a, true}));
  markDirty(room);
  return true;
}

void Server::handleLeave(Peer& peer, std::span<const std::uint8_t> data) {
  LeaveRoom m;
  if (!decodeInRoom(peer, data, m, "LeaveRoom")) return;
  leaveRoom(peer, m.becomeInactive);
}

// Takes the peer out, then sorts out what it leaves behind: the master role, its objects, what it
// controlled and its buffered events. The peer is out of `room.actors` before the first send, so
// it gets none of these messages. `peer.room` must be set.
void Server::leaveRoom(Peer& peer, bool inactive) {
  Room& room = *peer.room;
  std::int32_t actor = peer.actor;
  peer.room = nullptr;
  peer.actor = 0;
  peer.state = PeerState::Connected;
  peer.idleSince = m_now;
  peer.properties.clear();
  room.members.erase(std::remove(room.members.begin(), room.members.end(), &peer), room.members.end());
  peer.acked.clear();
  room.actors.erase(actor);
  markDirty(room);
  // The last one out takes the room along. `room` is destroyed by the call, so nothing below may
  // run.
  if (room.members.empty()) {
    removeRoom(room);
    return;
  }
  std::int32_t oldMaster = room.master;
  // The leaver is already out of the member list and cannot be picked. This has to happen before
  // the walk over the views, which hands objects to the new master.
  if (room.master == actor) room.master = pickMaster(room);

  ObjectsRemoved removed{actor, {}};
  std::vector<OwnershipChanged> moved;
  for (auto it = room.views.begin(); it != room.views.end();) {
    View& v = it->second;
    if (v.creator == actor && !v.roomObject && !v.scene) {
      removed.viewIds.push_back(it->first);
      it = room.views.erase(it);
      // Tells `takeStateAck` that acknowledged ids may now name views that are gone.
      ++room.viewsErased;
      continue;
    }
    if (v.owner == actor) {
      // Scene views go to nobody (0) and so follow the master. A room object goes to the new
      // master. Any other view goes back to its creator if present, otherwise to the master: an
      // object made by actor 2 and held by the leaving actor 3 returns to 2.
      std::int32_t next;
      if (v.scene) next = 0;
      else if (v.roomObject) next = room.master;
      else next = room.actors.count(v.creator) ? v.creator : room.master;
      moved.push_back({it->first, next, actor});
      v.owner = next;
    }
    ++it;
  }
  // Events for removed views go whoever sent them, and so do the leaver's own, or a late joiner
  // would be shown objects that no longer exist. Spawns of room objects stay, because those
  // objects outlive their sender.
  std::set<std::uint32_t> gone(removed.viewIds.begin(), removed.viewIds.end());
  std::erase_if(room.buffered,
                [&](const Buffered& b) { return gone.count(b.viewId) || (b.sender == actor && !b.roomObjectSpawn); });

  // The order matters to the receivers: the ownership changes come last because they may name the
  // new master, which MasterChanged has to announce first.
  if (!removed.viewIds.empty()) sendRoom(room, encode(removed), 0);
  sendRoom(room, encode(PlayerLeft{actor, inactive}), 0);
  if (room.master != oldMaster) sendRoom(room, encode(MasterChanged{room.master, oldMaster}), 0);
  for (const auto& m : moved) sendRoom(room, encode(m), 0);
}

// With actor 2 away and actors 5 and 7 present this gives 5; with all three away it gives 2. It
// returns 0 only for a room without members.
std::int32_t Server::pickMaster(const Room& room) const {
  // The lowest actor that is not away; if all are, the lowest.
  std::int32_t best = 0, lowest = 0;
  for (const Peer* p : room.members) {
    if (lowest == 0 || p->actor < lowest) lowest = p->actor;
    if (!p->away && (best == 0 || p->actor < best)) best = p->actor;
  }
  return best ? best : lowest;
}

void Server::switchMaster(Room& room, std::int32_t actor) {
  std::int32_t old = room.master;
  room.master = actor;
  log::info("server: room " + room.name + ": master " + std::to_string(old) + " is silent; actor " +
            std::to_string(actor) + " takes over");
  sendRoom(room, encode(MasterChanged{actor, old}), 0);
  // Scene views follow the master by themselves; room objects (bots) are held by an actor and move.
  for (auto& [id, v] : room.views) {
    // Room objects that another actor has taken over stay with that actor; only those the old
    // master held move.
    if (!v.roomObject || v.owner != old) continue;
    v.owner = actor;
    sendRoom(room, encode(OwnershipChanged{id, actor, old}), 0);
  }
}

// Tells the others when a member falls silent or is heard again, on the change only, then replaces
// a silent master. A former master that comes back does not get the role back, since its successor
// is not away. When everybody is silent the role settles on the lowest actor, so repeated ticks do
// not pass it around.
void Server::checkAway(Room& room) {
  for (Peer* member : room.members) {
    Peer& p = *member;
    std::int32_t a = p.actor;
    bool silent = m_now - p.lastHeard > m_limits.awayAfter;
    if (silent == p.away) continue;
    p.away = silent;
    sendRoom(room, encode(PlayerAway{a, silent}), a);
  }
  // The lookups throw if the master is not among the actors. `joinRoom` and `leaveRoom` keep it
  // there as long as the room has a member.
  if (!m_peers.at(room.actors.at(room.master)).away) return;
  std::int32_t next = pickMaster(room);
  if (next != room.master) switchMaster(room, next);
}

// Does not mark the room dirty; a caller that wants the removal reported does so before, while the
// name can still be read. The name is copied because the Room that holds it dies in the second
// erase.
void Server::removeRoom(Room& room) {
  std::string name = room.name;
  m_roomOrder.erase(std::remove(m_roomOrder.begin(), m_roomOrder.end(), &room), m_roomOrder.end());
  m_rooms.erase(name);  // frees the room; the dirty entry is reported as removed
}

void Server::handleNickname(Peer& peer, std::span<const std::uint8_t> data) {
  SetNickname m;
  if (!decodeOrRefuse(peer, data, m, "SetNickname")) return;
  if (m.nickname.size() > m_limits.maxNameLength) {
    refuse(peer, ErrorCode::Oversized, data[0],
           "nickname longer than " + std::to_string(m_limits.maxNameLength) + " bytes");
    return;
  }
  peer.nickname = m.nickname;
  if (peer.room) sendRoom(*peer.room, encode(NicknameChanged{peer.actor, peer.nickname}), peer.actor);
}

// Judges the table as it would be after the change, on a copy, so a refusal leaves the real one
// untouched. With a limit of 32 keys, a full table may still swap one key for another in a single
// message: one null and one new value make 32 again. The caller applies the changes.
bool Server::checkProperties(Peer& peer, std::uint8_t about, const PropertyTable& current,
                             const PropertyTable& changes) {
  for (const auto& [key, v] : changes) {
    if (key.empty() || key.size() > m_limits.maxNameLength) {
      refuse(peer, ErrorCode::Malformed, about,
             "property key must be 1 to " + std::to_string(m_limits.maxNameLength) + " bytes");
      return false;
    }
  }
  PropertyTable merged = current;
  applyProperties(merged, changes);
  if (merged.size() > m_limits.maxProperties) {
    refuse(peer, ErrorCode::TooManyProperties, about,
           "more than " + std::to_string(m_limits.maxProperties) + " properties in one table");
    return false;
  }
  if (std::size_t bytes = propertyBytes(merged); bytes > m_limits.maxPropertyBytes) {
    refuse(peer, ErrorCode::TooManyProperties, about,
           "properties of " + std::to_string(bytes) + " bytes; one table holds at most " +
               std::to_string(m_limits.maxPropertyBytes));
    return false;
  }
  return true;
}

// Measures by encoding, so the limit is in the bytes the table takes in a message rather than in
// memory.
std::size_t Server::propertyBytes(const PropertyTable& table) {
  std::vector<std::uint8_t> out;
  wire::Writer w(out);
  w.properties(table);
  return out.size();
}

// A null value deletes its key. The sweep at the end removes nulls the table itself already held,
// which is all that happens when `changes` is empty: `handleCreate` uses that to strip the table a
// client sent for a new room.
void Server::applyProperties(PropertyTable& table, const PropertyTable& changes) {
  for (const auto& [key, v] : changes) {
    if (std::holds_alternative<std::monostate>(v)) table.erase(key);
    else table[key] = v;
  }
  std::erase_if(table, [](const auto& kv) { return std::holds_alternative<std::monostate>(kv.second); });
}

void Server::handlePlayerProps(Peer& peer, std::span<const std::uint8_t> data) {
  SetPlayerProps m;
  if (!decodeInRoom(peer, data, m, "SetPlayerProps", "player properties")) return;
  if (m.actor != peer.actor) {
    refuse(peer, ErrorCode::ForeignProperties, data[0],
           "actor " + std::to_string(peer.actor) + " may not write the properties of actor " + std::to_string(m.actor));
    return;
  }
  if (!checkProperties(peer, data[0], peer.properties, m.changes)) return;
  applyProperties(peer.properties, m.changes);
  // The changes go out as they came, nulls included, so that the receivers delete the same keys.
  sendRoom(*peer.room, encode(PlayerPropsChanged{peer.actor, std::move(m.changes)}), peer.actor);
}

void Server::handleRoomProps(Peer& peer, std::span<const std::uint8_t> data) {
  SetRoomProps m;
  if (!decodeInRoom(peer, data, m, "SetRoomProps", "room properties")) return;
  Room& room = *peer.room;
  if (!requireMaster(peer, room, data[0], "only the master client may change the room")) return;
  if (!checkProperties(peer, data[0], room.properties, m.props.changes)) return;
  // Decided before the new values are written below, because it compares them with the old ones.
  // Lobby clients hear of the room only when something they are shown may have changed; a write to
  // a property that is not listed for the lobby stays within the room.
  bool listChange =
      (m.props.hasOpen && m.props.open != room.open) || (m.props.hasVisible && m.props.visible != room.visible);
  for (const auto& [key, v] : m.props.changes) {
    if (std::find(room.lobbyProperties.begin(), room.lobbyProperties.end(), key) != room.lobbyProperties.end())
      listChange = true;
  }
  if (m.props.hasOpen) room.open = m.props.open;
  if (m.props.hasVisible) room.visible = m.props.visible;
  applyProperties(room.properties, m.props.changes);
  if (listChange) markDirty(room);
  sendRoom(room, encode(RoomPropsChanged{peer.actor, std::move(m.props)}), peer.actor);
}

// Can insert into `room.views`, so it must not be called while walking that table. Pointers to
// other views stay good, since the table's elements never move. Null is returned for an id that is
// neither known nor in the scene range, 0 included.
Server::View* Server::findView(Room& room, std::uint32_t viewId) {
  auto it = room.views.find(viewId);
  if (it != room.views.end()) return &it->second;
  if (viewId >= 1 && viewId <= kMaxSceneViewId) {
    // Scene views exist implicitly: fixed and controlled by the master unless registered otherwise.
    View& v = room.views[viewId];
    v.scene = true;
    return &v;
  }
  return nullptr;
}

// All checks come before the first write, so a spawn is taken whole or not at all. The count and
// range checks have to precede the search for existing views: they bound that loop and keep
// `firstViewId + i` from wrapping.
void Server::handleSpawn(Peer& peer, std::span<const std::uint8_t> data) {
  Spawn m;
  if (!decodeInRoom(peer, data, m, "Spawn")) return;
  Room& room = *peer.room;
  if (refuseStale(peer, room, data[0], m.sceneGeneration)) return;
  const SpawnData& s = m.spawn;
  if (s.templateName.empty() || s.templateName.size() > m_limits.maxNameLength) {
    refuse(peer, ErrorCode::Malformed, data[0],
           "template name must be 1 to " + std::to_string(m_limits.maxNameLength) + " bytes");
    return;
  }
  if (s.viewCount == 0 || s.viewCount > m_limits.maxViewsPerSpawn) {
    refuse(peer, ErrorCode::Malformed, data[0],
           "a spawn carries 1 to " + std::to_string(m_limits.maxViewsPerSpawn) + " views");
    return;
  }
  if (!inActorRange(peer.actor, s.firstViewId, s.viewCount)) {
    refuse(peer, ErrorCode::BadViewRange, data[0],
           "view ids " + std::to_string(s.firstViewId) + "+" + std::to_string(s.viewCount) +
               " lie outside the range of actor " + std::to_string(peer.actor));
    return;
  }
  if (s.roomObject && room.master != peer.actor) {
    refuse(peer, ErrorCode::NotMaster, data[0], "only the master client may spawn room objects");
    return;
  }
  for (std::uint32_t i = 0; i < s.viewCount; ++i) {
    if (room.views.count(s.firstViewId + i)) {
      refuse(peer, ErrorCode::ViewExists, data[0], "view " + std::to_string(s.firstViewId + i) + " already exists");
      return;
    }
  }
  // The master's objects live in its own id range, which bounds them; the cap is for everybody else's.
  if (peer.actor != room.master && room.views.size() + s.viewCount > m_limits.maxViewsPerRoom) {
    refuse(peer, ErrorCode::OperationNotAllowed, data[0], "room " + room.name + " holds too many objects");
    return;
  }
  if (!bufferHasRoom(peer, room, data[0], s.roomObject)) return;
  for (std::uint32_t i = 0; i < s.viewCount; ++i) {
    View& v = room.views[s.firstViewId + i];
    v.creator = peer.actor;
    v.owner = peer.actor;
    v.mode = s.ownership;
    v.roomObject = s.roomObject;
  }
  auto packet = encode(SpawnEvent{peer.actor, s});
  // The same bytes are kept for late joiners and sent to the others now. The entry is filed under
  // the first view id, by which `leaveRoom` finds it again when the object goes.
  room.buffered.push_back({peer.actor, s.firstViewId, s.roomObject, packet});
  sendRoom(room, packet, peer.actor);
}

void Server::handleRpc(Peer& peer, std::span<const std::uint8_t> data) {
  Rpc m;
  if (!decodeInRoom(peer, data, m, "Rpc")) return;
  Room& room = *peer.room;
  if (refuseStale(peer, room, data[0], m.sceneGeneration)) return;
  if (m.method.empty() || m.method.size() > m_limits.maxNameLength) {
    refuse(peer, ErrorCode::Malformed, data[0],
           "method name must be 1 to " + std::to_string(m_limits.maxNameLength) + " bytes");
    return;
  }
  if (m.args.size() > m_limits.maxRpcArgs) {
    refuse(peer, ErrorCode::Malformed, data[0], "more than " + std::to_string(m_limits.maxRpcArgs) + " arguments");
    return;
  }
  View* view = findView(room, m.viewId);
  if (!view) {
    refuse(peer, ErrorCode::UnknownView, data[0], "Rpc " + m.method + " for unknown view " + std::to_string(m.viewId));
    return;
  }
  // The controller may call anything on its view. Others get through only for a listed method on a
  // scene view: CourseRow from a player that does not control the view passes there, but not on a
  // spawned object.
  if (std::int32_t ctl = controller(room, *view); ctl != peer.actor) {
    bool anyPlayer = view->scene && callSenders(m.method) == CallSenders::AnyPlayerOnScene;
    if (!anyPlayer) {
      refuse(peer, ErrorCode::NotOwner, data[0],
             "Rpc " + m.method + " on view " + std::to_string(m.viewId) + " may only come from its controller, actor " +
                 std::to_string(ctl));
      return;
    }
  }
  auto packet = encode(RpcEvent{peer.actor, m.viewId, m.method, std::move(m.args)});
  if (m.target == RpcTarget::AllBuffered) {
    // Tested before the relay, so a call that cannot be kept for late joiners is not shown to the
    // present ones either.
    if (!bufferHasRoom(peer, room, data[0], false)) return;
    room.buffered.push_back({peer.actor, m.viewId, false, packet});
  }
  // The sender ran its own copy already (targets All and AllBuffered); nobody relays back to it.
  sendRoom(room, packet, peer.actor);
  // A bundle due shortly is sent in this same pass, so the state reaches the members together with
  // the call instead of just after it. With a lead of 10 ms, a bundle due in 6 ms goes now and one
  // due in 30 ms waits.
  if (room.nextBundle - m_now <= m_limits.bundleLead) room.bundleNow = true;
}

// There are two separate budgets, so that the other players cannot use up the master's: the
// master's events with all room object spawns, and everybody else's, which also has a limit per
// actor. With limits of 1000 and 100, actor 4 is refused at 100 events of its own, and actor 5
// with only 3 is refused once the others together hold 1000. The counting is done afresh each
// time, because a change of master moves events from one budget to the other.
bool Server::bufferHasRoom(Peer& peer, const Room& room, std::uint8_t about, bool roomObject) {
  // Room objects' spawns stay with the room when their sender leaves: they count as the master's.
  auto fromMaster = [&](const Buffered& b) { return b.sender == room.master || b.roomObjectSpawn; };
  const bool master = peer.actor == room.master || roomObject;
  std::size_t own = 0, others = 0;
  for (const Buffered& b : room.buffered) {
    if (fromMaster(b)) {
      if (master) ++own;
      continue;
    }
    ++others;
    if (b.sender == peer.actor) ++own;
  }
  if (master ? own < m_limits.maxBufferedPerRoom
             : own < m_limits.maxBufferedPerActor && others < m_limits.maxBufferedPerRoom)
    return true;
  refuse(peer, ErrorCode::OperationNotAllowed, about,
         master || own >= m_limits.maxBufferedPerActor
             ? "actor " + std::to_string(peer.actor) + " has " + std::to_string(own) + " buffered events in room " +
                   room.name + ", the most it may keep"
             : "room " + room.name + " has too many buffered events");
  return false;
}

// The view is taken without asking its present controller; only fixed ownership prevents it. The
// change goes to everyone, the requester included, which learns from it that the view is now its
// own. Asking for a view one already controls does nothing.
void Server::handleRequestOwnership(Peer& peer, std::span<const std::uint8_t> data) {
  RequestOwnership m;
  if (!decodeInRoom(peer, data, m, "RequestOwnership")) return;
  Room& room = *peer.room;
  View* v = takeoverView(peer, room, data[0], m.viewId);
  if (!v) return;
  std::int32_t previous = v->owner;
  if (controller(room, *v) == peer.actor) return;
  v->owner = peer.actor;
  sendRoom(room, encode(OwnershipChanged{m.viewId, peer.actor, previous}), 0);
}

void Server::handleTransferOwnership(Peer& peer, std::span<const std::uint8_t> data) {
  TransferOwnership m;
  if (!decodeInRoom(peer, data, m, "TransferOwnership")) return;
  Room& room = *peer.room;
  View* v = takeoverView(peer, room, data[0], m.viewId);
  if (!v) return;
  if (controller(room, *v) != peer.actor) {
    refuse(peer, ErrorCode::NotOwner, data[0], "only the owner may transfer view " + std::to_string(m.viewId));
    return;
  }
  // Without this a view could be given to a number nobody holds, and no member would send its
  // state.
  if (!room.actors.count(m.newOwner)) {
    refuse(peer, ErrorCode::BadTarget, data[0], "actor " + std::to_string(m.newOwner) + " is not in the room");
    return;
  }
  std::int32_t previous = v->owner;
  v->owner = m.newOwner;
  sendRoom(room, encode(OwnershipChanged{m.viewId, m.newOwner, previous}), 0);
}

void Server::handleLoadScene(Peer& peer, std::span<const std::uint8_t> data) {
  LoadScene m;
  if (!decodeInRoom(peer, data, m, "LoadScene")) return;
  Room& room = *peer.room;
  if (!requireMaster(peer, room, data[0], "only the master client may load a scene for the room")) return;
  if (m.sceneName.size() > m_limits.maxNameLength) {
    refuse(peer, ErrorCode::Malformed, data[0], "scene name too long");
    return;
  }
  // Everything networked belongs to the scene that is being left.
  room.hasScene = true;
  room.sceneIndex = m.sceneIndex;
  room.sceneName = m.sceneName;
  // Spawns and Rpcs carry the generation they were sent in. From here on `refuseStale` drops those
  // still on their way from the old scene, before they can recreate its objects.
  ++room.sceneGeneration;
  room.buffered.clear();
  room.views.clear();
  // One step for the whole clear is enough, as the counter is only compared for being different.
  ++room.viewsErased;
  // The sender too: it loads only on this, so a master replaced before its load got here loads nothing.
  sendRoom(room, encode(SceneLoadEvent{peer.actor, m.sceneIndex, m.sceneName, room.sceneGeneration}), 0);
}

void Server::handleSceneViews(Peer& peer, std::span<const std::uint8_t> data) {
  SceneViews m;
  if (!decodeInRoom(peer, data, m, "SceneViews")) return;
  Room& room = *peer.room;
  if (!requireMaster(peer, room, data[0], "only the master client registers scene views")) return;
  for (const auto& sv : m.views) {
    if (sv.viewId == 0 || sv.viewId > kMaxSceneViewId) {
      refuse(peer, ErrorCode::BadViewRange, data[0], "scene view ids are 1 to " + std::to_string(kMaxSceneViewId));
      return;
    }
  }
  // A second loop, so that a bad id anywhere in the list leaves every view as it was. `findView`
  // cannot return null here, since the ids were just found to lie in the scene range.
  for (const auto& sv : m.views) findView(room, sv.viewId)->mode = sv.ownership;
}

void Server::handleState(Peer& peer, std::span<const std::uint8_t> data) {
  // What the update will touch has left the cache since this peer's last one, 50 ms ago: asked for now,
  // it arrives while the update decodes. The likely next acknowledgement is of the bundle after the last.
  if (peer.room) {
    prefetchLines(peer.stateView, sizeof(View));
    prefetchLines(peer.room->views.ids().data(), 64);
    prefetchLines(peer.room->views.nodes(), 64);
    prefetchLines(peer.acked.data(), 64);
    prefetchLines(&peer.sent[(peer.lastAck.seq + 1u) % peer.sent.size()], sizeof(Peer::SentBundle));
  }
  StateUpdate& m = m_stateUpdate;  // its vectors' capacity is kept from one update to the next
  if (!decodeInRoom(peer, data, m, "StateUpdate", "state")) return;
  // Taken before the entries are judged, so an update refused below still counts as an
  // acknowledgement.
  takeStateAck(peer, m.ack);
  Room& room = *peer.room;
  // All or nothing: one foreign entry refuses the whole update. The views found are kept for the merge
  // (null: a scene view not registered yet, made below), one map search per entry.
  m_stateViews.clear();
  for (const auto& s : m.states) {
    auto it = room.views.find(s.viewId);
    m_stateViews.push_back(it == room.views.end() ? nullptr : &it->second);
    bool sceneView = s.viewId >= 1 && s.viewId <= kMaxSceneViewId;
    if (it == room.views.end() && !sceneView) {
      refuse(peer, ErrorCode::UnknownView, data[0], "state for unknown view " + std::to_string(s.viewId));
      return;
    }
    // A scene view that does not exist yet would be controlled by the master, so only the master
    // may send its first state.
    std::int32_t ctl = it == room.views.end() ? room.master : controller(room, it->second);
    if (ctl != peer.actor) {
      refuse(peer, ErrorCode::NotOwner, data[0],
             "actor " + std::to_string(peer.actor) + " does not own view " + std::to_string(s.viewId));
      return;
    }
  }
  for (std::size_t i = 0; i < m.states.size(); ++i) {
    const StateSnapshot& s = m.states[i];
    // Views made here do not invalidate the pointers gathered above, because elements never move.
    // If a new scene view appears twice in one update, both pointers are null and the second
    // search finds the view the first one made.
    View& v = m_stateViews[i] ? *m_stateViews[i] : *findView(room, s.viewId);
    if (i == 0) peer.stateView = &v;
    // With `encodedSeq` 7, a view's first update gives it number 8. A second one before the next
    // bundle finds 8 above 7, so the state still waiting is put aside as an earlier entry and the
    // number stays. Once the bundle has raised `encodedSeq` to 8, the next update gets 9.
    if (v.hasState && v.stateSeq > room.encodedSeq) {
      // The last update has not gone out yet: it goes with this one, ahead of it, in the next bundle.
      if (v.earlierCount == View::kMaxEarlier) {
        std::move(v.earlier.begin() + 1, v.earlier.end(), v.earlier.begin());
        --v.earlierCount;
      }
      v.earlier[v.earlierCount++] = {quantiseState(v.state), v.stateTime, 0};
    } else {
      v.hasState = true;
      v.stateSeq = ++room.stateSeq;
    }
    v.stateTime = m_now;
    mergeState(v.state, s);
  }
}

// Neither step changes the room list being walked: `dropIdlePeers` only drops peers that are in no
// room, and `checkAway` removes nobody.
void Server::tick(double now) {
  dropIdlePeers(now);
  for (Room* room : m_roomOrder) checkAway(*room);
  flushRefusalLog(now, false);
}

// Drops peers that never said Hello and those that stay outside a room too long, with a separate
// limit for the lobby. A limit of 0 or less turns the idle check off, but not the one for Hello.
// The ids are collected first, because `refuseConnection` erases from the table being walked.
void Server::dropIdlePeers(double now) {
  std::vector<std::pair<PeerId, std::string>> drop;
  for (const auto& [id, peer] : m_peers) {
    if (peer.state == PeerState::AwaitingHello) {
      if (now - peer.connectedAt > m_limits.helloTimeout)
        drop.emplace_back(id, "sent no Hello within " + std::to_string(static_cast<int>(m_limits.helloTimeout)) + " s");
      continue;
    }
    if (peer.room) continue;
    double limit = peer.inLobby ? m_limits.lobbyIdleTimeout : m_limits.idleTimeout;
    if (limit > 0 && now - peer.idleSince > limit)
      drop.emplace_back(id, std::string("joined no room within ") + std::to_string(static_cast<int>(limit)) + " s" +
                                (peer.inLobby ? " in the lobby" : ""));
  }
  for (const auto& [id, why] : drop) {
    if (m_peers.at(id).state != PeerState::AwaitingHello) ++m_stats.idleDropped;
    refuseConnection(id, ErrorCode::OperationNotAllowed, why);
  }
}

// Sends each member the states it has not had yet, leaving out the views it controls. The first
// walk does once what all members share, quantising and limiting the entries; the second writes
// one or more datagrams per member.
void Server::sendBundles(Room& room, double now) {
  std::uint32_t nowMs = toMs(now);
  // Raised before anything is encoded, as this number names the tick's states in the histories and
  // in later acknowledgements. `bundleEntry` uses tick 0 to mean no base.
  ++room.tick;
  std::vector<std::uint8_t>& packet = m_bundle;
  packet.reserve(m_limits.maxStateBytes);
  std::size_t limit = std::min(m_limits.maxStateBytes, kMaxStatePayload);
  // One walk over the views: new states are quantised (once per tick, not per update), and every view with
  // a state is listed with what the members test, so that each member walks a short array in id order.
  m_relay.clear();
  for (std::size_t k = 0; k < std::min<std::size_t>(2, room.members.size()); ++k) prefetchLines(room.members[k], 128);
  for (auto it = room.views.begin(); it != room.views.end(); ++it) {
    if (auto next = std::next(it); next != room.views.end()) prefetchLines(&next->second, 192);
    auto& [id, v] = *it;
    if (!v.hasState) continue;
    // Views without news are listed as well: a member that has just joined has had none of them
    // and needs them all.
    m_relay.push_back({id, controller(room, v), v.stateSeq, &v});
    if (v.stateSeq <= room.encodedSeq) continue;
    v.quant = quantiseState(v.state);
    // Limits how many entries a view may send over time to the tick rate, while letting short
    // bursts through. At 20 ticks per second, 50 ms earn one credit. Two updates that fall into
    // one tick with a credit of 1 send only the newer; after an empty tick the credit is 2, if
    // kMaxCredit allows it, and both go.
    v.credit = std::min(View::kMaxCredit, v.credit + (now - v.creditTime) * m_limits.tickRate);
    v.creditTime = now;
    std::size_t entries =
        std::min<std::size_t>(v.earlierCount + 1, std::max<std::size_t>(1, static_cast<std::size_t>(v.credit)));
    if (std::size_t drop = v.earlierCount + 1 - entries) {  // the oldest give way
      std::move(v.earlier.begin() + static_cast<std::ptrdiff_t>(drop),
                v.earlier.begin() + static_cast<std::ptrdiff_t>(v.earlierCount), v.earlier.begin());
      v.earlierCount -= drop;
    }
    // One entry goes even when the credit is below 1, so the subtraction could fall under zero and
    // is stopped there.
    v.credit = std::max(0.0, v.credit - static_cast<double>(entries));
  }
  // From here on `handleState` treats every state so far as sent and gives the next one a new
  // number.
  room.encodedSeq = room.stateSeq;
  for (std::size_t k = 0; k < room.members.size(); ++k) {
    Peer& peer = *room.members[k];
    // The next members' lines are fetched while this one's bundle is written.
    if (k + 2 < room.members.size()) prefetchLines(room.members[k + 2], 128);
    if (k + 1 < room.members.size()) {
      const Peer& next = *room.members[k + 1];
      prefetchLines(next.acked.data(), 64);
      prefetchLines(&next.sent[next.bundleSeq % next.sent.size()], sizeof(Peer::SentBundle));
    }
    std::int32_t actor = peer.actor;
    if (peer.lastBundleSeq >= room.stateSeq) continue;
    std::uint16_t count = 0;
    Peer::SentBundle* sent = nullptr;
    // Starts a datagram with a count of 0, which `finish` fills in, and records it in the ring
    // slot of its sequence number. An older bundle in that slot is overwritten, so an
    // acknowledgement of it no longer counts.
    auto begin = [&] {
      packet.clear();
      wire::Writer w(packet);
      w.u8(typeByte(MsgType::StateBundle));
      w.u32(nowMs);
      w.u16(static_cast<std::uint16_t>(room.tick));
      w.u16(peer.bundleSeq);
      w.u16(0);
      count = 0;
      sent = &peer.sent[peer.bundleSeq % peer.sent.size()];
      sent->live = true;
      sent->seq = peer.bundleSeq;
      sent->tick = room.tick;
      sent->views.clear();
    };
    // The count is written low byte first: 300 entries give 44 and 1. A datagram without entries
    // is not sent and uses up no sequence number.
    auto finish = [&] {
      if (count == 0) return;
      packet[kBundleHeaderBytes - 2] = static_cast<std::uint8_t>(count);
      packet[kBundleHeaderBytes - 1] = static_cast<std::uint8_t>(count >> 8);
      sendTo(peer.id, packet, kChannelState);
      ++peer.bundleSeq;
    };
    begin();
    // The peer's acknowledgements are in id order too: one walk beside the list finds every base.
    auto acked = peer.acked.cbegin();
    for (const Relay& r : m_relay) {
      // Both the list and the acknowledgements are in id order, so skipping a view here does no
      // harm: the walk beside it catches up at the next one.
      if (r.stateSeq <= peer.lastBundleSeq || r.controller == actor) continue;
      while (acked != peer.acked.cend() && acked->first < r.id) ++acked;
      bool hasAck = acked != peer.acked.cend() && acked->first == r.id;
      // A view's entries stay together in one datagram, oldest first.
      const auto& entries = bundleEntry(room, r.id, *r.view, hasAck ? &acked->second : nullptr, nowMs);
      // The test on `count` lets an entry that is larger than the limit go alone instead of
      // starting empty datagrams over and over. Datagrams of one tick share its tick number but
      // have their own sequence numbers, so each is acknowledged by itself.
      if (packet.size() + entries.size() > limit && count > 0) {
        finish();
        begin();
      }
      wire::Writer w(packet);
      w.bytes(entries);
      sent->views.push_back(r.id);
      count = static_cast<std::uint16_t>(count + r.view->earlierCount + 1);
    }
    finish();
    // The last slot was opened but nothing went out under it, so no acknowledgement may match it.
    if (count == 0) sent->live = false;
    peer.lastBundleSeq = room.stateSeq;
  }
  for (const Relay& r : m_relay) r.view->earlierCount = 0;  // views without a state hold no earlier ones
}

// Returns the view's entries for this tick, encoded against the state the member acknowledged, or
// without a base if that cannot be used. The result lies in a buffer of the view and is good only
// until the next call for the same view, so the caller copies it at once.
const std::vector<std::uint8_t>& Server::bundleEntry(Room& room, std::uint32_t id, View& v,
                                                     const std::uint32_t* ackedTick, std::uint32_t nowMs) {
  // The first member to need the view in a tick does this for all: fixing the ages, storing the
  // state under the tick and dropping the last tick's encodings.
  if (v.sentTick != room.tick) {
    // What this tick relays becomes a base for later ticks, for those who acknowledge it.
    v.sentTick = room.tick;
    v.age = stateAgeByte((m_now - v.stateTime) * 1000.0);
    for (std::size_t i = 0; i < v.earlierCount; ++i)
      v.earlier[i].age = stateAgeByte((m_now - v.earlier[i].time) * 1000.0);
    v.history.put(room.tick, {v.quant, entryTimeMs(nowMs, v.age)});
    v.encodedCount = 0;
  }
  // Most members share a base: what this tick encoded from it already is theirs too.
  auto encodedFrom = [&](std::uint32_t tick) -> const std::vector<std::uint8_t>* {
    for (std::size_t i = 0; i < v.encodedCount; ++i)
      if (v.encoded[i].first == tick) return &v.encoded[i].second;
    return nullptr;
  };
  std::uint32_t baseTick = 0;
  const StateBase* base = nullptr;
  if (ackedTick) {
    // At tick 100 an acknowledged tick 97 gives a distance of 3. Distance 0, one beyond
    // kMaxBaseDistance, or a tick the history no longer holds falls back to an encoding without a
    // base. The subtraction is unsigned, so a tick that lies ahead turns into a huge distance and
    // is refused too.
    std::uint32_t distance = room.tick - *ackedTick;
    if (distance >= 1 && distance <= kMaxBaseDistance) {
      // Entries encoded from a tick were made with its history found.
      if (const auto* entries = encodedFrom(*ackedTick)) return *entries;
      base = v.history.find(*ackedTick);
    }
    if (base) baseTick = *ackedTick;
  }
  if (!base)
    if (const auto* entries = encodedFrom(0)) return *entries;
  auto distance = static_cast<std::uint8_t>(base ? room.tick - baseTick : 0);
  if (v.encodedCount == v.encoded.size()) v.encoded.emplace_back();
  auto& slot = v.encoded[v.encodedCount++];  // buffers are reused from tick to tick
  slot.first = baseTick;
  slot.second.clear();
  wire::Writer w(slot.second);
  // Every entry from the same base: the receiver resolves each against what it acknowledged, not
  // against the entry before it, so one datagram's entries never depend on one another.
  for (std::size_t i = 0; i < v.earlierCount; ++i) {
    const View::Earlier& e = v.earlier[i];
    BundleEntryCodec{}.write(w, makeBundleEntry(id, e.age, entryTimeMs(nowMs, e.age), e.quant, base, distance));
  }
  BundleEntryCodec{}.write(w, makeBundleEntry(id, v.age, entryTimeMs(nowMs, v.age), v.quant, base, distance));
  return slot.second;
}

// Turns the bundles a peer reports as received into the newest tick it holds of each view, which
// `sendBundles` then uses as bases. Bit n stands for sequence number `ack.seq` - n: with seq 20,
// bits 0b101 acknowledge 20 and 18.
void Server::takeStateAck(Peer& peer, const StateAck& ack) {
  if (!peer.room) return;
  Room& room = *peer.room;
  // Most of an acknowledgement repeats the one before: only the bits it adds are looked at.
  std::uint32_t fresh = ack.bits;
  auto ahead = static_cast<std::int16_t>(ack.seq - peer.lastAck.seq);
  // If the last acknowledgement was seq 18 with bits 0b11 and this one is seq 20 with bits 0b1101,
  // the old bits move up by 2 to 0b1100 and only 20 is left to look at. The signed 16-bit
  // difference keeps this right across the wrap, where 2 after 65535 is 3 ahead. One that arrives
  // out of order has all its bits examined and does not replace the last.
  if (peer.lastAck.bits != 0 && ahead >= 0 && ahead < 32) fresh &= ~(peer.lastAck.bits << ahead);
  if (peer.lastAck.bits == 0 || ahead >= 0) peer.lastAck = ack;
  auto& acked = peer.acked;
  for (; fresh != 0; fresh &= fresh - 1) {
    auto seq = static_cast<std::uint16_t>(ack.seq - std::countr_zero(fresh));
    Peer::SentBundle& sent = peer.sent[seq % peer.sent.size()];
    // The ring slot may hold a later bundle by now, or this one may have been counted already.
    if (!sent.live || sent.seq != seq) continue;
    sent.live = false;
    // Both lists are in id order: one walk side by side, no search per view.
    auto a = acked.begin();
    for (std::uint32_t id : sent.views) {
      while (a != acked.end() && a->first < id) ++a;
      // Inserting in place keeps the list in id order, which the walks here and in `sendBundles`
      // depend on. A view already listed only moves forward: a bundle of tick 40 acknowledged
      // after one of tick 42 leaves 42 standing.
      if (a == acked.end() || a->first != id) a = acked.insert(a, {id, sent.tick});
      else if (static_cast<std::int32_t>(sent.tick - a->second) > 0) a->second = sent.tick;
      ++a;
    }
  }
  // Runs after the loop, because a bundle acknowledged just now may still name views erased since
  // it was sent. The counter spares the search when nothing was erased.
  if (peer.ackedErased != room.viewsErased) {
    peer.ackedErased = room.viewsErased;
    std::erase_if(peer.acked, [&](const auto& e) { return !room.views.count(e.first); });
  }
}

// A listed key that has no value at present is left out. The player count fits its byte because a
// room holds at most `maxPlayers`, itself a byte.
RoomListEntry Server::listEntry(const Room& room) const {
  RoomListEntry e;
  e.name = room.name;
  e.playerCount = static_cast<std::uint8_t>(room.members.size());
  e.maxPlayers = room.maxPlayers;
  for (const auto& key : room.lobbyProperties) {
    auto it = room.properties.find(key);
    if (it != room.properties.end()) e.properties.emplace(key, it->second);
  }
  return e;
}

// Runs once per pass, so several changes to one room become one entry. A dirty room that can be
// listed is sent, one that was listed and no longer can be is sent as removed, and one the lobby
// never heard of is passed over. `m_listedRooms` is kept up even with an empty lobby, or later
// removals would go unreported.
void Server::flushLobby() {
  if (m_directory) publishRooms();
  if (m_dirtyRooms.empty()) return;
  RoomList list;
  for (const auto& name : m_dirtyRooms) {
    auto entry = listedEntry(name);
    bool wasListed = m_listedRooms.count(name) > 0;
    if (entry) {
      list.rooms.push_back(std::move(*entry));
      m_listedRooms.insert(name);
    } else if (wasListed) {
      RoomListEntry e;
      e.name = name;
      e.removed = true;
      list.rooms.push_back(std::move(e));
      m_listedRooms.erase(name);
    }
  }
  m_dirtyRooms.clear();
  if (list.rooms.empty() || m_lobby.empty()) return;
  sendRoomList(std::vector<PeerId>(m_lobby.begin(), m_lobby.end()), false, std::move(list.rooms));
}

void Server::sendRoomList(const std::vector<PeerId>& to, bool full, std::vector<RoomListEntry> rooms) {
  // Pages of at most maxSendBytes: the first carries `full`, the others are updates that add rooms.
  constexpr std::size_t kHeader = 1 + 1 + 5;  // type, full, largest count
  RoomList page;
  page.full = full;
  std::size_t size = kHeader;
  auto send = [&] {
    auto packet = encode(page);
    for (PeerId id : to) sendTo(id, packet);
    page.rooms.clear();
    page.full = false;
    size = kHeader;
  };
  std::vector<std::uint8_t> scratch;
  // Entries are measured before they are added. With a limit of 1000 and entries of 600, 300 and
  // 200 bytes, the first page reaches 907 with its header, and the third entry opens a second
  // page. An entry is never split.
  for (auto& e : rooms) {
    scratch.clear();
    wire::Writer w(scratch);
    wire::Fields<RoomListEntry>{}.write(w, e);
    if (!page.rooms.empty() && size + scratch.size() > m_limits.maxSendBytes) send();
    size += scratch.size();
    page.rooms.push_back(std::move(e));
  }
  // An empty full list is still sent, so that a peer entering the lobby learns there are no rooms;
  // an empty update is not.
  if (!page.rooms.empty() || page.full) send();
}

void Server::sendTo(PeerId peer, const std::vector<std::uint8_t>& packet, std::uint8_t channel) {
  if (packet.size() > m_limits.maxSendBytes) {
    // The limits on what peers may store keep this from happening; if it does, it is said, not lost unseen.
    log::error("server: message type " + std::to_string(peekType(packet)) + " of " + std::to_string(packet.size()) +
               " bytes to peer " + std::to_string(peer) + " exceeds the limit of " +
               std::to_string(m_limits.maxSendBytes) + "; not sent");
    return;
  }
  ++m_stats.messagesOut;
  m_stats.bytesOut += packet.size();
  m_host.send(peer, channel, packet);
}

// Actor numbers in use are never 0, so passing 0 as `exceptActor` sends to everyone.
void Server::sendRoom(const Room& room, const std::vector<std::uint8_t>& packet, std::int32_t exceptActor) {
  for (const auto& [actor, id] : room.actors)
    if (actor != exceptActor) sendTo(id, packet);
}

// Answers a message that was not carried out; the peer stays connected. Operations that the client
// awaits an outcome for go through `opFailed` instead.
void Server::refuse(Peer& peer, ErrorCode code, std::uint8_t about, const std::string& text) {
  ++m_stats.refused;
  logRefusal(peer.id, code, about, true,
             "server: refused message type " + std::to_string(about) + " from peer " + std::to_string(peer.id) + " (" +
                 toString(code) + "): " + text);
  sendTo(peer.id, encode(Error{code, about, text}));
}

// Writes the first refusal of a kind and only counts the repeats until its window ends. With an
// interval of 10 s, 500 equal refusals within 3 s give one line at once and one saying 499 more
// after the window. Peer, code and message type together make the kind.
void Server::logRefusal(PeerId peer, ErrorCode code, std::uint8_t about, bool warning, const std::string& text) {
  RefusalKey key{peer, static_cast<std::uint8_t>(code), about};
  auto it = m_refusalLog.find(key);
  if (it != m_refusalLog.end() && m_now < it->second.end) {
    ++it->second.suppressed;
    return;
  }
  // Writes the count of the window that has ended before a new one takes its place. The flush may
  // erase the entry `it` points to, so `it` is not used after this.
  if (it != m_refusalLog.end()) flushRefusalLog(m_now, false, peer);
  m_refusalLog[key] = RefusalWindow{m_now + m_limits.refusalLogInterval, 0, warning};
  if (warning) log::warning(text);
  else log::info(text);
}

// Closes windows and writes their counts: those that have ended, or with `all` the open ones too,
// and only those of `peer` unless it is 0. Windows without repeats go without a line, their one
// refusal having been logged already.
void Server::flushRefusalLog(double now, bool all, PeerId peer) {
  for (auto it = m_refusalLog.begin(); it != m_refusalLog.end();) {
    const auto& [key, window] = *it;
    if ((peer && key.peer != peer) || (!all && now < window.end)) {
      ++it;
      continue;
    }
    if (window.suppressed > 0) {
      std::string what = key.peer ? "peer " + std::to_string(key.peer) + ": " + std::to_string(window.suppressed) +
                                        " more refusals of message type " + std::to_string(key.about)
                                  : std::to_string(window.suppressed) + " more connections refused";
      std::string text = "server: " + what + " (" + toString(static_cast<ErrorCode>(key.code)) + ") within " +
                         std::to_string(static_cast<int>(m_limits.refusalLogInterval)) + " s";
      if (window.warning) log::warning(text);
      else log::info(text);
    }
    it = m_refusalLog.erase(it);
  }
}

// True means the message came from another scene generation and was dropped. It does the work of
// `refuse` itself in order to log at the lower level.
bool Server::refuseStale(Peer& peer, const Room& room, std::uint8_t about, std::uint32_t generation) {
  if (generation == room.sceneGeneration) return false;
  // A normal race (sent before the sender saw the master's load), so info rather than warning.
  ++m_stats.refused;
  std::string text = "sent in scene generation " + std::to_string(generation) + "; room " + room.name +
                     " is at generation " + std::to_string(room.sceneGeneration) + "; dropped";
  logRefusal(peer.id, ErrorCode::StaleScene, about, false,
             "server: refused message type " + std::to_string(about) + " from peer " + std::to_string(peer.id) +
                 " (StaleScene): " + text);
  sendTo(peer.id, encode(Error{ErrorCode::StaleScene, about, text}));
  return true;
}

// Answers a create or join request that failed, naming the operation so that the client can match
// it. Failures such as a full room are part of normal play, so the log line is info, not a
// warning.
void Server::opFailed(Peer& peer, MsgType op, ErrorCode code, const std::string& text) {
  logRefusal(peer.id, code, typeByte(op), false,
             "server: peer " + std::to_string(peer.id) + " operation failed (" + toString(code) + "): " + text);
  sendTo(peer.id, encode(OpFailed{op, code, text}));
}

}  // namespace ka::server
