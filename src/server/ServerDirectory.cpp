// The server's side of a directory of several servers: names claimed across all of them, their rooms in
// this server's lobby, and creates and joins sent on to the server that holds (or should hold) the room.
#include <chrono>

#include "platform/core/Log.h"
#include "server/Server.h"

namespace ka::server {

using namespace ka::net::proto;

// Only the pointer is kept, so the directory must outlive its use here; null means there is none,
// and directoryState then shows it as not enabled. A maxLoad of 0 switches off the sending away of
// creates in createLocally.
void Server::setDirectory(RoomDirectory* directory, std::uint32_t maxLoad) {
  m_directory = directory;
  m_maxLoad = maxLoad;
}

Server::DirectoryState Server::directoryState() const {
  DirectoryState s;
  s.enabled = m_directory != nullptr;
  s.connected = m_directoryConnected;
  s.servers = m_servers.size();
  // The two maps add up without counting a room twice, because pollDirectory drops changes that
  // carry this server's own id.
  s.rooms = m_rooms.size() + m_remoteRooms.size();
  return s;
}

// A room held here answers for its name even when it is unlisted, so a remote room of the same
// name is not consulted. An empty result means the lobby should show nothing under that name.
std::optional<RoomListEntry> Server::listedEntry(const std::string& name) const {
  if (auto it = m_rooms.find(name); it != m_rooms.end())
    return listed(*it->second) ? std::optional(listEntry(*it->second)) : std::nullopt;
  auto it = m_remoteRooms.find(name);
  if (it == m_remoteRooms.end()) return std::nullopt;
  const DirectoryRoom& r = it->second;
  if (!r.open || !r.visible || r.playerCount == 0) return std::nullopt;
  RoomListEntry e;
  e.name = r.name;
  e.playerCount = r.playerCount;
  e.maxPlayers = r.maxPlayers;
  e.properties = r.properties;
  return e;
}

DirectoryRoom Server::directoryRecord(const Room& room) const {
  DirectoryRoom r;
  r.name = room.name;
  r.server = m_directory->serverId();
  r.address = m_directory->publicAddress();
  r.playerCount = static_cast<std::uint8_t>(room.members.size());
  r.maxPlayers = room.maxPlayers;
  r.open = room.open;
  r.visible = room.visible;
  r.createdMs = room.createdMs;
  // Taken from the lobby entry, so that other servers list the same properties as this one.
  r.properties = listEntry(room).properties;
  return r;
}

void Server::forgetRemoteRoom(const std::string& name) {
  // The name is marked dirty only if a record was really erased; unknown names cause no lobby
  // update. The argument must not be a reference to the map's own key, which the erase would
  // destroy before the insert reads it.
  if (m_remoteRooms.erase(name)) m_dirtyRooms.insert(name);
}

void Server::pollDirectory() {
  DirectoryEvent ev;
  while (m_directory->poll(ev)) {
    switch (ev.kind) {
      case DirectoryEvent::Kind::Connected:
        // The reports that follow are the whole directory: what they do not name again is gone.
        log::info("directory: " + ev.text);
        m_directoryConnected = true;
        // Marked before the clear, while the names are still known; otherwise rooms that are not
        // reported again would stay in players' lobbies.
        for (const auto& [name, r] : m_remoteRooms) m_dirtyRooms.insert(name);
        m_remoteRooms.clear();
        m_servers.clear();
        break;
      case DirectoryEvent::Kind::Disconnected:
        log::warning("directory: " + ev.text +
                     "; this server's rooms keep running, joins of rooms elsewhere and "
                     "creates are refused until it is back");
        // The remote rooms are kept, so createLocally still refuses their names and joinElsewhere
        // can still tell an unreachable room from an unknown one.
        m_directoryConnected = false;
        break;
      case DirectoryEvent::Kind::Claimed:
      case DirectoryEvent::Kind::ClaimRefused:
        onClaim(ev);
        break;
      case DirectoryEvent::Kind::RoomChanged:
        if (ev.room.server == m_directory->serverId()) break;
        // A report equal to the stored record changes nothing, so it must not mark the lobby
        // dirty.
        if (auto it = m_remoteRooms.find(ev.room.name); it != m_remoteRooms.end() && it->second == ev.room) break;
        m_dirtyRooms.insert(ev.room.name);
        m_remoteRooms[ev.room.name] = std::move(ev.room);
        break;
      case DirectoryEvent::Kind::RoomRemoved:
        forgetRemoteRoom(ev.room.name);
        break;
      case DirectoryEvent::Kind::ServerChanged:
        m_servers[ev.server.id] = ev.server;
        break;
      case DirectoryEvent::Kind::ServerRemoved: {
        // Its rooms expire with it; the lobby need not wait for each of their keys.
        m_servers.erase(ev.server.id);
        // Names are copied out first, since forgetRemoteRoom erases from the map that this loop
        // walks.
        std::vector<std::string> gone;
        for (const auto& [name, r] : m_remoteRooms)
          if (r.server == ev.server.id) gone.push_back(name);
        for (const auto& name : gone) forgetRemoteRoom(name);
        break;
      }
    }
  }
}

// Second half of a create: createLocally stored the request under the room's name, and the
// directory's answer is matched to it here by that name.
void Server::onClaim(const DirectoryEvent& ev) {
  const std::string& name = ev.room.name;
  auto it = m_claims.find(name);
  if (it == m_claims.end()) {
    // A room re-registered after the directory came back, or one whose creator has gone.
    if (ev.kind == DirectoryEvent::Kind::ClaimRefused && m_rooms.count(name))
      log::warning("directory: room " + name + " keeps running here, but the directory gives its name to " +
                   ev.server.id + "; it is not listed on the other servers");
    else if (ev.kind == DirectoryEvent::Kind::Claimed && !m_rooms.count(name)) m_directory->release(name);
    return;
  }
  auto [peerId, create] = std::move(it->second);
  m_claims.erase(it);
  auto p = m_peers.find(peerId);
  // The peer may have left, or moved on to claim another name, while the answer was on its way;
  // only one still waiting for this very name gets a reply or a room.
  Peer* peer = p != m_peers.end() && p->second.claiming == name ? &p->second : nullptr;
  if (peer) peer->claiming.clear();
  if (ev.kind == DirectoryEvent::Kind::ClaimRefused) {
    if (peer)
      opFailed(*peer, MsgType::CreateRoom,
               ev.server.id.empty() ? ErrorCode::OperationNotAllowed : ErrorCode::GameIdAlreadyExists, ev.text);
    return;
  }
  if (!peer || m_rooms.count(name)) {
    // Nobody will use the granted name, so it is given back instead of staying reserved.
    m_directory->release(name);
    return;
  }
  createRoom(*peer, create);
}

// Returns false on each path, as no room exists yet when it ends: the peer has been refused,
// redirected, or left waiting for onClaim to create the room.
bool Server::createLocally(Peer& peer, CreateRoom& m) {
  if (m_claims.count(m.name) || m_remoteRooms.count(m.name)) {
    opFailed(peer, MsgType::CreateRoom, ErrorCode::GameIdAlreadyExists, "a room named " + m.name + " exists");
    return false;
  }
  if (!m_directoryConnected) {
    opFailed(peer, MsgType::CreateRoom, ErrorCode::OperationNotAllowed,
             "the room directory cannot be reached, so room names cannot be claimed; try again shortly");
    return false;
  }
  if (m_maxLoad > 0 && m_peers.size() > m_maxLoad) {
    const DirectoryServer* best = nullptr;
    // Picks the least loaded other server that has fewer peers than this one. With maxLoad 100 and
    // 101 peers here, loads of 101, 90 and 40 give 40; if the others all have 101 or more, the
    // room is claimed here after all.
    for (const auto& [id, s] : m_servers)
      if (id != m_directory->serverId() && s.load < m_peers.size() && (!best || s.load < best->load)) best = &s;
    if (best) return !redirect(peer, MsgType::CreateRoom, m.name, best->address);
  }
  DirectoryRoom r;
  r.name = m.name;
  r.server = m_directory->serverId();
  r.address = m_directory->publicAddress();
  // Counts the creator in advance, because listedEntry and joinRandomAnywhere pass over remote
  // rooms with no players.
  r.playerCount = 1;
  int maxPlayers = m.options.maxPlayers;
  // Zero, negative or too large requests get the server's limit, then 255 caps what fits the
  // one-byte field: a request of 0 under a limit of 300 gives 300, then 255, where a bare cast
  // would give 44.
  if (maxPlayers <= 0 || maxPlayers > m_limits.maxPlayersPerRoom) maxPlayers = m_limits.maxPlayersPerRoom;
  r.maxPlayers = static_cast<std::uint8_t>(std::min(maxPlayers, 255));
  r.open = m.options.open;
  r.visible = m.options.visible;
  for (const auto& key : m.options.lobbyProperties)
    if (auto v = m.options.properties.find(key); v != m.options.properties.end()) r.properties.emplace(key, v->second);
  peer.claiming = m.name;
  // The request is copied, since it has to last until a later poll brings the answer. The check at
  // the top keeps this from overwriting another pending claim to the name.
  m_claims[m.name] = {peer.id, m};
  m_directory->claim(r);
  return false;
}

void Server::joinElsewhere(Peer& peer, const std::string& name) {
  auto it = m_remoteRooms.find(name);
  if (it == m_remoteRooms.end()) {
    opFailed(peer, MsgType::JoinRoom, ErrorCode::GameDoesNotExist,
             "no room named " + name +
                 (m_directoryConnected ? std::string() : " here, and the room directory cannot be reached"));
    return;
  }
  const DirectoryRoom& r = it->second;
  // Checked before the room's own state, which may be out of date while the directory is away.
  if (!m_directoryConnected) {
    opFailed(peer, MsgType::JoinRoom, ErrorCode::OperationNotAllowed,
             "room " + name + " is on another server, and the room directory cannot be reached; try again shortly");
  } else if (!r.open) {
    opFailed(peer, MsgType::JoinRoom, ErrorCode::GameClosed, "room " + name + " is closed");
  } else if (r.playerCount >= r.maxPlayers) {
    opFailed(peer, MsgType::JoinRoom, ErrorCode::GameFull, "room " + name + " is full");
  } else {
    redirect(peer, MsgType::JoinRoom, name, r.address);
  }
}

bool Server::joinRandomAnywhere(Peer& peer) {
  Room* local = nullptr;
  // The first room with space stands for the oldest one here, so m_roomOrder must run from oldest
  // to newest for the createdMs comparison below to hold.
  for (Room* r : m_roomOrder) {
    if (r->open && r->visible && r->members.size() < r->maxPlayers) {
      local = r;
      break;
    }
  }
  const DirectoryRoom* remote = nullptr;
  if (m_directoryConnected) {
    for (const auto& [name, r] : m_remoteRooms) {
      if (!r.open || !r.visible || r.playerCount == 0 || r.playerCount >= r.maxPlayers) continue;
      if (!remote || r.createdMs < remote->createdMs) remote = &r;
    }
  }
  // The oldest room of the whole directory fills first, as on one server.
  if (remote && (!local || remote->createdMs < local->createdMs))
    return redirect(peer, MsgType::JoinRandom, remote->name, remote->address);
  // False means nothing was sent to the peer, so the caller still has to answer it.
  if (!local) return false;
  joinRoom(peer, *local, MsgType::JoinRandom);
  return true;
}

// Only tells the peer where to go; it is not removed here. The constant true lets callers return
// the result directly, and createLocally negates it.
bool Server::redirect(Peer& peer, MsgType op, const std::string& name, const std::string& address) {
  log::info("server: peer " + std::to_string(peer.id) + ": room " + name + " is on the server at " + address +
            "; redirected there");
  sendTo(peer.id, encode(Redirect{op, name, address}));
  return true;
}

void Server::publishRooms() {
  for (const auto& name : m_directoryDirty) {
    auto it = m_rooms.find(name);
    // The record is built now, so the directory gets the room's present state however often it
    // changed since the last publish.
    if (it != m_rooms.end()) m_directory->update(directoryRecord(*it->second));
    else m_directory->release(name);
  }
  m_directoryDirty.clear();
  // Sent even when no room changed: other servers compare this figure with their own peer count
  // when they choose where to send a create.
  m_directory->setLoad(static_cast<std::uint32_t>(m_peers.size()));
}

}  // namespace ka::server
