/*
 * Keeps one connection to a room server and a local copy of the room the player is in. Game calls
 * encode messages and, where they can, update that copy at once. service(), called every frame,
 * does the rest: it runs callbacks put off by those calls, polls the transport into handle(), then
 * sends object state and heartbeats. Handlers update the members first and tell the listeners
 * afterwards. A room request may be redirected to another server; the client then swaps
 * transports, greets the new server and repeats the request, without the game seeing a disconnect.
 */
#include "platform/net/Client.h"

#include <algorithm>
#include <utility>

#include "platform/core/Log.h"

namespace ka::net {

using namespace proto;

namespace {

// The player property that holds the team's code. Team membership travels as an ordinary property
// change, so joinTeam() and leaveTeam() need no message of their own.
constexpr const char* kTeamKey = "_pt";
// Six intervals fit into the 1.5 s, so a few lost or late heartbeats do not make the player look
// away.
constexpr double kHeartbeatInterval = 0.25;  ///< seconds; the server counts a player away after 1.5 s
/// Seconds before a takeover that has had no answer is asked for again.
constexpr double kOwnershipRetry = 0.5;
/// Seconds between two takeovers of one view even when answered: two players pushing the ball would
/// otherwise pass it back and forth as fast as the round trip allows.
constexpr double kOwnershipSpacing = 0.1;

// M names both the decoder and the type number in the warning. On false, m may be partly filled
// and must not be used.
template <class M>
bool readMessage(std::span<const std::uint8_t> data, M& m) {
  if (decode(data, m)) return true;
  log::warning("net: malformed message of type " + std::to_string(static_cast<int>(M::kType)) +
               " from the server; dropped");
  return false;
}

// An empty value (monostate) is the order to delete a key, and keys that are not in the changes
// stay as they are. For example, {a: 1, b: 2} with the changes {a: empty, b: 3} becomes {b: 3}.
// Local setters and server events share this, so both sides of a change merge alike.
void applyChanges(PropertyTable& table, const PropertyTable& changes) {
  for (const auto& [key, v] : changes) {
    if (std::holds_alternative<std::monostate>(v)) table.erase(key);
    else table[key] = v;
  }
}

}  // namespace

Client::Client(ClientSettings settings, TransportFactory transports, std::function<double()> clock)
    : m_settings(std::move(settings)), m_transports(std::move(transports)), m_clock(std::move(clock)) {}

// Closes the transport without telling the listeners, which may already be gone by now.
Client::~Client() {
  if (m_transport) m_transport->disconnect();
}

void Client::addListener(ClientListener* listener) {
  if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
    m_listeners.push_back(listener);
}

void Client::removeListener(ClientListener* listener) {
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

// Calls f for each listener. One added by a hook during the pass is not in the copy, so it first
// hears the next event.
template <class F>
void Client::notify(F&& f) {
  // A hook may add or remove listeners: iterate a copy and skip the ones removed meanwhile.
  auto copy = m_listeners;
  for (ClientListener* l : copy)
    if (std::find(m_listeners.begin(), m_listeners.end(), l) != m_listeners.end()) f(*l);
}

// Without a transport the message is dropped silently, so callers check the state first and report
// failure through their own return value.
template <class M>
void Client::send(const M& m, std::uint8_t channel) {
  if (!m_transport) return;
  auto packet = encode(m);
  m_transport->send(channel, packet);
}

void Client::sendRaw(std::uint8_t channel, std::span<const std::uint8_t> data) {
  if (m_transport) m_transport->send(channel, data);
}

void Client::service() {
  // Callbacks raised by calls made since the last frame come first, in the order of the calls.
  auto pending = std::move(m_pending);
  // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
  m_pending.clear();
  for (auto& f : pending) f();
  // handle() can drop the transport (a lost connection, a listener calling disconnect()) or
  // replace it (a redirect). The loop therefore tests m_transport again before each poll, and goes
  // on with the new one after a swap.
  TransportEvent ev;
  while (m_transport && m_transport->poll(ev)) handle(ev);
  if (m_state != State::InRoom) return;
  sendState();
  // The server replaces a master it has not heard from for a while: a player with nothing to send says so.
  if (double now = m_clock(); now >= m_nextHeartbeat) {
    // Counted from now and not from the missed time, so a long frame is followed by one heartbeat
    // and not by a burst.
    m_nextHeartbeat = now + kHeartbeatInterval;
    send(Heartbeat{m_inState.ack()}, kChannelState);
  }
}

// True means only that an attempt has begun. The outcome arrives through service(), as onConnected
// or onDisconnected. What the last attempt left behind is cleared first, so that an old refusal
// text cannot explain a new failure.
bool Client::connect() {
  if (m_state != State::Disconnected) return false;
  m_transport = m_transports();
  if (!m_transport) {
    log::error("net: no transport to connect with");
    return false;
  }
  m_state = State::Connecting;
  m_connectFailure.reset();
  m_connectionLost.reset();
  m_refusal.clear();
  m_helloSent = false;
  m_redirect.reset();
  m_quietLobbyJoin = false;
  m_transport->connect();
  return true;
}

// The state changes at once, but onDisconnected is put off, so a listener is not called from
// inside the game's own call.
void Client::disconnect() {
  if (m_state == State::Disconnected) return;
  if (m_transport) m_transport->disconnect();
  m_transport.reset();
  m_state = State::Disconnected;
  m_redirect.reset();
  m_inLobby = false;
  resetRoom();
  later([this] { notify([](ClientListener& l) { l.onDisconnected(DisconnectCause::ClientDisconnect); }); });
}

std::string ConnectFailure::what() const {
  return std::string(wasConnected ? "lost the connection to the room server" : "could not connect to the room server") +
         (address.empty() ? std::string() : " at " + address);
}

// The most specific explanation wins: the text given with the failure, then a sentence for the
// known causes, then the bare name of the cause in brackets.
std::string ConnectFailure::why() const {
  if (!reason.empty()) return reason;
  switch (cause) {
    case DisconnectCause::ClientTimeout:
      return "no answer";
    case DisconnectCause::Refused:
      return "the server refused the connection (full, or another game version)";
    case DisconnectCause::ServerShutdown:
      return "the server is shutting down";
    case DisconnectCause::Kicked:
    case DisconnectCause::ClientDisconnect:
      break;
  }
  return std::string("disconnected (") + toString(cause) + ")";
}

double Client::serverTime() const { return m_clock() + m_serverOffset; }

// Sorts the failure into one of three cases: a redirect whose new server did not let us in, a
// first connection that failed, or an established connection that broke. The first and last fill
// m_connectionLost, the second m_connectFailure. The member state is fully reset before the
// listeners hear of it, so a listener may call connect() again from onDisconnected.
void Client::lostConnection(DisconnectCause cause, const std::string& reason) {
  // Until the server's welcome the connection is only an attempt: the player needs to hear that it failed.
  if (m_redirect) {
    // The game was connected and asked for a room: for it, the connection is lost, with the reason.
    std::string why = reason.empty() ? m_refusal : reason;
    m_connectionLost = ConnectFailure{m_redirect->address, cause,
                                      "room " + m_redirect->name + " is on the room server at " + m_redirect->address +
                                          ", which did not answer" + (why.empty() ? "" : " (" + why + ")"),
                                      true};
    log::warning("net: " + m_connectionLost->describe());
    m_redirect.reset();
  } else if (m_state == State::Connecting) {
    // The address is read here because the transport is released below. Without a reason from the
    // transport, the text of an earlier Error message, kept in m_refusal, is used.
    m_connectFailure = ConnectFailure{m_transport ? m_transport->address() : std::string(), cause,
                                      reason.empty() ? m_refusal : reason};
    log::warning("net: " + m_connectFailure->describe());
  } else {
    m_connectionLost = ConnectFailure{m_transport ? m_transport->address() : std::string(), cause, reason, true};
  }
  m_transport.reset();
  m_state = State::Disconnected;
  m_inLobby = false;
  resetRoom();
  log::warning(std::string("net: disconnected: ") + toString(cause));
  notify([cause](ClientListener& l) { l.onDisconnected(cause); });
}

// Forgets everything tied to one room, including view ownership, pending requests and state sync
// in both directions. It runs on leaving, on disconnecting and before a new room is filled in, so
// nothing of the old room reaches the next.
void Client::resetRoom() {
  m_room = Room{};
  m_localActor = 0;
  m_sceneGeneration = 0;
  m_sceneLoadsAsked = 0;
  m_views.clear();
  m_ownershipAsked.clear();
  clearStateSync();
  m_inState.clear();
}

// Only asks: m_inLobby turns true when the server's LobbyJoined arrives. leaveLobby() waits for
// LobbyLeft in the same way.
bool Client::joinLobby() {
  if (m_state != State::Connected) return false;
  send(JoinLobby{});
  return true;
}

bool Client::leaveLobby() {
  if (m_state == State::Disconnected || !m_inLobby) return false;
  send(LeaveLobby{});
  return true;
}

// Keeps the encoded request, because a redirect has to repeat it on another server, and its type,
// by which handleRedirect() recognises an answer to it. A newer request replaces the older one.
// The redirect count starts again only for a request sent to the current server, not for one made
// while a redirect is under way.
template <class M>
void Client::sendOperation(const M& m) {
  m_operation = encode(m);
  m_operationType = M::kType;
  m_randomAsJoin = false;
  // While a redirect connects, the operation waits for the other server's welcome.
  if (m_redirect) return;
  m_redirects = 0;
  if (m_transport) m_transport->send(kChannelReliable, m_operation);
}

// Also allowed while a redirect is connecting: the game still believes it is connected, and the
// request goes out after the new server's welcome.
bool Client::createRoom(const std::string& name, const RoomOptions& options) {
  if (m_state != State::Connected && !m_redirect) return false;
  CreateRoom m;
  m.name = name;
  m.options.maxPlayers = options.maxPlayers;
  m.options.open = options.isOpen;
  m.options.visible = options.isVisible;
  m.options.properties = options.customProperties;
  m.options.lobbyProperties = options.lobbyProperties;
  sendOperation(m);
  return true;
}

bool Client::joinRoom(const std::string& name) {
  if (m_state != State::Connected && !m_redirect) return false;
  sendOperation(JoinRoom{name});
  return true;
}

bool Client::joinRandomRoom() {
  if (m_state != State::Connected && !m_redirect) return false;
  sendOperation(JoinRandom{});
  return true;
}

// Does not wait for an answer: the room is gone locally at once. Room events and state already on
// their way are then discarded by the inRoom() checks in handlePacket() and handleState().
bool Client::leaveRoom(bool becomeInactive) {
  if (m_state != State::InRoom) return false;
  send(LeaveRoom{becomeInactive});
  resetRoom();
  m_state = State::Connected;
  later([this] { notify([](ClientListener& l) { l.onLeftRoom(); }); });
  return true;
}

// The pointer goes into m_room.players and is good only until that list changes, so the handlers
// copy the player before they call listeners.
Player* Client::findPlayer(std::int32_t actor) {
  for (auto& p : m_room.players)
    if (p.actorNumber == actor) return &p;
  return nullptr;
}

const Player* Client::player(std::int32_t actor) const {
  for (const auto& p : m_room.players)
    if (p.actorNumber == actor) return &p;
  return nullptr;
}

const Player* Client::localPlayer() const { return inRoom() ? player(m_localActor) : nullptr; }

// The name is also kept in the settings, since the hello of the next connection, including one
// made by a redirect, takes it from there.
void Client::setNickname(const std::string& nickname) {
  m_settings.nickname = nickname;
  if (Player* p = inRoom() ? findPlayer(m_localActor) : nullptr) p->nickname = nickname;
  if (isConnected()) send(SetNickname{nickname});
}

// Applies the change locally without waiting for the server, so the next read already sees it.
bool Client::setLocalPlayerProperties(const PropertyTable& changes) {
  Player* self = inRoom() ? findPlayer(m_localActor) : nullptr;
  if (!self) return false;
  applyChanges(self->customProperties, changes);
  send(SetPlayerProps{m_localActor, changes});
  std::int32_t actor = m_localActor;
  // The player is looked up again by number when the callback runs, because the room may have been
  // left in the meantime; then nothing is reported.
  later([this, actor, changes] {
    if (const Player* p = player(actor)) notify([&](ClientListener& l) { l.onPlayerPropertiesChanged(*p, changes); });
  });
  return true;
}

bool Client::setRoomOpen(bool open) {
  if (!isMasterClient()) {
    log::warning("net: only the master client may open or close the room");
    return false;
  }
  m_room.isOpen = open;
  // hasOpen marks the one field that is meant. handleRoomProps() reads the flags the same way and
  // leaves unmarked fields alone.
  SetRoomProps m;
  m.props.hasOpen = true;
  m.props.open = open;
  send(m);
  return true;
}

bool Client::setRoomVisible(bool visible) {
  if (!isMasterClient()) {
    log::warning("net: only the master client may show or hide the room");
    return false;
  }
  m_room.isVisible = visible;
  SetRoomProps m;
  m.props.hasVisible = true;
  m.props.visible = visible;
  send(m);
  return true;
}

bool Client::setRoomProperties(const PropertyTable& changes) {
  if (!isMasterClient()) {
    log::warning("net: only the master client may change room properties");
    return false;
  }
  applyChanges(m_room.customProperties, changes);
  SetRoomProps m;
  m.props.changes = changes;
  send(m);
  later([this, changes] {
    if (inRoom()) notify([&](ClientListener& l) { l.onRoomPropertiesChanged(changes); });
  });
  return true;
}

// Reserves the view ids locally and returns them at once, so the game can build the object without
// a round trip. An event with no viewIds means failure: not in a room, a view count of zero, or no
// free ids. No onSpawn is raised here; the caller works from the returned event.
net::SpawnEvent Client::spawn(const std::string& templateName, const Vec3& position, const Quat& rotation,
                              const SpawnOptions& options) {
  net::SpawnEvent ev;
  if (!inRoom() || options.viewCount == 0) return ev;
  // Find a free run of ids in this actor's range, continuing after the last spawn.
  std::uint32_t base = static_cast<std::uint32_t>(m_localActor) * kViewsPerActor;
  // Slot 0 stands for "none found", which is why the search restarts at 1 when a run would pass
  // the end of the range. For example, with two views wanted, the next slot at 5 and slot 6 taken,
  // the tries at 5 and 6 fail and 7 succeeds, giving slots 7 and 8; the next search starts at 9.
  std::uint32_t slot = 0;
  for (std::uint32_t tries = 0; tries < kViewsPerActor && !slot; ++tries) {
    if (m_nextViewSlot + options.viewCount > kViewsPerActor) m_nextViewSlot = 1;
    bool free = true;
    for (std::uint32_t i = 0; i < options.viewCount; ++i) free = free && !m_views.count(base + m_nextViewSlot + i);
    if (free) slot = m_nextViewSlot;
    else ++m_nextViewSlot;
  }
  if (!slot) {
    log::error("net: no free view ids left for a spawn of " + templateName);
    return ev;
  }
  m_nextViewSlot = slot + options.viewCount;
  Spawn m;
  m.spawn.templateName = templateName;
  m.spawn.firstViewId = base + slot;
  m.spawn.viewCount = options.viewCount;
  m.spawn.ownership = options.ownership;
  m.spawn.roomObject = options.roomObject;
  m.spawn.position = position;
  m.spawn.rotation = rotation;
  // The scene generation tells which scene load the spawn belongs to; rpc() sends it too.
  m.sceneGeneration = m_sceneGeneration;
  send(m);
  ev.sender = m_localActor;
  ev.templateName = templateName;
  ev.position = position;
  ev.rotation = rotation;
  ev.ownership = options.ownership;
  ev.roomObject = options.roomObject;
  for (std::uint32_t i = 0; i < options.viewCount; ++i) {
    ev.viewIds.push_back(base + slot + i);
    m_views[base + slot + i] = {m_localActor, m_localActor};
  }
  return ev;
}

bool Client::rpc(std::uint32_t viewId, const std::string& method, const ValueList& args, RpcTarget target) {
  if (!inRoom()) return false;
  send(Rpc{viewId, method, target, args, m_sceneGeneration});
  // For targets other than Others the call also runs here, directly and before rpc() returns,
  // unlike the callbacks that are put off until service().
  if (target != RpcTarget::Others) {
    net::RpcEvent ev{m_localActor, viewId, method, args};
    notify([&](ClientListener& l) { l.onRpc(ev); });
  }
  return true;
}

// True means the request was sent or an earlier one still covers it, not that the view is ours;
// that comes with onOwnershipChanged. For example, after asking at 10.0 s, a call at 10.3 s sends
// nothing while there is no answer, and one at 10.6 s asks again. If the answer came at 10.05 s, a
// call at 10.2 s already sends.
bool Client::requestOwnership(std::uint32_t viewId) {
  if (!inRoom()) return false;
  // A player pushing the ball asks on every contact, many times before the answer can be back: one
  // request per view and answer, and a few a second at most, keep the client under the server's
  // message rate, which would otherwise drop its calls and properties too.
  const double now = m_clock();
  if (auto asked = m_ownershipAsked.find(viewId); asked != m_ownershipAsked.end()) {
    const double since = now - asked->second.at;
    if (since < kOwnershipSpacing || (!asked->second.answered && since < kOwnershipRetry)) return true;
  }
  m_ownershipAsked[viewId] = {now, false};
  send(RequestOwnership{viewId});
  return true;
}

// m_views is left alone until the server's OwnershipChanged arrives, so controllerOf() keeps
// naming the old owner until then.
bool Client::transferOwnership(std::uint32_t viewId, std::int32_t newOwner) {
  if (!inRoom()) return false;
  send(TransferOwnership{viewId, newOwner});
  return true;
}

bool Client::registerSceneViews(const std::vector<SceneViewMode>& views) {
  if (!isMasterClient()) return false;
  send(SceneViews{views});
  return true;
}

// An owner of 0 means the master client controls the view. Scene views have no entry until their
// ownership changes, so ids from 1 to kMaxSceneViewId also fall to the master. Any other unknown
// id gives 0, nobody.
std::int32_t Client::controllerOf(std::uint32_t viewId) const {
  auto it = m_views.find(viewId);
  if (it != m_views.end()) return it->second.owner ? it->second.owner : m_room.masterActor;
  if (viewId >= 1 && viewId <= kMaxSceneViewId) return m_room.masterActor;
  return 0;
}

bool Client::loadScene(std::int32_t sceneIndex, const std::string& sceneName) {
  if (!isMasterClient()) return false;
  // Nothing changes here: the room's scene is what the server accepts, and its SceneLoadEvent says so.
  ++m_sceneLoadsAsked;
  send(LoadScene{sceneIndex, sceneName});
  return true;
}

void Client::submitState(const StateSnapshot& snapshot) {
  if (!isMine(snapshot.viewId)) {
    log::warning("net: state for view " + std::to_string(snapshot.viewId) + ", which this client does not control");
    return;
  }
  // One snapshot is kept per view: a second one before the next send replaces the first, so only
  // the newest goes out.
  m_outState[snapshot.viewId] = snapshot;
}

// Sends the collected snapshots at the configured rate, split into as many packets as they need.
// The source is asked only when a send is due, and may fill m_outState through submitState(). With
// nothing to send, the time of the next send stays as it is and the source is asked again next
// frame.
void Client::sendState() {
  double now = m_clock();
  if (now < m_nextStateSend) return;
  if (m_stateSource) m_stateSource();
  if (m_outState.empty()) return;
  // Rates below one a second are raised to one, which also rules out a division by zero.
  double interval = 1.0 / std::max(1.0, m_settings.stateSendRate);
  // Adding to the planned time keeps the average rate although frames come late. At 20 a second, a
  // send planned for 1.00 s and made at 1.016 s is followed by one at 1.05 s. After a long pause
  // the maximum with now drops the missed sends instead of catching up on them.
  m_nextStateSend = std::max(m_nextStateSend + interval, now);
  // Goes through 64 bits because converting a double too large for 32 bits directly is undefined.
  // The cut to 32 bits makes the value wrap around after about 49.7 days.
  auto clientMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now * 1000.0));
  // Header: type, time, acknowledgement and a varint count of at most two bytes; entries are added while
  // they fit.
  constexpr std::size_t kHeader = 1 + 4 + 2 + 4 + 2;
  proto::StateAck ack = m_inState.ack();
  std::vector<std::vector<std::uint8_t>> entries;
  for (const auto& [id, s] : m_outState) {
    std::vector<std::uint8_t> e;
    wire::Writer w(e);
    StateSnapshot entry = s;
    // The parts sent are what this view's tracker in m_outChanges returns for the snapshot, so
    // next() must be called once per entry sent and in order.
    entry.parts = m_outChanges[id].next(s);
    w.varint(id);
    writeStateBody(w, entry);
    entries.push_back(std::move(e));
  }
  m_outState.clear();
  std::size_t i = 0;
  while (i < entries.size()) {
    // Takes entries while the packet stays within kMaxStatePayload. With a limit of 1000 and
    // entries of 400 bytes, 13 + 400 + 400 = 813 fits and a third would make 1213, so n is 2 and
    // the third entry opens the next packet.
    std::size_t size = kHeader, n = 0;
    while (i + n < entries.size() && size + entries[i + n].size() <= kMaxStatePayload) size += entries[i + n++].size();
    if (n == 0) n = 1;  // cannot happen with the bounded entry size; keeps the loop finite
    std::vector<std::uint8_t> packet;
    wire::Writer w(packet);
    w.u8(static_cast<std::uint8_t>(MsgType::StateUpdate));
    w.u32(clientMs);
    wire::Fields<proto::StateAck>{}.write(w, ack);
    w.varint(static_cast<std::uint32_t>(n));
    for (std::size_t k = 0; k < n; ++k) w.bytes(entries[i + k]);
    i += n;
    m_transport->send(kChannelState, packet);
  }
  // The update is heard and carries the acknowledgement: a heartbeat is due only after a quiet spell.
  m_nextHeartbeat = now + kHeartbeatInterval;
}

