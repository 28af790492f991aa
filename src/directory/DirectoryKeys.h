// How the room directory sits in Redis: the key and channel names, the records stored under them and
// carried by the change reports, and the redis:// address of the directory. Shared by the directory and
// its tests; nothing here talks to Redis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/RoomDirectory.h"

namespace ka::directory {

/// Where the directory is: redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]. The password is for AUTH only and
/// never part of what is logged.
struct RedisUrl {
  std::string host;
  int port = 6379;
  int db = 0;
  std::string user;
  std::string password;
  /// "redis://HOST:PORT/DB", without the credentials: what logs and status lines show.
  std::string describe() const;
};

/// The address, or the reason it is not one (`error` names what is wrong).
std::optional<RedisUrl> parseRedisUrl(std::string_view text, std::string& error);

// Keys: a hash per room and per server, each with a time-to-live the heartbeat renews.
//   ka:room:NAME    server ID, address HOST:PORT, entry (encodeRoom)
//   ka:server:ID    address HOST:PORT, entry (encodeServer)
// Names are bytes: they go to Redis as separate arguments, never spliced into a command.
inline constexpr std::string_view kRoomPrefix = "ka:room:";
inline constexpr std::string_view kServerPrefix = "ka:server:";
std::string roomKey(const std::string& name);
std::string serverKey(const std::string& id);
/// The channel of change reports for the database (channels are not per database, keys are): each
/// message is a kind byte and its record, see `Report`.
std::string reportChannel(int db);
/// Redis's own report of keys that expired in the database (notify-keyspace-events "Ex").
std::string expiredChannel(int db);

/// Kind bytes of a change report.
enum class Report : char {
  Room = 'U',           ///< then encodeRoom
  RoomRemoved = 'R',    ///< then the name
  Server = 'S',         ///< then encodeServer
  ServerRemoved = 'X',  ///< then the id
};

std::string encodeRoom(const server::DirectoryRoom& room);
std::optional<server::DirectoryRoom> decodeRoom(std::string_view bytes);
/// A server with the time-to-live of its heartbeat, so that the others know when it is overdue.
std::string encodeServer(const server::DirectoryServer& s, std::uint32_t ttlMs);
std::optional<server::DirectoryServer> decodeServer(std::string_view bytes, std::uint32_t* ttlMs = nullptr);

/// What a message on `reportChannel` or `expiredChannel` means to a server, or nothing for one it does not
/// know (it is dropped). Expired room and server keys read as removals.
std::optional<server::DirectoryEvent> readReport(int db, std::string_view channel, std::string_view message);

}  // namespace ka::directory
