/*
 * Builds the strings and byte records that the room directory keeps in Redis, and turns them back
 * into values. The encode functions write a format byte and then the fields in a fixed order,
 * which the matching decode function must read in the same order. A change report is one kind byte
 * followed by such a record or a bare name, and readReport turns it, or an expired key, into a
 * DirectoryEvent. Input that does not parse gives an empty optional, and nothing here keeps state
 * between calls.
 */
#include "directory/DirectoryKeys.h"

#include <charconv>

#include "platform/net/protocol/Wire.h"

namespace ka::directory {

namespace wire = ka::net::wire;
using server::DirectoryEvent;

namespace {

constexpr std::uint8_t kFormat = 1;

// The span borrows the characters of the view, so the string behind it must outlive the reader
// built on it.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string toString(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// The end pointer must reach the end of the text, so "12a" fails although from_chars reads 12 from
// it. A number outside lo..hi has already been written to out when false is returned, so callers
// must not use out after a failure.
bool wholeNumber(std::string_view s, int lo, int hi, int& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size() && out >= lo && out <= hi;
}

}  // namespace

std::string RedisUrl::describe() const {
  return "redis://" + host + ":" + std::to_string(port) + "/" + std::to_string(db);
}

std::optional<RedisUrl> parseRedisUrl(std::string_view text, std::string& error) {
  constexpr std::string_view scheme = "redis://";
  if (text.substr(0, scheme.size()) != scheme) {
    error = "the directory address must start with redis:// (redis://HOST:PORT[/DB])";
    return std::nullopt;
  }
  std::string_view rest = text.substr(scheme.size());
  RedisUrl url;
  // Credentials end at the last '@': a password may hold any other character.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // The first colon splits, so "u:a:b" gives the user "u" and the password "a:b". An empty user
    // is accepted and selects the password-only form of AUTH when connecting.
    auto colon = credentials.find(':');
    if (colon == std::string_view::npos) {
      error = "the directory address's credentials must be USER:PASSWORD or :PASSWORD";
      return std::nullopt;
    }
    url.user = std::string(credentials.substr(0, colon));
    url.password = std::string(credentials.substr(colon + 1));
  }
  std::string_view hostPort = rest.substr(0, rest.find('/'));
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    if (!wholeNumber(rest.substr(slash + 1), 0, 1 << 20, url.db)) {
      error = "the directory's database must be a number from 0 (redis://HOST:PORT/DB)";
      return std::nullopt;
    }
  }
  std::string_view host = hostPort;
  if (auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    if (!wholeNumber(hostPort.substr(colon + 1), 1, 65535, url.port)) {
      error = "the directory's port must be a number from 1 to 65535";
      return std::nullopt;
    }
  }
  if (host.empty()) {
    error = "the directory address names no host (redis://HOST:PORT[/DB])";
    return std::nullopt;
  }
  url.host = std::string(host);
  return url;
}

std::string roomKey(const std::string& name) { return std::string(kRoomPrefix) + name; }
std::string serverKey(const std::string& id) { return std::string(kServerPrefix) + id; }
std::string reportChannel(int db) { return "ka:directory@" + std::to_string(db); }
std::string expiredChannel(int db) { return "__keyevent@" + std::to_string(db) + "__:expired"; }

std::string encodeRoom(const server::DirectoryRoom& r) {
  std::vector<std::uint8_t> out;
  wire::Writer w(out);
  w.u8(kFormat);
  w.text(r.name);
  w.text(r.server);
  w.text(r.address);
  w.u8(r.playerCount);
  w.u8(r.maxPlayers);
  w.boolean(r.open);
  w.boolean(r.visible);
  // The 64-bit time travels as two 32-bit halves, low half first: 0x500000007 is written as 7 and
  // then 5. decodeRoom puts them together in the same order.
  w.u32(static_cast<std::uint32_t>(r.createdMs));
  w.u32(static_cast<std::uint32_t>(r.createdMs >> 32));
  w.properties(r.properties);
  return toString(out);
}

