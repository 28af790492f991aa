#include "platform/net/protocol/Messages.h"

#include <algorithm>
#include <cmath>

namespace ka::net::proto {

using wire::Reader;
using wire::Writer;

const char* toString(ErrorCode code) {
  switch (code) {
    case ErrorCode::Ok:
      return "Ok";
    case ErrorCode::Malformed:
      return "Malformed";
    case ErrorCode::Oversized:
      return "Oversized";
    case ErrorCode::RateLimited:
      return "RateLimited";
    case ErrorCode::NotInRoom:
      return "NotInRoom";
    case ErrorCode::NotMaster:
      return "NotMaster";
    case ErrorCode::NotOwner:
      return "NotOwner";
    case ErrorCode::BadViewRange:
      return "BadViewRange";
    case ErrorCode::ViewExists:
      return "ViewExists";
    case ErrorCode::UnknownView:
      return "UnknownView";
    case ErrorCode::FixedOwnership:
      return "FixedOwnership";
    case ErrorCode::ForeignProperties:
      return "ForeignProperties";
    case ErrorCode::TooManyProperties:
      return "TooManyProperties";
    case ErrorCode::OperationNotAllowed:
      return "OperationNotAllowed";
    case ErrorCode::GameDoesNotExist:
      return "GameDoesNotExist";
    case ErrorCode::GameFull:
      return "GameFull";
    case ErrorCode::GameClosed:
      return "GameClosed";
    case ErrorCode::GameIdAlreadyExists:
      return "GameIdAlreadyExists";
    case ErrorCode::NoRandomMatchFound:
      return "NoRandomMatchFound";
    case ErrorCode::ServerFull:
      return "ServerFull";
    case ErrorCode::BadTarget:
      return "BadTarget";
    case ErrorCode::UnknownMessage:
      return "UnknownMessage";
    case ErrorCode::StaleScene:
      return "StaleScene";
  }
  return "Unknown";
}

const char* toString(DisconnectCause cause) {
  switch (cause) {
    case DisconnectCause::ClientTimeout:
      return "ClientTimeout";
    case DisconnectCause::ServerShutdown:
      return "ServerShutdown";
    case DisconnectCause::Refused:
      return "Refused";
    case DisconnectCause::Kicked:
      return "Kicked";
    case DisconnectCause::ClientDisconnect:
      return "ClientDisconnect";
  }
  return "Unknown";
}

namespace {

void writeNames(Writer& w, const std::vector<std::string>& names) {
  w.varint(static_cast<std::uint32_t>(names.size()));
  for (const auto& n : names) w.text(n);
}

std::vector<std::string> readNames(Reader& r) {
  std::uint32_t n = r.varint();
  if (n > kMaxListCount) {
    r.fail();
    return {};
  }
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) names.push_back(r.text(kMaxText));
  return names;
}

PropertyTable readProps(Reader& r) { return r.properties(kMaxListCount, kMaxText); }

Ownership readOwnership(Reader& r) {
  std::uint8_t v = r.u8();
  if (v > 1) r.fail();
  return static_cast<Ownership>(v);
}

}  // namespace

void Hello::write(Writer& w) const {
  w.u32(magic);
  w.u16(version);
  w.text(nickname);
}
void Hello::read(Reader& r) {
  magic = r.u32();
  version = r.u16();
  nickname = r.text(kMaxText);
}

void Welcome::write(Writer& w) const {
  w.u16(version);
  w.u32(serverTimeMs);
}
void Welcome::read(Reader& r) {
  version = r.u16();
  serverTimeMs = r.u32();
}

void Error::write(Writer& w) const {
  w.u8(static_cast<std::uint8_t>(code));
  w.u8(about);
  w.text(text);
}
void Error::read(Reader& r) {
  code = static_cast<ErrorCode>(r.u8());
  about = r.u8();
  text = r.text(kMaxText);
}

void RoomOptionsWire::write(Writer& w) const {
  w.u8(maxPlayers);
  w.boolean(open);
  w.boolean(visible);
  w.properties(properties);
  writeNames(w, lobbyProperties);
}
void RoomOptionsWire::read(Reader& r) {
  maxPlayers = r.u8();
  open = r.boolean();
  visible = r.boolean();
  properties = readProps(r);
  lobbyProperties = readNames(r);
}

void CreateRoom::write(Writer& w) const {
  w.text(name);
  options.write(w);
}
void CreateRoom::read(Reader& r) {
  name = r.text(kMaxText);
  options.read(r);
}

void JoinRoom::write(Writer& w) const { w.text(name); }
void JoinRoom::read(Reader& r) { name = r.text(kMaxText); }

void LeaveRoom::write(Writer& w) const { w.boolean(becomeInactive); }
void LeaveRoom::read(Reader& r) { becomeInactive = r.boolean(); }

