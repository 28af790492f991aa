// Three knockabout-server processes behind one redis-server: one lobby across them, joins and creates
// sent on to the right server, a killed server's rooms leaving the lobbies, Redis lost and back, and two
// creates of one name at once.
#include <gtest/gtest.h>

#include <map>

#include "directory/ClusterFixture.h"
#include "directory/DirectoryKeys.h"
#include "directory/RedisProbe.h"
#include "platform/net/RealPeers.h"

namespace ka::directory::test {
namespace {

using ka::net::ErrorCode;
using ka::net::RoomInfo;
using ka::net::test::RealPeer;
using ka::net::test::wallSeconds;

/// The lobby as a client's reports left it: full lists replace, updates add, change and remove.
std::map<std::string, RoomInfo> lobby(const RealPeer& p) {
  // Rebuilt from the whole history on each call, in order of arrival, so the latest entry for a
  // name wins: listed with 1 player and then with 2 gives 2, and removed and then listed again
  // gives present. Erasing a name that isn't held does nothing.
  std::map<std::string, RoomInfo> rooms;
  for (const auto& list : p.rec.roomLists)
    for (const auto& r : list) {
      if (r.removedFromList) rooms.erase(r.name);
      else rooms[r.name] = r;
    }
  return rooms;
}

// Compares whole entries, so a longer entry that merely contains the text is not counted.
int count(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

class ClusterProcess : public ::testing::Test {
protected:
  // Servers come up one after another, since startServer returns only once its server has logged
  // its directory connection. `firstExtra` reaches server 0 alone.
  void start(std::size_t servers = 3, const std::vector<std::string>& firstExtra = {}) {
    std::string error;
    ASSERT_TRUE(m_cluster.startRedis(error)) << error;
    for (std::size_t i = 0; i < servers; ++i)
      ASSERT_TRUE(m_cluster.startServer(error, i == 0 ? firstExtra : std::vector<std::string>{})) << error;
  }
  RealPeer& add(const std::string& nickname, std::size_t server) {
    return m_peers.add(nickname, m_cluster.port(server));
  }
  bool until(const std::function<bool()>& done, double seconds = 20) { return m_peers.until(done, seconds); }
  // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this function
  // must return the peer.
  RealPeer& connected(const std::string& nickname, std::size_t server) {
    RealPeer& p = add(nickname, server);
    EXPECT_TRUE(until([&] { return p->isConnected(); })) << nickname;
    return p;
  }
  // References, so the structured bindings in the tests name the peers themselves and not copies.
  struct Three {
    RealPeer& ann;
    RealPeer& bob;
    RealPeer& cid;
  };
  /// A player on each of the three servers; those of B and C in the lobby.
  Three oneOnEach() {
    // A braced list is evaluated left to right, so each player is connected before the next one
    // starts.
    Three t{connected("ann", 0), connected("bob", 1), connected("cid", 2)};
    t.bob->joinLobby();
    t.cid->joinLobby();
    return t;
  }
  // Needs an exact count: a room still shown with 1 player is not yet listed with 2, which lets a
  // test wait for a change of count to arrive.
  bool listed(const RealPeer& p, const std::string& name, int players) {
    auto rooms = lobby(p);
    auto it = rooms.find(name);
    return it != rooms.end() && it->second.playerCount == players;
  }

  // Named after the running test, which keeps each test's logs in a directory of their own.
  Cluster m_cluster{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  ka::net::test::RealPeers m_peers;
  // Drops the peers while the servers and Redis are still running; the cluster goes later, with
  // the fixture's members.
  void TearDown() override { m_peers.clear(); }
};

TEST_F(ClusterProcess, ARoomOnOneServerIsListedOnTheOthersAndJoinsFollowItThere) {
  start();
  auto [ann, bob, cid] = oneOnEach();
  net::RoomOptions options;
  options.maxPlayers = 4;
  options.customProperties = {{"M", std::string("League")}};
  // Naming "M" here as well is what the check on the listed room's properties below relies on.
  options.lobbyProperties = {"M"};
  ann->createRoom("alpha", options);
  ASSERT_TRUE(until([&] { return listed(bob, "alpha", 1) && listed(cid, "alpha", 1); }));
  const RoomInfo seen = lobby(bob).at("alpha");
  EXPECT_EQ(seen.maxPlayers, 4);
  EXPECT_EQ(seen.customProperties, (PropertyTable{{"M", std::string("League")}}));

  // By name from B, at random from C: both end up in the room on A, and the game code sees only the room.
  bob->joinRoom("alpha");
  // Checked from both ends: bob believes he is in, and ann's own copy of the room counts him.
  ASSERT_TRUE(until([&] { return bob->inRoom() && ann->room().playerCount() == 2; })) << bob.rec.log.size();
  ASSERT_TRUE(until([&] { return listed(cid, "alpha", 2); })) << "the count reaches the other lobbies";
  // "alpha" is the only room this test creates, so a random join has one possible target.
  cid->joinRandomRoom();
  ASSERT_TRUE(until([&] { return cid->inRoom() && ann->room().playerCount() == 3; }));
  for (RealPeer* p : {&bob, &cid}) {
    EXPECT_EQ((*p)->room().name, "alpha");
    EXPECT_EQ(count(p->rec.log, "connected"), 1) << "no second connect is reported";
    EXPECT_EQ(count(p->rec.log, "lobby"), 1) << "nor a second lobby join";
    EXPECT_TRUE(p->rec.disconnects.empty());
  }
  EXPECT_EQ(bob->room().players.size(), 3u);

  std::string error;
  // Server 1 has to count all three servers and the single room, although that room was created
  // through server 0.
  EXPECT_TRUE(m_cluster.waitForLog(1, "directory connected, servers 3, rooms listed 1", error)) << error;
}

TEST_F(ClusterProcess, AKilledServersRoomsLeaveTheOtherLobbiesWithinTheTimeToLive) {
  start();
  auto [ann, bob, cid] = oneOnEach();
  ann->createRoom("doomed", {});
  ASSERT_TRUE(until([&] { return listed(bob, "doomed", 1) && listed(cid, "doomed", 1); }));
  m_cluster.server(0).kill();
  const double killed = wallSeconds();
  // The limit is 4 seconds: the 2 second time-to-live plus 2 for the removal to reach both
  // lobbies.
  ASSERT_TRUE(until([&] { return !lobby(bob).count("doomed") && !lobby(cid).count("doomed"); }, Cluster::kTtl + 2));
  EXPECT_LE(wallSeconds() - killed, Cluster::kTtl + 2);
  // The heartbeat that stopped renewed the room's key too: it runs out as well.
  RedisProbe probe(m_cluster.redis().port());
  // EXISTS answers 0 once the key is gone. This wait starts after the lobbies have emptied and has
  // its own 4 seconds.
  EXPECT_TRUE(until([&] { return probe.command({"EXISTS", roomKey("doomed")}).integer == 0; }, Cluster::kTtl + 2));
}

TEST_F(ClusterProcess, ARedirectToAServerThatIsGoneEndsTheConnectionWithTheReason) {
  start(1);
  ka::test::SilentUdpPort silent;
  ASSERT_NE(silent.port(), 0);
  // What a server that died a moment ago leaves behind: its room, still within its time-to-live.
  server::DirectoryRoom ghost;
  ghost.name = "ghost";
  ghost.server = "gone";
  ghost.address = "127.0.0.1:" + std::to_string(silent.port());
  ghost.playerCount = 1;
  ghost.maxPlayers = 4;
  RedisProbe probe(m_cluster.redis().port());
  probe.command({"HSET", roomKey("ghost"), "server", "gone", "entry", encodeRoom(ghost)});
  // PEXPIRE counts milliseconds: 60 seconds, longer than the 30 second wait for the disconnect
  // below.
  probe.command({"PEXPIRE", roomKey("ghost"), "60000"});
  // Redis doesn't keep published messages for later subscribers, so this has to come after the
  // server is up.
  probe.command({"PUBLISH", reportChannel(0), "U" + encodeRoom(ghost)});

  RealPeer& bob = connected("bob", 0);
  bob->joinLobby();
  ASSERT_TRUE(until([&] { return listed(bob, "ghost", 1); }));
  bob->joinRoom("ghost");
  ASSERT_TRUE(until([&] { return !bob.rec.disconnects.empty(); }, 30));
  EXPECT_FALSE(bob->isConnected());
  // ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(bob->connectionLost());
  const std::string why = bob->connectionLost()->describe();
  EXPECT_NE(why.find("room ghost is on the room server at " + ghost.address + ", which did not answer"),
            std::string::npos)
      << why;
}

TEST_F(ClusterProcess, TwoCreatesOfOneNameOnTwoServersAtOnceHaveExactlyOneWinner) {
  start(2);
  RealPeer& ann = connected("ann", 0);
  RealPeer& bob = connected("bob", 1);
  for (const std::string name : {"one", "two", "three", "four", "five"}) {
    SCOPED_TRACE(name);
    // The wait below takes a non-empty failure list as an answer, so one left from the previous
    // name would end it too early.
    ann.rec.failures.clear();
    bob.rec.failures.clear();
    // Both requests are issued before any waiting, so the two servers compete for the name.
    ann->createRoom(name, {});
    bob->createRoom(name, {});
    ASSERT_TRUE(until(
        [&] { return (ann->inRoom() || !ann.rec.failures.empty()) && (bob->inRoom() || !bob.rec.failures.empty()); }));
    // Unequal means exactly one is inside: both in or both out fails.
    EXPECT_NE(ann->inRoom(), bob->inRoom());
    RealPeer& loser = ann->inRoom() ? bob : ann;
    EXPECT_EQ(loser.rec.failures, std::vector<ErrorCode>{ErrorCode::GameIdAlreadyExists});
    (ann->inRoom() ? ann : bob)->leaveRoom();
    // Both must be out before the next name, or a stale inRoom() would pass for that round's
    // answer.
    ASSERT_TRUE(until([&] { return !ann->inRoom() && !bob->inRoom(); }));
  }
}

TEST_F(ClusterProcess, WithRedisGoneRoomsKeepRunningAndWhenItIsBackTheyAreListedAgain) {
  start();
  RealPeer& ann = connected("ann", 0);
  RealPeer& bob = connected("bob", 1);
  RealPeer& cid = connected("cid", 2);
  ann->createRoom("steady", {});
  bob->joinLobby();
  ASSERT_TRUE(until([&] { return listed(bob, "steady", 1); }));
  bob->joinRoom("steady");  // from B: now on A
  ASSERT_TRUE(until([&] { return bob->inRoom() && ann->room().playerCount() == 2; }));
  cid->joinLobby();
  ASSERT_TRUE(until([&] { return listed(cid, "steady", 2); }));

  m_cluster.redis().kill();
  std::string error;
  ASSERT_TRUE(m_cluster.waitForLog(0, "directory unreachable (retrying)", error)) << error;
  // Cid is on server 2, so that server must have noticed the loss before his requests below can be
  // refused for it.
  ASSERT_TRUE(m_cluster.waitForLog(2, "directory unreachable (retrying)", error)) << error;
  // The room on A goes on: a call from the master reaches the other player.
  ann->rpc(5, "Test", {}, net::RpcTarget::Others);
  ASSERT_TRUE(until([&] { return !bob.rec.rpcs.empty(); }));
  // Across servers nothing goes: the refusals say why.
  cid->joinRoom("steady");
  cid->createRoom("fresh", {});
  ASSERT_TRUE(until([&] { return cid.rec.failures.size() == 2; }));
  EXPECT_EQ(cid.rec.failures, (std::vector<ErrorCode>{ErrorCode::OperationNotAllowed, ErrorCode::OperationNotAllowed}));
  EXPECT_TRUE(cid->isConnected());

  ASSERT_TRUE(m_cluster.redis().restart(error)) << error;
  // Each try opens a new probe. A missing field compares unequal to the address, so polling goes
  // on until the room is registered under server 0.
  ASSERT_TRUE(until([&] {
    RedisProbe probe(m_cluster.redis().port());
    return probe.field(roomKey("steady"), "address") == m_cluster.address(0);
  }));
  // "connected again to" differs from the first connection's "connected to", so the line from
  // startup can't satisfy this wait.
  ASSERT_TRUE(m_cluster.waitForLog(2, "directory: connected again to", error)) << error;
  ASSERT_TRUE(until([&] { return listed(cid, "steady", 2); }));
  cid->joinRoom("steady");
  ASSERT_TRUE(until([&] { return cid->inRoom() && ann->room().playerCount() == 3; }));
  ann->rpc(5, "Test", {}, net::RpcTarget::Others);
  // Bob's first call came during the outage, so this one makes two; for cid it is the first.
  ASSERT_TRUE(until([&] { return bob.rec.rpcs.size() == 2 && !cid.rec.rpcs.empty(); }));
}

TEST_F(ClusterProcess, ACreateOnAServerOverItsLoadGoesToTheLeastLoadedOne) {
  // Only server 0 gets the limit, and both ann and amy connect to it, while bob is alone on server
  // 1.
  start(2, {"--directory-max-load", "1"});
  RealPeer& ann = connected("ann", 0);
  RealPeer& amy = connected("amy", 0);
  RealPeer& bob = connected("bob", 1);
  std::string error;
  // B's heartbeat with its load has reached A.
  ASSERT_TRUE(m_cluster.waitForLog(0, "servers 2", error)) << error;
  amy->createRoom("spill", {});
  ASSERT_TRUE(until([&] { return amy->inRoom(); }));
  RedisProbe probe(m_cluster.redis().port());
  // Amy asked server 0, yet the directory must record the room at server 1's address.
  EXPECT_EQ(probe.field(roomKey("spill"), "address"), m_cluster.address(1));
  bob->joinRoom("spill");
  ASSERT_TRUE(until([&] { return bob->inRoom() && amy->room().playerCount() == 2; }));
  // Sending amy on must leave the other player on server 0 connected.
  EXPECT_TRUE(ann->isConnected());
}

}  // namespace
}  // namespace ka::directory::test
