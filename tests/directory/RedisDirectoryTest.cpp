// The directory against a real redis-server: what it stores under which key, the atomic claim of a name,
// the reports other servers get (appear, change, release, expiry, a silent server), and coming back after
// Redis restarted.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "directory/RedisDirectory.h"
#include "directory/RedisProbe.h"
#include "support/RedisProcess.h"

namespace ka::directory::test {
namespace {

using server::DirectoryEvent;
using server::DirectoryRoom;
using Kind = DirectoryEvent::Kind;

/// One directory and every event it has handed out.
struct Node {
  std::unique_ptr<RedisDirectory> dir;
  std::vector<DirectoryEvent> events;
  // Takes events until poll has no more. They are appended in order and stay until a test clears
  // them, so a later search also sees old ones.
  void pump() {
    DirectoryEvent ev;
    while (dir->poll(ev)) events.push_back(ev);
  }
  // Gives the oldest match, not the latest; an empty name matches any event of the kind. The
  // pointer goes into the events vector, so it must not be kept across a pump or a clear.
  const DirectoryEvent* find(Kind kind, const std::string& name = {}) const {
    for (const auto& e : events)
      if (e.kind == kind && (name.empty() || e.room.name == name || e.server.id == name)) return &e;
    return nullptr;
  }
};

class RedisDirectoryTest : public ::testing::Test {
protected:
  // The log name holds the process id and the test name, so tests running side by side do not
  // write to one file.
  void SetUp() override {
    m_log = std::filesystem::temp_directory_path() /
            ("ka-redis-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    std::string error;
    ASSERT_TRUE(m_redis.start(m_log, error)) << error;
  }
  // The directories go first, while their Redis still runs, and only then the server. The log is
  // kept when the test failed.
  void TearDown() override {
    m_nodes.clear();
    m_redis.kill();
    if (!HasFailure()) std::filesystem::remove(m_log);
  }

  // Adds a directory with its own address: the port is taken before the node is stored, so the
  // first gets 7000 and the second 7001. The nodes are held by pointer, so a returned reference
  // stays good when the vector grows.
  Node& node(const std::string& id, double ttl = 3) {
    RedisDirectorySettings s;
    std::string error;
    s.url = *parseRedisUrl(m_redis.url(), error);
    s.publicAddress = "127.0.0.1:" + std::to_string(7000 + m_nodes.size());
    s.serverId = id;
    s.ttl = ttl;
    auto& n = *m_nodes.emplace_back(std::make_unique<Node>());
    n.dir = std::make_unique<RedisDirectory>(s);
    return n;
  }

  // Pumps every node before each check, not only the one being waited for, so the condition can
  // compare several of them. It looks again every 5 ms and returns false when the time is up.
  bool until(const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      for (auto& n : m_nodes) n->pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Leaves server and address empty; whatever a stored record holds there was filled in by the
  // directory.
  static DirectoryRoom room(const std::string& name, std::uint8_t players = 1) {
    DirectoryRoom r;
    r.name = name;
    r.playerCount = players;
    r.maxPlayers = 8;
    r.properties = {{"M", std::string("League")}};
    return r;
  }

  ka::test::RedisChild m_redis;
  std::filesystem::path m_log;
  std::vector<std::unique_ptr<Node>> m_nodes;
};

TEST_F(RedisDirectoryTest, AClaimIsExclusiveStoredUnderItsKeyAndReportedToTheOthers) {
  Node& a = node("srv-a");
  Node& b = node("srv-b");
  ASSERT_TRUE(until([&] { return a.find(Kind::Connected) && b.find(Kind::Connected); }));

  // Both at once, name by name: exactly one of them wins each.
  const std::vector<std::string> names = {"arena", "beach", "cave", "dune", "elm"};
  for (const auto& name : names) {
    a.dir->claim(room(name));
    b.dir->claim(room(name));
  }
  auto answered = [&](Node& n, const std::string& name) {
    return n.find(Kind::Claimed, name) || n.find(Kind::ClaimRefused, name);
  };
  // Waits for all ten answers, two per name, so the checks below do not mistake a late answer for
  // a missing one.
  ASSERT_TRUE(until([&] {
    for (const auto& name : names)
      if (!answered(a, name) || !answered(b, name)) return false;
    return true;
  }));
  RedisProbe probe(m_redis.port());
  ASSERT_TRUE(probe.ok());
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const bool aWon = a.find(Kind::Claimed, name) != nullptr;
    // Works as an exclusive or: it fails when both servers won the name and also when neither did.
    EXPECT_NE(aWon, b.find(Kind::Claimed, name) != nullptr);
    const DirectoryEvent* refused = (aWon ? b : a).find(Kind::ClaimRefused, name);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->server.id, aWon ? "srv-a" : "srv-b") << "the refusal names the holder";
    EXPECT_EQ(probe.field(roomKey(name), "server"), aWon ? "srv-a" : "srv-b");
  }