// The unsent snapshots and the per-view trackers go together: a view id used again must not be
// compared with what an earlier object sent.
void Client::clearStateSync() {
  m_outState.clear();
  m_outChanges.clear();
}

// Changing teams takes a leaveTeam() first, as a player already in a known team is turned down.
// The team is stored by its code, not its name.
bool Client::joinTeam(const std::string& name) {
  if (!inRoom()) return false;
  auto it = std::find_if(m_teams.begin(), m_teams.end(), [&](const Team& t) { return t.name == name; });
  if (it == m_teams.end()) {
    log::warning("net: cannot join team '" + name + "': no such team in this scene");
    return false;
  }
  if (auto current = teamOf(*localPlayer())) {
    log::warning("net: cannot join team '" + name + "': already in team '" + current->name + "'");
    return false;
  }
  return setLocalPlayerProperties({{kTeamKey, static_cast<std::int32_t>(it->code)}});
}

bool Client::leaveTeam() {
  // Looks for the property itself and not for teamOf(), so a code that matches no team of this
  // scene can still be removed.
  if (!inRoom() || !localPlayer()->customProperties.count(kTeamKey)) return false;
  return setLocalPlayerProperties({{kTeamKey, std::monostate{}}});
}

// Empty when the player has no team property or its code is not among m_teams.
std::optional<Team> Client::teamOf(const Player& p) const {
  auto it = p.customProperties.find(kTeamKey);
  if (it == p.customProperties.end()) return std::nullopt;
  std::int32_t code = asInt(it->second, -1);
  for (const auto& t : m_teams)
    if (t.code == code) return t;
  return std::nullopt;
}

