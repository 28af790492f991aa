/*
 * Keeps this server's rooms and its own entry alive in Redis and passes on what other servers
 * report. A single worker thread uses the two connections, one for commands and one for the
 * subscription, as well as the maps of owned rooms and heard servers. Callers only queue commands
 * and collect events, through two queues under one mutex, with a pipe to wake the worker. The
 * worker loop connects, carries out commands, reads reports and sends heartbeats. Any lost
 * connection closes both, and connecting again writes the owned rooms anew before reading the
 * directory.
 */
#include "directory/RedisDirectory.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "platform/core/Log.h"

namespace ka::directory {

using server::DirectoryEvent;
using server::DirectoryRoom;
using server::DirectoryServer;

namespace {

// Claims, rewrites or renews a room in one step: a name held by another server is never touched, and the
// caller learns who holds it. KEYS[1] room key; ARGV server id, ttl ms, entry, address, channel, mode.
constexpr const char* kWriteRoom = R"lua(
local owner = redis.call('HGET', KEYS[1], 'server')
if owner and owner ~= ARGV[1] then return owner end
if ARGV[6] == 'refresh' and owner then
  redis.call('PEXPIRE', KEYS[1], ARGV[2])
  return 1
end
redis.call('HSET', KEYS[1], 'server', ARGV[1], 'address', ARGV[4], 'entry', ARGV[3])
redis.call('PEXPIRE', KEYS[1], ARGV[2])
redis.call('PUBLISH', ARGV[5], 'U' .. ARGV[3])
return 1
)lua";

// Frees a name only for the server that holds it. KEYS[1] room key; ARGV server id, channel, name.
constexpr const char* kReleaseRoom = R"lua(
if redis.call('HGET', KEYS[1], 'server') == ARGV[1] then
  redis.call('DEL', KEYS[1])
  redis.call('PUBLISH', ARGV[2], 'R' .. ARGV[3])
end
return 1
)lua";

// Splits seconds into whole seconds and microseconds: 1.5 gives tv_sec 1 and tv_usec 500000.
timeval toTimeval(double seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  return tv;
}

// The buffer holds eight hex digits and the terminating zero.
std::string randomId() {
  std::random_device rd;
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
  return buf;
}

// Sends one command and waits for its answer, which the caller must free; null means the
// connection failed. Lengths go along with the pointers, so names and records may hold zero bytes.
redisReply* command(redisContext* c, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  return static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
}

// Only formats the command into hiredis's output buffer; it goes out with the next redisGetReply.
// The arguments are copied there, so they may go away once this returns. Each appended command
// owes an answer that must be read in order, or later answers would be matched to the wrong
// command.
void append(redisContext* c, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data());
}

struct ReplyGuard {
  redisReply* r;
  ~ReplyGuard() {
    if (r) freeReplyObject(r);
  }
};

// The view points into the reply and dies with it, so callers copy what they keep. Null, nil and
// integer replies give an empty view.
std::string_view str(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS || r->type == REDIS_REPLY_ERROR)
             ? std::string_view(r->str, r->len)
             : std::string_view();
}

}  // namespace

// The thread starts last because run() uses the server id and the pipe at once. Both pipe ends are
// non-blocking: a caller never waits in wake(), and the worker can read until the pipe is empty.
// Without a pipe the worker still takes commands, only after its poll timeout.
RedisDirectory::RedisDirectory(RedisDirectorySettings settings) : m_settings(std::move(settings)) {
  if (m_settings.serverId.empty()) m_settings.serverId = randomId();
  if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
  m_thread = std::thread([this] { run(); });
}

// The flag is set before the wake so that the woken thread sees it. The pipe is closed only after
// the join, because the worker polls it until it ends.
RedisDirectory::~RedisDirectory() {
  m_stop = true;
  wake();
  if (m_thread.joinable()) m_thread.join();
  for (int fd : m_wake)
    if (fd >= 0) ::close(fd);
}

// The lock is released before the wake, so the worker does not wake up just to wait for the mutex.
void RedisDirectory::push(Command c) {
  {
    std::lock_guard lock(m_mutex);
    m_commands.push_back(std::move(c));
  }
  wake();
}