void OpFailed::write(Writer& w) const {
  w.u8(static_cast<std::uint8_t>(op));
  w.u8(static_cast<std::uint8_t>(code));
  w.text(text);
}
void OpFailed::read(Reader& r) {
  op = static_cast<MsgType>(r.u8());
  code = static_cast<ErrorCode>(r.u8());
  text = r.text(kMaxText);
}

void RoomListEntry::write(Writer& w) const {
  w.text(name);
  w.u8(playerCount);
  w.u8(maxPlayers);
  w.boolean(removed);
  w.properties(properties);
}
void RoomListEntry::read(Reader& r) {
  name = r.text(kMaxText);
  playerCount = r.u8();
  maxPlayers = r.u8();
  removed = r.boolean();
  properties = readProps(r);
}

void RoomList::write(Writer& w) const {
  w.boolean(full);
  w.varint(static_cast<std::uint32_t>(rooms.size()));
  for (const auto& e : rooms) e.write(w);
}
void RoomList::read(Reader& r) {
  full = r.boolean();
  std::uint32_t n = r.varint();
  // A room entry takes at least five bytes, which bounds the count by the packet size.
  if (n > r.remaining() / 5) {
    r.fail();
    return;
  }
  rooms.resize(n);
  for (auto& e : rooms) e.read(r);
}

void PlayerInfo::write(Writer& w) const {
  w.i32(actor);
  w.text(nickname);
  w.properties(properties);
}
void PlayerInfo::read(Reader& r) {
  actor = r.i32();
  nickname = r.text(kMaxText);
  properties = readProps(r);
}

void JoinedRoom::write(Writer& w) const {
  w.boolean(created);
  w.text(name);
  w.i32(localActor);
  w.i32(masterActor);
  w.u8(maxPlayers);
  w.boolean(open);
  w.boolean(visible);
  w.properties(properties);
  writeNames(w, lobbyProperties);
  w.boolean(hasScene);
  w.i32(sceneIndex);
  w.text(sceneName);
  w.varint(sceneGeneration);
  w.varint(static_cast<std::uint32_t>(players.size()));
  for (const auto& p : players) p.write(w);
}
void JoinedRoom::read(Reader& r) {
  created = r.boolean();
  name = r.text(kMaxText);
  localActor = r.i32();
  masterActor = r.i32();
  maxPlayers = r.u8();
  open = r.boolean();
  visible = r.boolean();
  properties = readProps(r);
  lobbyProperties = readNames(r);
  hasScene = r.boolean();
  sceneIndex = r.i32();
  sceneName = r.text(kMaxText);
  sceneGeneration = r.varint();
  std::uint32_t n = r.varint();
  if (n > r.remaining() / 6) {
    r.fail();
    return;
  }
  players.resize(n);
  for (auto& p : players) p.read(r);
}

void PlayerLeft::write(Writer& w) const {
  w.i32(actor);
  w.boolean(inactive);
}
void PlayerLeft::read(Reader& r) {
  actor = r.i32();
  inactive = r.boolean();
}

void MasterChanged::write(Writer& w) const {
  w.i32(newMaster);
  w.i32(oldMaster);
}
void MasterChanged::read(Reader& r) {
  newMaster = r.i32();
  oldMaster = r.i32();
}

void SetNickname::write(Writer& w) const { w.text(nickname); }
void SetNickname::read(Reader& r) { nickname = r.text(kMaxText); }

void NicknameChanged::write(Writer& w) const {
  w.i32(actor);
  w.text(nickname);
}
void NicknameChanged::read(Reader& r) {
  actor = r.i32();
  nickname = r.text(kMaxText);
}

void SetPlayerProps::write(Writer& w) const {
  w.i32(actor);
  w.properties(changes);
}
void SetPlayerProps::read(Reader& r) {
  actor = r.i32();
  changes = readProps(r);
}

void PlayerPropsChanged::write(Writer& w) const {
  w.i32(actor);
  w.properties(changes);
}
void PlayerPropsChanged::read(Reader& r) {
  actor = r.i32();
  changes = readProps(r);
}

void RoomPropsWire::write(Writer& w) const {
  w.u8(static_cast<std::uint8_t>((hasOpen ? 1 : 0) | (hasVisible ? 2 : 0)));
  w.boolean(open);
  w.boolean(visible);
  w.properties(changes);
}
void RoomPropsWire::read(Reader& r) {
  std::uint8_t flags = r.u8();
  if (flags > 3) r.fail();
  hasOpen = flags & 1;
  hasVisible = flags & 2;
  open = r.boolean();
  visible = r.boolean();
  changes = readProps(r);
}