// The pointers refer to m_room.players, so use them before the next service() or leaveRoom() can
// change the list.
std::vector<const Player*> Client::teamMembers(const std::string& name) const {
  std::vector<const Player*> out;
  for (const auto& p : m_room.players) {
    auto t = teamOf(p);
    if (t && t->name == name) out.push_back(&p);
  }
  return out;
}

void Client::handle(const TransportEvent& ev) {
  switch (ev.kind) {
    case TransportEvent::Kind::Connected:
      // One hello per connection. connect() and handleRedirect() clear the flag for each new
      // transport.
      if (!m_helloSent) {
        m_helloSent = true;
        Hello h;
        h.nickname = m_settings.nickname;
        send(h);
      }
      return;
    case TransportEvent::Kind::Disconnected:
      lostConnection(ev.cause, ev.reason);
      return;
    case TransportEvent::Kind::Received:
      if (ev.channel == kChannelState) handleState(ev.data);
      else handlePacket(ev.data);
      return;
  }
}

void Client::handleState(std::span<const std::uint8_t> data) {
  if (!inRoom()) return;
  // m_received is a member so that its memory is reused from bundle to bundle. A malformed bundle
  // is dropped whole, and no listener sees a part of it.
  m_received.clear();
  if (!m_inState.receive(data, m_received)) {
    log::warning("net: malformed state bundle from the server; dropped");
    return;
  }
  for (const auto& s : m_received) notify([&](ClientListener& l) { l.onState(s); });
}