void RedisDirectory::wake() {
  // A full pipe already wakes the thread: a failed write loses nothing.
  if (m_wake[1] >= 0 && ::write(m_wake[1], "x", 1) < 0) return;
}

void RedisDirectory::claim(const DirectoryRoom& room) { push({Command::Kind::Claim, room}); }
void RedisDirectory::update(const DirectoryRoom& room) { push({Command::Kind::Update, room}); }
void RedisDirectory::release(const std::string& name) {
  Command c{Command::Kind::Release, {}};
  c.room.name = name;
  push(std::move(c));
}

// Never waits for Redis: it takes the oldest event, or returns false and leaves out as it was.
bool RedisDirectory::poll(DirectoryEvent& out) {
  std::lock_guard lock(m_mutex);
  if (m_events.empty()) return false;
  out = std::move(m_events.front());
  m_events.pop_front();
  return true;
}

void RedisDirectory::emit(DirectoryEvent ev) {
  std::lock_guard lock(m_mutex);
  m_events.push_back(std::move(ev));
}

// A steady clock, so that setting the system time neither delays heartbeats nor makes other
// servers look overdue.
double RedisDirectory::clock() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void RedisDirectory::sleepFor(double seconds) {
  pollfd p{m_wake[0], POLLIN, 0};
  ::poll(&p, m_wake[0] >= 0 ? 1 : 0, static_cast<int>(seconds * 1000));
}