  // The record: owner, address and the entry the lobbies read, with a time-to-live.
  const bool aHasArena = a.find(Kind::Claimed, "arena") != nullptr;
  Node& owner = aHasArena ? a : b;
  Node& other = aHasArena ? b : a;
  auto entry = probe.field(roomKey("arena"), "entry");
  ASSERT_TRUE(entry);
  auto stored = decodeRoom(*entry);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->server, owner.dir->serverId());
  EXPECT_EQ(stored->address, owner.dir->publicAddress());
  EXPECT_EQ(probe.field(roomKey("arena"), "address"), owner.dir->publicAddress());
  // PTTL is negative for a missing key and for one without expiry, so a positive value proves that
  // a time-to-live is set. The upper bound is the 3 s default of node() in milliseconds.
  const long long ttl = probe.command({"PTTL", roomKey("arena")}).integer;
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 3000);
  EXPECT_TRUE(probe.field(serverKey("srv-a"), "entry")) << "each server is registered";

  // Changes and the release reach the other server; the name is free again.
  other.events.clear();
  owner.dir->update(room("arena", 5));
  // This relies on the events having been cleared: find returns the oldest match, and the report
  // of the first claim, with one player, would otherwise hide the one with five until the wait ran
  // out.
  ASSERT_TRUE(until([&] {
    const auto* e = other.find(Kind::RoomChanged, "arena");
    return e && e->room.playerCount == 5;
  }));
  owner.dir->release("arena");
  ASSERT_TRUE(until([&] { return other.find(Kind::RoomRemoved, "arena") != nullptr; }));
  EXPECT_EQ(probe.command({"EXISTS", roomKey("arena")}).integer, 0);
  other.dir->claim(room("arena"));
  ASSERT_TRUE(until([&] { return other.find(Kind::Claimed, "arena") != nullptr; }));
}

TEST_F(RedisDirectoryTest, ANameIsOnlyEverAKeyWhateverItHolds) {
  RedisProbe probe(m_redis.port());
  ASSERT_TRUE(probe.ok());
  // Stands for all other data in the database: if any part of the name below were run as a
  // command, this key would be gone.
  probe.command({"SET", "sentinel", "1"});
  Node& a = node("srv-a");
  // The name holds a complete command in the Redis wire format, then a quote and bracket that
  // would end a string in a script. It has to arrive as plain bytes, in the protocol and in the
  // script alike.
  const std::string hostile = "x\r\n*1\r\n$8\r\nFLUSHALL\r\n') redis.call('FLUSHALL') --";
  a.dir->claim(room(hostile));
  ASSERT_TRUE(until([&] { return a.find(Kind::Claimed, hostile) != nullptr; }));
  EXPECT_EQ(probe.field(roomKey(hostile), "server"), "srv-a");
  EXPECT_EQ(probe.command({"GET", "sentinel"}).text, "1");
}

