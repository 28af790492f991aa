// The room directory on Redis. A thread of its own does all the talking to Redis, so that neither its
// latency nor its loss ever holds up the server's loop: requests go in through a queue, answers and the
// other servers' changes come back through `poll`. A lost connection is retried with backoff; once back,
// this server registers itself and its rooms again and reads the whole directory anew.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "directory/DirectoryKeys.h"
#include "server/RoomDirectory.h"

struct redisContext;
struct redisReply;

namespace ka::directory {

struct RedisDirectorySettings {
  RedisUrl url;
  std::string publicAddress;  ///< "HOST:PORT" that clients of other servers are sent to
  double ttl = 5;             ///< seconds a server and its rooms stay listed without a heartbeat
  double timeout = 1;         ///< seconds a Redis connect or command may take before the connection counts as lost
  std::string serverId;       ///< empty: a random one
};

class RedisDirectory final : public server::RoomDirectory {
public:
  explicit RedisDirectory(RedisDirectorySettings settings);
  /// Releases this server's rooms and its registration, if Redis can be reached, and stops the thread.
  ~RedisDirectory() override;
  RedisDirectory(const RedisDirectory&) = delete;
  RedisDirectory& operator=(const RedisDirectory&) = delete;

  const std::string& serverId() const override { return m_settings.serverId; }
  const std::string& publicAddress() const override { return m_settings.publicAddress; }
  void claim(const server::DirectoryRoom& room) override;
  void update(const server::DirectoryRoom& room) override;
  void release(const std::string& name) override;
  void setLoad(std::uint32_t peers) override { m_load = peers; }
  bool poll(server::DirectoryEvent& out) override;

private:
  struct Command {
    enum class Kind { Claim, Update, Release } kind = Kind::Claim;
    server::DirectoryRoom room;
  };
  using Args = std::vector<std::string>;

  void push(Command c);
  void emit(server::DirectoryEvent ev);
  void run();
  bool connect(std::string& why);
  void drop(const std::string& why);
  /// Sends the commands in one round trip; every reply goes to `each` (its index, null on an error reply
  /// is never passed: errors are replies too). False when the connection failed (it is dropped).
  template <class F>
  bool pipeline(const std::vector<Args>& commands, F&& each);
  void handleCommands();
  /// Hands out the reports the subscription has buffered, after reading the socket first with `read`
  /// (only when it is readable: the read blocks).
  void handleReports(bool read);
  void wake();
  void heartbeat(double now);
  /// Writes one of this server's rooms; `refresh` only renews its time-to-live when it is there.
  Args writeRoom(const server::DirectoryRoom& room, bool refresh) const;
  Args releaseRoom(const std::string& name) const;
  /// Reads every record under `prefix` into events.
  bool readAll(std::string_view prefix);
  void enableExpiryReports();
  void sleepFor(double seconds);
  double clock() const;

  RedisDirectorySettings m_settings;
  std::atomic<std::uint32_t> m_load{0};
  std::atomic<bool> m_stop{false};
  int m_wake[2] = {-1, -1};

  std::mutex m_mutex;
  std::deque<Command> m_commands;
  std::deque<server::DirectoryEvent> m_events;

  // The thread's own.
  redisContext* m_cmd = nullptr;
  redisContext* m_sub = nullptr;
  std::map<std::string, server::DirectoryRoom> m_own;  ///< this server's claimed rooms, registered again after a loss
  std::set<std::string> m_unreleased;                  ///< released while Redis was away
  std::map<std::string, std::pair<double, double>> m_heard;  ///< other servers: last heartbeat, its ttl
  std::set<std::string> m_givenUp;  ///< servers reported gone for an overdue heartbeat, not for a removal
  bool m_rescan = false;            ///< one of them spoke again: read every room again
  double m_nextHeartbeat = 0;
  bool m_down = false;  ///< a loss was reported and not yet a reconnect
  bool m_warnedExpiry = false;
  std::thread m_thread;
};

}  // namespace ka::directory