// The worker's loop. m_cmd and m_sub are set and cleared together, so a non-null m_cmd at the top
// means both can be polled. Any step may lose the connection and null them, which is why they are
// tested again before each later step.
void RedisDirectory::run() {
  double backoff = 0.1;
  while (!m_stop) {
    if (!m_cmd) {
      std::string why;
      if (!connect(why)) {
        drop(why);
        handleCommands();  // answered at once: nothing waits for Redis to come back
        sleepFor(backoff);
        // The pause doubles from 0.1 s through 0.2, 0.4, 0.8 and 1.6 to a ceiling of 2 s, and
        // starts again at 0.1 after a successful connect.
        backoff = std::min(backoff * 2, 2.0);
        continue;
      }
      backoff = 0.1;
    }
    double now = clock();
    pollfd fds[2] = {{m_sub->fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // Waits until the next heartbeat but at most 100 ms: a beat due in 0.04 s gives 40, one due in
    // 5 s gives 100, an overdue one 0. The ceiling also bounds how long a command or a stop goes
    // unnoticed when there is no pipe.
    int wait = static_cast<int>(std::clamp((m_nextHeartbeat - now) * 1000.0, 0.0, 100.0));
    ::poll(fds, m_wake[0] >= 0 ? 2 : 1, wait);
    if (m_wake[0] >= 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      // The pipe is emptied before the commands are taken. A command pushed after that leaves a
      // new byte, so the next poll returns at once for it.
      while (::read(m_wake[0], buf, sizeof buf) > 0) {
      }
    }
    handleCommands();
    if (m_sub && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) handleReports(true);
    if (m_cmd && clock() >= m_nextHeartbeat) heartbeat(clock());
    if (m_cmd && m_rescan) {
      // Cleared before reading, since the flag asks for one pass. A failed read has already
      // dropped the connection, and the loop goes back to connecting.
      m_rescan = false;
      if (!readAll(kRoomPrefix)) continue;
    }
  }
  if (m_cmd) {
    // Leave the directory now rather than when the keys expire.
    std::vector<Args> bye;
    // The release script checks the holder, so a name that has meanwhile passed to another server
    // is left alone.
    for (const auto& [name, room] : m_own) bye.push_back(releaseRoom(name));
    bye.push_back({"DEL", serverKey(m_settings.serverId)});
    bye.push_back({"PUBLISH", reportChannel(m_settings.url.db),
                   std::string(1, static_cast<char>(Report::ServerRemoved)) + m_settings.serverId});
    pipeline(bye, [](std::size_t, redisReply*) {});
  }
  if (m_cmd) redisFree(m_cmd);
  if (m_sub) redisFree(m_sub);
  m_cmd = m_sub = nullptr;
}

// Opens both connections, subscribes, registers this server and its rooms again, then reads the
// directory. On false both connections are closed and why holds the reason. Failures up to the
// subscription clean up through fail(); later ones have already gone through drop().
bool RedisDirectory::connect(std::string& why) {
  const RedisUrl& url = m_settings.url;
  auto open = [&](redisContext*& c) {
    // hiredis returns null only when it cannot allocate; other failures come back as a context
    // with err set. That context is stored in c before the test so that fail() can free it.
    c = redisConnectWithTimeout(url.host.c_str(), url.port, toTimeval(m_settings.timeout));
    if (!c || c->err) {
      why = "cannot reach Redis at " + url.describe() + ": " + (c ? c->errstr : "out of memory");
      return false;
    }
    // The connect timeout covers only connecting; this one bounds the blocking reads and writes
    // that follow, so a silent Redis cannot hold the worker for good.
    redisSetTimeout(c, toTimeval(m_settings.timeout));
    if (!url.password.empty()) {
      Args auth = url.user.empty() ? Args{"AUTH", url.password} : Args{"AUTH", url.user, url.password};
      ReplyGuard r{command(c, auth)};
      if (!r.r || r.r->type == REDIS_REPLY_ERROR) {
        // Redis's words only: they never repeat the password.
        why = "Redis at " + url.describe() +
              " refused the password: " + std::string(r.r ? str(r.r) : std::string_view(c->errstr));
        return false;
      }
    }
    return true;
  };
  auto fail = [&] {
    if (m_cmd) redisFree(m_cmd);
    if (m_sub) redisFree(m_sub);
    m_cmd = m_sub = nullptr;
    return false;
  };
  if (!open(m_cmd) || !open(m_sub)) return fail();
  // Only the command connection selects a database. Publish and subscribe ignore it, and the
  // channel names carry the number instead.
  if (url.db != 0) {
    ReplyGuard r{command(m_cmd, {"SELECT", std::to_string(url.db)})};
    if (!r.r || r.r->type == REDIS_REPLY_ERROR) {
      why = "Redis at " + url.describe() + " has no database " + std::to_string(url.db);
      return fail();
    }
  }
  enableExpiryReports();
  // Subscribed before the directory is read, so that no change falls between the two.
  append(m_sub, {"SUBSCRIBE", reportChannel(url.db), expiredChannel(url.db)});
  // SUBSCRIBE answers once for each channel, so two channels give two answers to take off before
  // the reports.
  for (int i = 0; i < 2; ++i) {
    void* reply = nullptr;
    if (redisGetReply(m_sub, &reply) != REDIS_OK) {
      why = "lost Redis at " + url.describe() + " while subscribing: " + m_sub->errstr;
      return fail();
    }
    freeReplyObject(reply);
  }
  // This server and its rooms again (after a loss: the directory may have lost them, or given a name away).
  std::vector<Args> writes;
  std::vector<std::string> names;
  for (const auto& [name, room] : m_own) {
    // The writes for owned rooms come first, so answer i belongs to names[i]; the answers past
    // names.size() are for releases. With two rooms and one release, 0 and 1 are rooms and 2 is
    // the release.
    writes.push_back(writeRoom(room, false));
    names.push_back(name);
  }
  for (const auto& name : m_unreleased) writes.push_back(releaseRoom(name));
  std::vector<std::string> lost;
  bool ok = pipeline(writes, [&](std::size_t i, redisReply* r) {
    // The write script returns the integer 1 on success and the holder's id as a string when
    // another server has the name. Such a room is given up here and reported as refused.
    if (i < names.size() && r->type == REDIS_REPLY_STRING) {
      DirectoryEvent ev;
      ev.kind = DirectoryEvent::Kind::ClaimRefused;
      ev.room = m_own[names[i]];
      ev.server.id = std::string(str(r));
      ev.text = "room " + names[i] + " is held by server " + ev.server.id;
      emit(std::move(ev));
      lost.push_back(names[i]);
    }
  });
  // pipeline() has already closed both connections and reported the loss, so the later drop() in
  // run() adds no second event.
  if (!ok) {
    why = "lost Redis at " + url.describe() + " while registering";
    return false;
  }
  for (const auto& name : lost) m_own.erase(name);
  // Cleared only after the batch went through, so a failed attempt sends the same releases again
  // next time.
  m_unreleased.clear();
  // The old times date from before the loss and would make live servers look overdue in the
  // heartbeat below. readAll fills the map again with fresh ones.
  m_heard.clear();
  m_givenUp.clear();
  m_rescan = false;
  DirectoryEvent up;
  up.kind = DirectoryEvent::Kind::Connected;
  up.text = std::string(m_down ? "connected again to " : "connected to ") + url.describe() + " as server " +
            m_settings.serverId + " at " + m_settings.publicAddress;
  // Queued before the directory is read, so the receiver sees Connected ahead of the servers and
  // rooms that follow it.
  emit(std::move(up));
  m_down = false;
  m_nextHeartbeat = 0;
  heartbeat(clock());
  // heartbeat() returns nothing, so a loss inside it shows only as a null m_cmd. Servers are read
  // before rooms, and their events are queued in that order.
  if (!m_cmd || !readAll(kServerPrefix) || !readAll(kRoomPrefix)) {
    why = "lost Redis at " + url.describe() + " while reading the directory";
    if (m_cmd) drop(why);
    return false;
  }
  // Reports already read with the subscription's answers; the rest wait for the socket.
  handleReports(false);
  // handleReports may have dropped the connection while parsing, so success is read from the
  // pointer.
  return m_cmd != nullptr;
}

void RedisDirectory::enableExpiryReports() {
  // Dead servers' rooms leave the lobbies when their keys expire: that needs Redis's expiry events.
  ReplyGuard r{command(m_cmd, {"CONFIG", "GET", "notify-keyspace-events"})};
  std::string flags;
  if (r.r && r.r->type == REDIS_REPLY_ARRAY && r.r->elements == 2) flags = std::string(str(r.r->element[1]));
  // In this setting E turns on the per-event channels, x selects expired keys, and A is a group
  // that includes x.
  bool has = flags.find('E') != std::string::npos &&
             (flags.find('x') != std::string::npos || flags.find('A') != std::string::npos);
  if (has) return;
  // Adds only the missing letters, so that flags set for other users of this Redis stay: "Kg"
  // becomes "KgEx", and "AK" becomes "AKE".
  std::string wanted = flags;
  if (wanted.find('E') == std::string::npos) wanted += 'E';
  if (wanted.find('x') == std::string::npos && wanted.find('A') == std::string::npos) wanted += 'x';
  ReplyGuard set{command(m_cmd, {"CONFIG", "SET", "notify-keyspace-events", wanted})};
  // Runs on every connect, so the flag keeps the warning to one for the life of this object.
  if ((!set.r || set.r->type == REDIS_REPLY_ERROR) && !m_warnedExpiry) {
    m_warnedExpiry = true;
    log::warning("directory: Redis would not report expired keys (" + std::string(set.r ? str(set.r) : "") +
                 "); set notify-keyspace-events to \"Ex\" in its configuration. Until then a dead server's "
                 "rooms leave the lobbies when its heartbeat is overdue");
  }
}

// Closes both connections whichever one failed, since a reconnect has to subscribe and read again
// as a whole. Calling it twice for one loss does no harm: the pointers are null and m_down stops a
// second event.
void RedisDirectory::drop(const std::string& why) {
  if (m_cmd) redisFree(m_cmd);
  if (m_sub) redisFree(m_sub);
  m_cmd = m_sub = nullptr;
  if (m_down) return;  // one report per loss, not one per retry
  m_down = true;
  DirectoryEvent ev;
  ev.kind = DirectoryEvent::Kind::Disconnected;
  ev.text = why + "; retrying";
  emit(std::move(ev));
}

// Queues the whole batch, then reads the answers in order and hands each with its index to the
// callback, so a batch costs about one round trip. The reply is freed when the callback returns.
// On a loss it drops the connection and returns false, but callbacks for earlier answers have
// already run. An error answer is logged and still passed on, and does not stop the batch.
template <class F>
bool RedisDirectory::pipeline(const std::vector<Args>& commands, F&& each) {
  if (!m_cmd) return false;
  for (const auto& c : commands) append(m_cmd, c);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* reply = nullptr;
    if (redisGetReply(m_cmd, &reply) != REDIS_OK || !reply) {
      drop("lost Redis at " + m_settings.url.describe() + ": " + (m_cmd->errstr[0] ? m_cmd->errstr : "no reply"));
      return false;
    }
    ReplyGuard r{static_cast<redisReply*>(reply)};
    if (r.r->type == REDIS_REPLY_ERROR) log::warning("directory: Redis refused a command: " + std::string(str(r.r)));
    each(i, r.r);
  }
  return true;
}

// The server id and address are stamped onto a copy, so the entry names this server whatever the
// caller filled in. In refresh mode the script only renews the time-to-live and publishes nothing,
// unless the key has vanished, in which case it writes the room in full.
RedisDirectory::Args RedisDirectory::writeRoom(const DirectoryRoom& room, bool refresh) const {
  DirectoryRoom r = room;
  r.server = m_settings.serverId;
  r.address = m_settings.publicAddress;
  return {"EVAL",
          kWriteRoom,
          "1",
          roomKey(r.name),
          m_settings.serverId,
          std::to_string(static_cast<long long>(m_settings.ttl * 1000)),
          encodeRoom(r),
          m_settings.publicAddress,
          reportChannel(m_settings.url.db),
          refresh ? "refresh" : "write"};
}

RedisDirectory::Args RedisDirectory::releaseRoom(const std::string& name) const {
  return {"EVAL", kReleaseRoom, "1", roomKey(name), m_settings.serverId, reportChannel(m_settings.url.db), name};
}

void RedisDirectory::handleCommands() {
  std::deque<Command> commands;
  {
    std::lock_guard lock(m_mutex);
    // Takes the whole queue in one swap, so callers are not blocked on the mutex while the worker
    // talks to Redis.
    commands.swap(m_commands);
  }
  if (commands.empty()) return;
  // One round trip for the lot; the answers that matter are the claims'.
  std::vector<Args> batch;
  // Runs parallel to batch: a claim's slot points to its command, an update or release has null.
  // The pointers stay valid because commands is not changed after the swap. A skipped command must
  // add to neither list, or the indexes would drift apart.
  std::vector<const Command*> claims;
  for (const Command& c : commands) {
    switch (c.kind) {
      case Command::Kind::Claim:
        if (!m_cmd) {
          DirectoryEvent ev;
          ev.kind = DirectoryEvent::Kind::ClaimRefused;
          ev.room = c.room;
          ev.text = "the room directory cannot be reached, so room names cannot be claimed; try again shortly";
          emit(std::move(ev));
          continue;
        }
        batch.push_back(writeRoom(c.room, false));
        claims.push_back(&c);
        break;
      case Command::Kind::Update:
        if (!m_own.count(c.room.name)) continue;  // lost, or released meanwhile
        // Stored even without a connection: the next connect writes the rooms in m_own, so the
        // latest state gets there.
        m_own[c.room.name] = c.room;
        batch.push_back(writeRoom(c.room, false));
        claims.push_back(nullptr);
        break;
      case Command::Kind::Release:
        m_own.erase(c.room.name);
        // Kept for the next connect, which sends the release then; otherwise the name would stay
        // taken until its key expires.
        if (!m_cmd) m_unreleased.insert(c.room.name);
        batch.push_back(releaseRoom(c.room.name));
        claims.push_back(nullptr);
        break;
    }
  }
  // Without a connection nothing is left to send: claims were refused above, updates wait in m_own
  // and releases in m_unreleased.
  if (!m_cmd) return;
  std::vector<bool> answered(batch.size(), false);
  pipeline(batch, [&](std::size_t i, redisReply* r) {
    answered[i] = true;
    const Command* c = claims[i];
    // Answers to updates and releases are not looked at here. An update refused because another
    // server holds the name shows up at the next heartbeat, which gets the same answer.
    if (!c) return;
    DirectoryEvent ev;
    ev.room = c->room;
    if (r->type == REDIS_REPLY_INTEGER) {
      ev.kind = DirectoryEvent::Kind::Claimed;
      // The room counts as owned only from this answer on; heartbeats then renew it and a
      // reconnect writes it again.
      m_own[c->room.name] = c->room;
    } else {
      ev.kind = DirectoryEvent::Kind::ClaimRefused;
      ev.server.id = std::string(str(r));
      ev.text = "a room named " + c->room.name + " exists on another server";
      if (r->type == REDIS_REPLY_ERROR) {
        // With an error the reply text is Redis's message and not a server id, so the id set above
        // is taken back.
        ev.server.id.clear();
        ev.text = "the room directory refused the name: " + std::string(str(r));
      }
    }
    emit(std::move(ev));
  });
  // A claim lost with the connection is refused; its name may have been written, and expires unrenewed.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (answered[i] || !claims[i]) continue;
    DirectoryEvent ev;
    ev.kind = DirectoryEvent::Kind::ClaimRefused;
    ev.room = claims[i]->room;
    ev.text = "the room directory was lost while claiming the name; try again shortly";
    emit(std::move(ev));
  }
}