TEST_F(RedisDirectoryTest, RoomsOfAServerThatWentSilentLeaveTheOthers) {
  Node& b = node("srv-b");
  // Redis does not keep published messages for later subscribers, so b must be connected before
  // the probe publishes anything.
  ASSERT_TRUE(until([&] { return b.find(Kind::Connected) != nullptr; }));
  RedisProbe probe(m_redis.port());
  // What a server killed a moment after its last heartbeat leaves: a room key running out, one last report.
  DirectoryRoom r = room("orphan");
  r.server = "srv-dead";
  probe.command({"HSET", roomKey("orphan"), "server", "srv-dead", "entry", encodeRoom(r)});
  // Nobody releases this room or renews its key; it can leave b only through the expiry 300 ms
  // from now.
  probe.command({"PEXPIRE", roomKey("orphan"), "300"});
  server::DirectoryServer dead{"srv-dead", "127.0.0.1:1", 0};
  // The only heartbeat srv-dead sends for now. Since no second one follows, b has to notice the
  // silence by itself.
  probe.command({"PUBLISH", reportChannel(0), "S" + encodeServer(dead, 500)});
  ASSERT_TRUE(until([&] { return b.find(Kind::RoomRemoved, "orphan") != nullptr; })) << "the expired key is reported";
  ASSERT_TRUE(until([&] { return b.find(Kind::ServerRemoved, "srv-dead") != nullptr; }))
      << "an overdue heartbeat is a server gone";

  // Only late, not dead: when it speaks again, the rooms it still holds are read again.
  DirectoryRoom late = room("late");
  late.server = "srv-dead";
  // Written straight into Redis with no room report, so b can learn of it only by reading the
  // stored rooms after the next heartbeat.
  probe.command({"HSET", roomKey("late"), "server", "srv-dead", "entry", encodeRoom(late)});
  b.events.clear();
  probe.command({"PUBLISH", reportChannel(0), "S" + encodeServer(dead, 500)});
  ASSERT_TRUE(until([&] { return b.find(Kind::RoomChanged, "late") != nullptr; }));
}

TEST_F(RedisDirectoryTest, AfterRedisRestartsTheRoomsAreRegisteredAndReadAgain) {
  Node& a = node("srv-a");
  Node& b = node("srv-b");
  a.dir->claim(room("keep"));
  ASSERT_TRUE(until([&] { return a.find(Kind::Claimed, "keep") && b.find(Kind::RoomChanged, "keep"); }));
  std::string error;
  m_redis.kill();
  ASSERT_TRUE(until([&] { return a.find(Kind::Disconnected) && b.find(Kind::Disconnected); }));
  a.dir->update(room("keep", 4));  // while Redis is away: kept for the re-registration
  // A claim made while disconnected is refused, not queued; the EXISTS check at the end proves
  // that it was not carried out after the reconnect either.
  a.dir->claim(room("new"));
  ASSERT_TRUE(until([&] { return a.find(Kind::ClaimRefused, "new") != nullptr; })) << "no claim without Redis";
  a.events.clear();
  b.events.clear();
  // The directories keep the URL they were made with, so Redis has to come back on the same port.
  ASSERT_TRUE(m_redis.start(m_log, error, m_redis.port())) << error;
  // Since find gives the oldest match, the first report of "keep" after the restart must already
  // carry 4 players. Registering the old count of 1 first and correcting it later would make this
  // wait fail.
  ASSERT_TRUE(until([&] {
    const auto* e = b.find(Kind::RoomChanged, "keep");
    return a.find(Kind::Connected) && b.find(Kind::Connected) && e && e->room.playerCount == 4;
  }));
  RedisProbe probe(m_redis.port());
  EXPECT_EQ(probe.field(roomKey("keep"), "server"), "srv-a");
  EXPECT_EQ(probe.command({"EXISTS", roomKey("new")}).integer, 0);
}

}  // namespace
}  // namespace ka::directory::test