void RoomPropsChanged::write(Writer& w) const {
  w.i32(sender);
  props.write(w);
}
void RoomPropsChanged::read(Reader& r) {
  sender = r.i32();
  props.read(r);
}

void SpawnData::write(Writer& w) const {
  w.text(templateName);
  w.varint(firstViewId);
  w.u8(viewCount);
  w.u8(static_cast<std::uint8_t>(ownership));
  w.boolean(roomObject);
  w.vec3(position);
  w.quat(rotation);
}
void SpawnData::read(Reader& r) {
  templateName = r.text(kMaxText);
  firstViewId = r.varint();
  viewCount = r.u8();
  ownership = readOwnership(r);
  roomObject = r.boolean();
  position = r.vec3();
  rotation = r.quat();
}

void Spawn::write(Writer& w) const {
  spawn.write(w);
  w.varint(sceneGeneration);
}
void Spawn::read(Reader& r) {
  spawn.read(r);
  sceneGeneration = r.varint();
}

void SpawnEvent::write(Writer& w) const {
  w.i32(sender);
  spawn.write(w);
}
void SpawnEvent::read(Reader& r) {
  sender = r.i32();
  spawn.read(r);
}

void Rpc::write(Writer& w) const {
  w.varint(viewId);
  w.text(method);
  w.u8(static_cast<std::uint8_t>(target));
  w.values(args);
  w.varint(sceneGeneration);
}
void Rpc::read(Reader& r) {
  viewId = r.varint();
  method = r.text(kMaxText);
  std::uint8_t t = r.u8();
  if (t > 2) r.fail();
  target = static_cast<RpcTarget>(t);
  args = r.values(kMaxListCount, kMaxText);
  sceneGeneration = r.varint();
}

void RpcEvent::write(Writer& w) const {
  w.i32(sender);
  w.varint(viewId);
  w.text(method);
  w.values(args);
}
void RpcEvent::read(Reader& r) {
  sender = r.i32();
  viewId = r.varint();
  method = r.text(kMaxText);
  args = r.values(kMaxListCount, kMaxText);
}

void RequestOwnership::write(Writer& w) const { w.varint(viewId); }
void RequestOwnership::read(Reader& r) { viewId = r.varint(); }

void TransferOwnership::write(Writer& w) const {
  w.varint(viewId);
  w.i32(newOwner);
}
void TransferOwnership::read(Reader& r) {
  viewId = r.varint();
  newOwner = r.i32();
}

void OwnershipChanged::write(Writer& w) const {
  w.varint(viewId);
  w.i32(newOwner);
  w.i32(previousOwner);
}
void OwnershipChanged::read(Reader& r) {
  viewId = r.varint();
  newOwner = r.i32();
  previousOwner = r.i32();
}

void LoadScene::write(Writer& w) const {
  w.i32(sceneIndex);
  w.text(sceneName);
}
void LoadScene::read(Reader& r) {
  sceneIndex = r.i32();
  sceneName = r.text(kMaxText);
}

void SceneLoadEvent::write(Writer& w) const {
  w.i32(sender);
  w.i32(sceneIndex);
  w.text(sceneName);
  w.varint(sceneGeneration);
}
void SceneLoadEvent::read(Reader& r) {
  sender = r.i32();
  sceneIndex = r.i32();
  sceneName = r.text(kMaxText);
  sceneGeneration = r.varint();
}

void SceneViews::write(Writer& w) const {
  w.varint(static_cast<std::uint32_t>(views.size()));
  for (const auto& v : views) {
    w.varint(v.viewId);
    w.u8(static_cast<std::uint8_t>(v.ownership));
  }
}
void SceneViews::read(Reader& r) {
  std::uint32_t n = r.varint();
  if (n > r.remaining() / 2) {
    r.fail();
    return;
  }
  views.resize(n);
  for (auto& v : views) {
    v.viewId = r.varint();
    v.ownership = readOwnership(r);
  }
}

void ObjectsRemoved::write(Writer& w) const {
  w.i32(actor);
  w.varint(static_cast<std::uint32_t>(viewIds.size()));
  for (auto id : viewIds) w.varint(id);
}
void ObjectsRemoved::read(Reader& r) {
  actor = r.i32();
  std::uint32_t n = r.varint();
  if (n > r.remaining()) {
    r.fail();
    return;
  }
  viewIds.resize(n);
  for (auto& id : viewIds) id = r.varint();
}

namespace {

void writeAnim(Writer& w, const std::vector<AnimParam>& anim) {
  std::size_t n = std::min(anim.size(), kMaxAnimParams);
  w.u8(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    w.u8(anim[i].slot);
    double q = std::nearbyint(static_cast<double>(anim[i].value) * 256.0);
    w.i16(static_cast<std::int16_t>(std::clamp(q, -32768.0, 32767.0)));
  }
}

}  // namespace