// With read true it first takes what the socket holds, which may block, so run() asks for it only
// after poll has signalled the socket. With false it parses only what hiredis has already
// buffered.
void RedisDirectory::handleReports(bool read) {
  if (!m_sub) return;
  if (read && redisBufferRead(m_sub) != REDIS_OK) {
    drop("lost Redis at " + m_settings.url.describe() + ": " + (m_sub->errstr[0] ? m_sub->errstr : "closed"));
    return;
  }
  const int db = m_settings.url.db;
  for (;;) {
    void* reply = nullptr;
    if (redisGetReplyFromReader(m_sub, &reply) != REDIS_OK) {
      drop("lost Redis at " + m_settings.url.describe() + ": unreadable report");
      return;
    }
    // Null means no complete report is left; a partial one stays in hiredis's reader until more
    // bytes arrive.
    if (!reply) return;
    ReplyGuard r{static_cast<redisReply*>(reply)};
    // A published message is an array of "message", the channel and the payload. Anything of
    // another shape, such as a subscription's answer, is skipped.
    if (r.r->type != REDIS_REPLY_ARRAY || r.r->elements != 3 || str(r.r->element[0]) != "message") continue;
    auto ev = readReport(db, str(r.r->element[1]), str(r.r->element[2]));
    if (!ev) continue;
    if (ev->kind == DirectoryEvent::Kind::ServerChanged && ev->server.id != m_settings.serverId) {
      std::uint32_t ttlMs = 0;
      // readReport does not pass on the time-to-live, so the record is decoded a second time,
      // without its kind byte. The payload cannot be empty here, because readReport found a server
      // record in it.
      decodeServer(str(r.r->element[2]).substr(1), &ttlMs);
      // A server given up for an overdue heartbeat that speaks again: its rooms are read anew.
      if (!m_heard.count(ev->server.id) && m_givenUp.erase(ev->server.id)) m_rescan = true;
      m_heard[ev->server.id] = {clock(), ttlMs / 1000.0};
    } else if (ev->kind == DirectoryEvent::Kind::ServerRemoved) {
      // Forgotten at once, so the heartbeat does not later report the same server as overdue.
      m_heard.erase(ev->server.id);
    }
    emit(std::move(*ev));
  }
}