// M follows from the handler's parameter, so naming the handler in handlePacket() also picks the
// decoder. A message that does not decode never reaches its handler.
template <class M>
void Client::receive(std::span<const std::uint8_t> data, void (Client::*handler)(M&)) {
  M m;
  if (readMessage(data, m)) (this->*handler)(m);
}

// The first byte is the message type. The first switch takes what may arrive in any state; the
// second holds the room events, which would otherwise change a room that has been left.
void Client::handlePacket(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  switch (static_cast<MsgType>(data[0])) {
    case MsgType::Welcome:
      return receive(data, &Client::handleWelcome);
    case MsgType::Error:
      return receive(data, &Client::handleError);
    // Taken as they come: they carry nothing.
    case MsgType::LobbyJoined:
      return handleLobbyJoined();
    case MsgType::LobbyLeft:
      return handleLobbyLeft();
    case MsgType::RoomList:
      return receive(data, &Client::handleRoomList);
    case MsgType::OpFailed:
      return receive(data, &Client::handleOpFailed);
    case MsgType::JoinedRoom:
      return receive(data, &Client::handleJoinedRoom);
    case MsgType::Redirect:
      return receive(data, &Client::handleRedirect);
    default:
      break;
  }
  if (!inRoom()) return;  // room events that crossed our leave
  switch (static_cast<MsgType>(data[0])) {
    case MsgType::PlayerJoined:
      return receive(data, &Client::handlePlayerJoined);
    case MsgType::PlayerLeft:
      return receive(data, &Client::handlePlayerLeft);
    case MsgType::MasterChanged:
      return receive(data, &Client::handleMasterChanged);
    case MsgType::PlayerAway:
      return receive(data, &Client::handlePlayerAway);
    case MsgType::NicknameChanged:
      return receive(data, &Client::handleNicknameChanged);
    case MsgType::PlayerPropsChanged:
      return receive(data, &Client::handlePlayerProps);
    case MsgType::RoomPropsChanged:
      return receive(data, &Client::handleRoomProps);
    case MsgType::SpawnEvent:
      return receive(data, &Client::handleSpawn);
    case MsgType::RpcEvent:
      return receive(data, &Client::handleRpc);
    case MsgType::OwnershipChanged:
      return receive(data, &Client::handleOwnership);
    case MsgType::SceneLoadEvent:
      return receive(data, &Client::handleSceneLoad);
    case MsgType::ObjectsRemoved:
      return receive(data, &Client::handleObjectsRemoved);
    default:
      log::warning("net: unknown message type " + std::to_string(data[0]) + " from the server; dropped");
      return;
  }
}