void writeStateBody(Writer& w, const StateSnapshot& s) {
  std::uint8_t parts = s.parts & kStateAllParts;
  w.u8(parts);
  wire::writePosition(w, s.position);
  if (parts & kStateRotation) wire::writeRotation(w, s.rotation);
  if (parts & kStateVelocity) wire::writeVelocity(w, s.velocity);
  if (parts & kStateAnim) writeAnim(w, s.anim);
}

void readStateBody(Reader& r, StateSnapshot& s) {
  std::uint8_t parts = r.u8();
  if (parts > kStateAllParts) r.fail();
  s.parts = parts & kStateAllParts;
  s.position = wire::readPosition(r);
  s.rotation = (parts & kStateRotation) ? wire::readRotation(r) : Quat(1, 0, 0, 0);
  s.velocity = (parts & kStateVelocity) ? wire::readVelocity(r) : Vec3(0);
  s.anim.clear();
  if (parts & kStateAnim) {
    std::uint8_t n = r.u8();
    if (n > kMaxAnimParams || n * std::size_t{3} > r.remaining()) {
      r.fail();
      return;
    }
    for (std::uint8_t i = 0; i < n && r.ok(); ++i) {
      AnimParam p;
      p.slot = r.u8();
      p.value = static_cast<float>(r.i16()) / 256.0f;
      s.anim.push_back(p);
    }
  }
}

void mergeState(StateSnapshot& last, const StateSnapshot& entry) {
  last.viewId = entry.viewId;
  last.position = entry.position;
  last.timestamp = entry.timestamp;
  if (entry.parts & kStateRotation) last.rotation = entry.rotation;
  if (entry.parts & kStateVelocity) last.velocity = entry.velocity;
  if (entry.parts & kStateAnim) last.anim = entry.anim;
  last.parts = kStateAllParts;
}

std::uint8_t StateChangeTracker::next(const StateSnapshot& s) {
  bool whole = m_entries % kRefreshInterval == 0;
  std::uint8_t parts = whole ? kStateAllParts : 0;
  for (int i = 0; i < 3; ++i) {
    m_scratch.clear();
    Writer w(m_scratch);
    if (i == 0) wire::writeRotation(w, s.rotation);
    else if (i == 1) wire::writeVelocity(w, s.velocity);
    else writeAnim(w, s.anim);
    if (m_entries == 0 || m_scratch != m_last[i]) {
      m_last[i].swap(m_scratch);
      m_pending[i] = kChangeSends;
    }
    if (m_pending[i] > 0) {
      --m_pending[i];
      parts |= static_cast<std::uint8_t>(1u << i);
    }
  }
  // Wraps after 2^32 entries (years at 20 Hz) onto a multiple of the interval: one extra whole entry.
  ++m_entries;
  return parts;
}

std::uint8_t stateAgeByte(double ageMs) {
  return static_cast<std::uint8_t>(std::clamp(std::nearbyint(ageMs / kStateAgeUnitMs), 0.0, 255.0));
}

void StateUpdate::write(Writer& w) const {
  w.u32(clientTimeMs);
  w.varint(static_cast<std::uint32_t>(states.size()));
  for (const auto& s : states) {
    w.varint(s.viewId);
    writeStateBody(w, s);
  }
}
void StateUpdate::read(Reader& r) {
  clientTimeMs = r.u32();
  std::uint32_t n = r.varint();
  // An entry takes at least 11 bytes (id, flags, position).
  if (n > r.remaining() / 11) {
    r.fail();
    return;
  }
  states.resize(n);
  for (auto& s : states) {
    s.viewId = r.varint();
    readStateBody(r, s);
  }
}

void StateBundle::write(Writer& w) const {
  w.u32(serverTimeMs);
  w.u16(static_cast<std::uint16_t>(states.size()));
  for (const auto& s : states) {
    w.varint(s.viewId);
    w.u8(stateAgeByte(static_cast<double>(serverTimeMs) - s.timestamp * 1000.0));
    writeStateBody(w, s);
  }
}
void StateBundle::read(Reader& r) {
  serverTimeMs = r.u32();
  std::uint16_t n = r.u16();
  // An entry takes at least 12 bytes (id, age, flags, position).
  if (n > r.remaining() / 12) {
    r.fail();
    return;
  }
  states.resize(n);
  for (auto& s : states) {
    s.viewId = r.varint();
    double age = static_cast<double>(r.u8()) * kStateAgeUnitMs;
    s.timestamp = (static_cast<double>(serverTimeMs) - age) / 1000.0;
    readStateBody(r, s);
  }
}

}  // namespace ka::net::proto