void RedisDirectory::heartbeat(double now) {
  // Three beats per time-to-live: with 9 s one goes out every 3 s, so a single late or missed beat
  // does not let the keys expire.
  m_nextHeartbeat = now + m_settings.ttl / 3;
  const std::uint32_t ttlMs = static_cast<std::uint32_t>(m_settings.ttl * 1000);
  DirectoryServer self{m_settings.serverId, m_settings.publicAddress, m_load.load()};
  const std::string entry = encodeServer(self, ttlMs);
  // Three fixed commands lead the batch, so the answer for names[k] has index k + 3. HSET comes
  // before PEXPIRE because an expiry cannot be set on a key that does not exist.
  std::vector<Args> batch = {{"HSET", serverKey(self.id), "address", self.address, "entry", entry},
                             {"PEXPIRE", serverKey(self.id), std::to_string(ttlMs)},
                             {"PUBLISH", reportChannel(m_settings.url.db),
                              std::string(1, static_cast<char>(Report::Server)) + entry}};
  std::vector<std::string> names;
  for (const auto& [name, room] : m_own) {
    // Refresh mode keeps the beat quiet: unchanged rooms are renewed without a report to the other
    // servers.
    batch.push_back(writeRoom(room, true));
    names.push_back(name);
  }
  std::vector<std::string> lost;
  bool ok = pipeline(batch, [&](std::size_t i, redisReply* r) {
    // A string answer after the first three is the id of another holder: the name was lost, for
    // example after this server's key had expired.
    if (i < 3 || r->type != REDIS_REPLY_STRING) return;
    const std::string& name = names[i - 3];
    DirectoryEvent ev;
    ev.kind = DirectoryEvent::Kind::ClaimRefused;
    ev.room = m_own[name];
    ev.server.id = std::string(str(r));
    ev.text = "room " + name + " is held by server " + ev.server.id;
    emit(std::move(ev));
    lost.push_back(name);
  });
  if (!ok) return;
  for (const auto& name : lost) m_own.erase(name);
  // A server whose heartbeat is overdue is gone, even where Redis does not report expired keys.
  for (auto it = m_heard.begin(); it != m_heard.end();) {
    const auto [heard, ttl] = it->second;
    // The limit is the time-to-live the other server announced, and at least 0.5 s, so a tiny or
    // zero value does not remove it at once. With 9 s announced and last heard at 100, it stays
    // through 109 and goes at the first beat after that.
    if (now - heard <= std::max(ttl, 0.5)) {
      ++it;
      continue;
    }
    DirectoryEvent ev;
    ev.kind = DirectoryEvent::Kind::ServerRemoved;
    ev.server.id = it->first;
    emit(std::move(ev));
    // Remembered so that a later report from this server triggers a new read of the rooms, whose
    // removal the event above may have caused.
    m_givenUp.insert(it->first);
    it = m_heard.erase(it);
  }
}

