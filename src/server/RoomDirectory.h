// What a room server needs from a directory shared by several servers: unique room names across all of
// them, the rooms and servers the others hold, and word of their changes. The server runs alone when it
// has none; the Redis implementation lives in src/directory/ and only knockabout-server links it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Value.h"

namespace ka::server {

/// A room as the directory lists it.
struct DirectoryRoom {
  std::string name;
  std::string server;   ///< id of the server that holds it
  std::string address;  ///< that server's public "HOST:PORT"
  std::uint8_t playerCount = 0;
  std::uint8_t maxPlayers = 0;
  bool open = true;
  bool visible = true;
  std::uint64_t createdMs = 0;  ///< wall-clock milliseconds on its server: join-random fills the oldest first
  PropertyTable properties;     ///< the lobby-listed properties only
  bool operator==(const DirectoryRoom&) const = default;
};

/// A server of the directory and its load (connected players).
struct DirectoryServer {
  std::string id;
  std::string address;
  std::uint32_t load = 0;
};

struct DirectoryEvent {
  enum class Kind {
    Connected,      ///< (again): the room and server reports that follow are the whole directory
    Disconnected,   ///< `text` says why; the directory retries by itself
    Claimed,        ///< `room.name` is this server's
    ClaimRefused,   ///< `room.name` belongs to another server, or the directory cannot be reached (`text`)
    RoomChanged,    ///< `room` appeared or changed
    RoomRemoved,    ///< `room.name` is gone
    ServerChanged,  ///< `server` appeared or reported its load
    ServerRemoved,  ///< `server.id` is gone (shut down, or stopped heartbeating)
  };
  Kind kind = Kind::Connected;
  DirectoryRoom room;
  DirectoryServer server;
  std::string text;
};

/// Used from the server's thread only; an implementation never blocks it (the Redis one works on its own
/// thread). Every request is answered, if at all, by events that `poll` hands out.
class RoomDirectory {
public:
  virtual ~RoomDirectory() = default;
  /// This server's id and public address, as other servers see them.
  virtual const std::string& serverId() const = 0;
  virtual const std::string& publicAddress() const = 0;
  /// Claims the room's name for this server, atomically across the directory: Claimed or ClaimRefused.
  virtual void claim(const DirectoryRoom& room) = 0;
  /// A claimed room changed (players, flags, listed properties).
  virtual void update(const DirectoryRoom& room) = 0;
  /// A claimed room is gone: the name is free again.
  virtual void release(const std::string& name) = 0;
  /// Connected players, carried by the heartbeat.
  virtual void setLoad(std::uint32_t peers) = 0;
  virtual bool poll(DirectoryEvent& out) = 0;
};

}  // namespace ka::server