void Client::handleWelcome(Welcome& m) {
  // The difference between the two clocks, which serverTime() adds back. With a server time of
  // 12000 ms at local 5.0 s the offset is 7.0, so at local 6.5 s serverTime() gives 13.5.
  m_serverOffset = m.serverTimeMs / 1000.0 - m_clock();
  m_state = State::Connected;
  if (m_redirect) {
    // The game asked for a room, not for a new server: it sees the room (or the failure) and nothing else.
    m_redirect.reset();
    if (m_inLobby) {
      // Still browsing for the game: the other server's lobby is the same one, and a failed join stays in it.
      m_quietLobbyJoin = true;
      send(JoinLobby{});
    }
    // The stored request goes out again byte for byte, after the lobby request, so the lobby is
    // asked for before the room can be entered.
    if (m_transport) m_transport->send(kChannelReliable, m_operation);
    return;
  }
  notify([](ClientListener& l) { l.onConnected(); });
}

// Moves the pending room request to the server that holds the room. The new transport is created
// before the current one is given up, so a failure up to that point is reported as a failed
// operation and the client stays connected where it is.
void Client::handleRedirect(Redirect& m) {
  if (m_state != State::Connected || m.op != m_operationType) return;  // not an answer to what is pending
  auto fail = [&](const std::string& why) {
    OpFailed f{m_randomAsJoin ? MsgType::JoinRandom : m.op, ErrorCode::OperationNotAllowed, why};
    handleOpFailed(f);
  };
  constexpr int kMaxRedirects = 2;
  // Two redirects are followed for one request and the third fails it, which ends a loop between
  // servers that point at each other.
  if (++m_redirects > kMaxRedirects) return fail("the room servers keep redirecting room " + m.name);
  std::unique_ptr<Transport> next = m_redirectTransports ? m_redirectTransports(m.address) : nullptr;
  if (!next)
    return fail("room " + m.name + " is on the room server at " + m.address + ", which this client cannot reach");
  log::info("net: room " + m.name + " is on the room server at " + m.address + "; connecting there");
  // The first server has already picked the room, so the next one is asked for it by name.
  // m_randomAsJoin remembers that the game asked for a random room, so a failure is still reported
  // through onJoinRandomFailed.
  if (m.op == MsgType::JoinRandom) {
    m_operation = encode(JoinRoom{m.name});
    m_operationType = MsgType::JoinRoom;
    m_randomAsJoin = true;
  }
  if (m_transport) m_transport->disconnect();
  m_transport = std::move(next);
  m_state = State::Connecting;
  m_refusal.clear();
  m_helloSent = false;
  // A set m_redirect marks the attempt: lostConnection() and handleWelcome() act differently on
  // it, and room requests are held back until the welcome clears it.
  m_redirect = m;
  m_transport->connect();
}