// The format byte is checked before anything else, so a record of another layout is dropped rather
// than misread. Bytes left over after the last field, or an empty name, also reject the record.
std::optional<server::DirectoryRoom> decodeRoom(std::string_view bytes) {
  wire::Reader r(bytesOf(bytes));
  if (r.u8() != kFormat) return std::nullopt;
  server::DirectoryRoom room;
  room.name = r.text(wire::kMaxText);
  room.server = r.text(wire::kMaxText);
  room.address = r.text(wire::kMaxText);
  room.playerCount = r.u8();
  room.maxPlayers = r.u8();
  room.open = r.boolean();
  room.visible = r.boolean();
  room.createdMs = r.u32();
  room.createdMs |= static_cast<std::uint64_t>(r.u32()) << 32;
  room.properties = r.properties(wire::kMaxListCount, wire::kMaxText);
  if (!r.atEnd() || room.name.empty()) return std::nullopt;
  return room;
}

std::string encodeServer(const server::DirectoryServer& s, std::uint32_t ttlMs) {
  std::vector<std::uint8_t> out;
  wire::Writer w(out);
  w.u8(kFormat);
  w.text(s.id);
  w.text(s.address);
  w.u32(s.load);
  w.u32(ttlMs);
  return toString(out);
}

std::optional<server::DirectoryServer> decodeServer(std::string_view bytes, std::uint32_t* ttlMs) {
  wire::Reader r(bytesOf(bytes));
  if (r.u8() != kFormat) return std::nullopt;
  server::DirectoryServer s;
  s.id = r.text(wire::kMaxText);
  s.address = r.text(wire::kMaxText);
  s.load = r.u32();
  std::uint32_t ttl = r.u32();
  if (!r.atEnd() || s.id.empty()) return std::nullopt;
  // The caller's value is written only once the whole record has been accepted; a null pointer
  // means the caller does not want it.
  if (ttlMs) *ttlMs = ttl;
  return s;
}

// The channel decides how the message is read: on the expiry channel it is a whole key, on the
// report channel a kind byte and a body. Removal events carry only the name or id; the other
// fields keep their defaults.
std::optional<DirectoryEvent> readReport(int db, std::string_view channel, std::string_view message) {
  DirectoryEvent ev;
  if (channel == expiredChannel(db)) {
    if (message.starts_with(kRoomPrefix)) {
      ev.kind = DirectoryEvent::Kind::RoomRemoved;
      // The event needs the bare name, so the key "ka:room:Lobby" becomes "Lobby".
      ev.room.name = std::string(message.substr(kRoomPrefix.size()));
      return ev;
    }
    if (message.starts_with(kServerPrefix)) {
      ev.kind = DirectoryEvent::Kind::ServerRemoved;
      ev.server.id = std::string(message.substr(kServerPrefix.size()));
      return ev;
    }
    return std::nullopt;
  }
  if (channel != reportChannel(db) || message.empty()) return std::nullopt;
  std::string_view body = message.substr(1);
  // A byte that matches no enumerator falls through the switch to the empty result at the end, so
  // an unknown kind is ignored.
  switch (static_cast<Report>(message[0])) {
    case Report::Room: {
      auto room = decodeRoom(body);
      if (!room) return std::nullopt;
      ev.kind = DirectoryEvent::Kind::RoomChanged;
      ev.room = std::move(*room);
      return ev;
    }
    case Report::RoomRemoved:
      ev.kind = DirectoryEvent::Kind::RoomRemoved;
      ev.room.name = std::string(body);
      return ev;
    case Report::Server: {
      auto s = decodeServer(body);
      if (!s) return std::nullopt;
      ev.kind = DirectoryEvent::Kind::ServerChanged;
      ev.server = std::move(*s);
      return ev;
    }
    case Report::ServerRemoved:
      ev.kind = DirectoryEvent::Kind::ServerRemoved;
      ev.server.id = std::string(body);
      return ev;
  }
  return std::nullopt;
}

}  // namespace ka::directory