// Walks the keys with SCAN, page by page, and emits a changed event for each entry that decodes.
// SCAN may return a key twice while keys come and go, so receivers can see the same room or server
// more than once. False means the connection was lost and already dropped, with the events of
// earlier pages queued.
bool RedisDirectory::readAll(std::string_view prefix) {
  std::string cursor = "0";
  const bool rooms = prefix == kRoomPrefix;
  do {
    std::vector<std::string> keys;
    bool ok = pipeline({{"SCAN", cursor, "MATCH", std::string(prefix) + "*", "COUNT", "1000"}},
                       [&](std::size_t, redisReply* r) {
                         if (r->type != REDIS_REPLY_ARRAY || r->elements != 2) return;
                         cursor = std::string(str(r->element[0]));
                         for (std::size_t i = 0; i < r->element[1]->elements; ++i)
                           keys.emplace_back(str(r->element[1]->element[i]));
                       });
    if (!ok) return false;
    std::vector<Args> reads;
    for (const auto& k : keys) reads.push_back({"HGET", k, "entry"});
    ok = pipeline(reads, [&](std::size_t, redisReply* r) {
      DirectoryEvent ev;
      if (rooms) {
        auto room = decodeRoom(str(r));
        if (!room) return;
        ev.kind = DirectoryEvent::Kind::RoomChanged;
        ev.room = std::move(*room);
      } else {
        std::uint32_t ttlMs = 0;
        auto s = decodeServer(str(r), &ttlMs);
        if (!s) return;
        // Dated from this read, since the time of the server's last beat is unknown; it gets a
        // full time-to-live before it counts as overdue.
        if (s->id != m_settings.serverId) m_heard[s->id] = {clock(), ttlMs / 1000.0};
        ev.kind = DirectoryEvent::Kind::ServerChanged;
        ev.server = std::move(*s);
      }
      emit(std::move(ev));
    });
    if (!ok) return false;
  } while (cursor != "0");
  return true;
}

}  // namespace ka::directory