void Client::handleError(Error& m) {
  // Before the welcome an error is the server's reason for refusing the connection that follows.
  if (m_state == State::Connecting) m_refusal = m.text;
  if (m.about == static_cast<std::uint8_t>(MsgType::LoadScene) && m_sceneLoadsAsked > 0) --m_sceneLoadsAsked;
  log::warning(std::string("net: the server refused a message (") + toString(m.code) + "): " + m.text);
  notify([&](ClientListener& l) { l.onServerError(m.code, m.text); });
}

void Client::handleLobbyJoined() {
  m_inLobby = true;
  if (std::exchange(m_quietLobbyJoin, false)) return;  // the game never left it
  notify([](ClientListener& l) { l.onJoinedLobby(); });
}

void Client::handleLobbyLeft() {
  m_inLobby = false;
  notify([](ClientListener& l) { l.onLeftLobby(); });
}

// A list still on its way when the lobby was left is ignored.
void Client::handleRoomList(RoomList& m) {
  if (!m_inLobby) return;
  std::vector<RoomInfo> rooms;
  for (auto& e : m.rooms) rooms.push_back({e.name, e.playerCount, e.maxPlayers, e.removed, std::move(e.properties)});
  notify([&](ClientListener& l) { l.onRoomListUpdate(rooms); });
}

void Client::handleOpFailed(OpFailed& m) {
  if (m_randomAsJoin && m.op == MsgType::JoinRoom) m.op = MsgType::JoinRandom;
  if (m.op == MsgType::CreateRoom) notify([&](ClientListener& l) { l.onCreateRoomFailed(m.code, m.text); });
  else if (m.op == MsgType::JoinRoom) notify([&](ClientListener& l) { l.onJoinRoomFailed(m.code, m.text); });
  else notify([&](ClientListener& l) { l.onJoinRandomFailed(m.code, m.text); });
}

// Clears the old room first, since resetRoom() would wipe the values set below, and fills in
// everything before the first callback. The creator hears onCreatedRoom and then onJoinedRoom.
void Client::handleJoinedRoom(JoinedRoom& m) {
  resetRoom();
  m_state = State::InRoom;
  m_inLobby = false;
  m_localActor = m.localActor;
  // The ids start from a new actor number, so the search for free slots starts over too.
  m_nextViewSlot = 1;
  m_room.name = m.name;
  m_room.maxPlayers = m.maxPlayers;
  m_room.isOpen = m.open;
  m_room.isVisible = m.visible;
  m_room.customProperties = std::move(m.properties);
  m_room.lobbyProperties = std::move(m.lobbyProperties);
  m_room.masterActor = m.masterActor;
  m_room.hasScene = m.hasScene;
  m_room.sceneIndex = m.sceneIndex;
  m_room.sceneName = m.sceneName;
  m_sceneGeneration = m.sceneGeneration;
  for (auto& p : m.players)
    m_room.players.push_back({p.actor, std::move(p.nickname), std::move(p.properties), p.actor == m.localActor});
  if (m.created) notify([](ClientListener& l) { l.onCreatedRoom(); });
  notify([](ClientListener& l) { l.onJoinedRoom(); });
  // A player who joins late gets the room's current scene as if the master had just loaded it.
  // inRoom() is tested again because a listener may have left during onJoinedRoom.
  if (m_room.hasScene && m_syncScene && inRoom()) {
    net::SceneLoadEvent ev{m_room.masterActor, m_room.sceneIndex, m_room.sceneName};
    notify([&](ClientListener& l) { l.onSceneLoad(ev); });
  }
}

void Client::handlePlayerJoined(PlayerJoined& m) {
  m_room.players.push_back({m.player.actor, m.player.nickname, m.player.properties, false});
  // Listeners get a copy: one that leaves the room in its hook empties the list, and a reference
  // into it would then dangle.
  Player copy = m_room.players.back();
  notify([&](ClientListener& l) { l.onPlayerEntered(copy); });
}

void Client::handlePlayerLeft(PlayerLeft& m) {
  auto it = std::find_if(m_room.players.begin(), m_room.players.end(),
                         [&](const Player& p) { return p.actorNumber == m.actor; });
  if (it == m_room.players.end()) return;
  // Copied before the erase, so the listeners can still see who left, while the room's list no
  // longer holds the player.
  Player copy = *it;
  copy.isInactive = m.inactive;
  m_room.players.erase(it);
  notify([&](ClientListener& l) { l.onPlayerLeft(copy); });
}

void Client::handleMasterChanged(MasterChanged& m) {
  // Stored even if the player is not in the list, since isMasterClient() and controllerOf() depend
  // on it; only the callback needs the player.
  m_room.masterActor = m.newMaster;
  if (const Player* p = player(m.newMaster)) {
    Player copy = *p;
    notify([&](ClientListener& l) { l.onMasterClientSwitched(copy); });
  }
}

void Client::handlePlayerAway(PlayerAway& m) {
  if (Player* p = findPlayer(m.actor)) p->isAway = m.away;
}

void Client::handleNicknameChanged(NicknameChanged& m) {
  if (Player* p = findPlayer(m.actor)) p->nickname = m.nickname;
}

void Client::handlePlayerProps(PlayerPropsChanged& m) {
  Player* p = findPlayer(m.actor);
  if (!p) return;
  applyChanges(p->customProperties, m.changes);
  Player copy = *p;
  notify([&](ClientListener& l) { l.onPlayerPropertiesChanged(copy, m.changes); });
}

void Client::handleRoomProps(RoomPropsChanged& m) {
  if (m.props.hasOpen) m_room.isOpen = m.props.open;
  if (m.props.hasVisible) m_room.isVisible = m.props.visible;
  applyChanges(m_room.customProperties, m.props.changes);
  // Also raised when only open or visible changed; the table of changes may then be empty.
  notify([&](ClientListener& l) { l.onRoomPropertiesChanged(m.props.changes); });
}

void Client::handleSpawn(proto::SpawnEvent& m) {
  net::SpawnEvent ev;
  ev.sender = m.sender;
  ev.templateName = m.spawn.templateName;
  ev.position = m.spawn.position;
  ev.rotation = m.spawn.rotation;
  ev.ownership = m.spawn.ownership;
  ev.roomObject = m.spawn.roomObject;
  // Views of one spawn have consecutive ids: a first id of 3005 with three views gives 3005, 3006
  // and 3007. The sender is recorded as their owner before onSpawn, so controllerOf() is already
  // right inside the hook.
  for (std::uint32_t i = 0; i < m.spawn.viewCount; ++i) {
    ev.viewIds.push_back(m.spawn.firstViewId + i);
    m_views[m.spawn.firstViewId + i] = {m.sender, m.sender};
  }
  notify([&](ClientListener& l) { l.onSpawn(ev); });
}

void Client::handleRpc(proto::RpcEvent& m) {
  net::RpcEvent ev{m.sender, m.viewId, std::move(m.method), std::move(m.args)};
  notify([&](ClientListener& l) { l.onRpc(ev); });
}

void Client::handleOwnership(OwnershipChanged& m) {
  // Creates the entry if there is none, which is how a scene view first gets an owner of its own.
  m_views[m.viewId].owner = m.newOwner;
  // Any ownership change of the view counts as the answer, even one that gave it to another
  // player. requestOwnership() then needs only the short spacing before it asks again.
  if (auto asked = m_ownershipAsked.find(m.viewId); asked != m_ownershipAsked.end()) asked->second.answered = true;
  // A controller that gets the view back starts over with whole entries, as the server expects.
  m_outChanges.erase(m.viewId);
  OwnershipEvent ev{m.viewId, m.newOwner, m.previousOwner};
  notify([&](ClientListener& l) { l.onOwnershipChanged(ev); });
}

// The room's record and the new generation are taken over even when m_syncScene is off; only the
// callback depends on it. Views, requests and unsent state belong to the scene being replaced and
// are dropped before the listeners start loading.
void Client::handleSceneLoad(proto::SceneLoadEvent& m) {
  if (m.sender == m_localActor && m_sceneLoadsAsked > 0) --m_sceneLoadsAsked;
  m_room.hasScene = true;
  m_room.sceneIndex = m.sceneIndex;
  m_room.sceneName = m.sceneName;
  m_sceneGeneration = m.sceneGeneration;
  m_views.clear();
  m_ownershipAsked.clear();
  clearStateSync();
  if (!m_syncScene) return;
  net::SceneLoadEvent ev{m.sender, m.sceneIndex, m.sceneName};
  notify([&](ClientListener& l) { l.onSceneLoad(ev); });
}

void Client::handleObjectsRemoved(ObjectsRemoved& m) {
  // Each id is forgotten in both directions, sent and received, so that an object spawned later
  // under the same id starts fresh.
  for (auto id : m.viewIds) {
    m_views.erase(id);
    m_outChanges.erase(id);
    m_inState.forget(id);
  }
  ObjectsRemovedEvent ev{m.actor, m.viewIds};
  notify([&](ClientListener& l) { l.onObjectsRemoved(ev); });
}

}  // namespace ka::net
