// The real knockabout-server process on loopback UDP with three real ENet clients.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Client.h"
#include "platform/net/EnetTransport.h"
#include "platform/net/NetTestWorld.h"
#include "platform/net/RealPeers.h"
#include "registry/Registry.h"
#include "support/ServerProcess.h"

namespace ka::net::test {
namespace {

using ka::test::launch;
using ka::test::ServerChild;

// Runs the built server and relay programs as child processes and checks them from outside. The
// fixture starts a server, takes its port and hands it to every client it adds; nothing arrives at
// a client unless until() keeps servicing them all, so each step of the room test waits on a
// condition before it reads a recorder. That test is one continuous story in which actor numbers,
// the scene and the master carry over from step to step. The option test needs no fixture: it
// launches each bad command line and collects the exit code here.
int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code; -1 keeps a crash from passing for any code a test
  // expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Members are destroyed in reverse order, after TearDown, so the clients are still alive when the
// server process is killed.
class ServerProcess : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time from sharing a log.
    m_log = std::filesystem::temp_directory_path() / ("ka-server-" + std::to_string(::getpid()) + ".log");
    std::string error;
    ASSERT_TRUE(m_server.start(KA_SERVER_BINARY, m_log, error)) << error;
    m_port = m_server.port();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a failed ASSERT in SetUp or in the test, so a run that
    // stops halfway still ends its server; the log goes only after its writer.
    m_server.kill();
    std::filesystem::remove(m_log);
  }

  RealPeer& add(const std::string& nickname) { return m_peers.add(nickname, m_port); }
  bool until(const std::function<bool()>& done, double seconds = 15) { return m_peers.until(done, seconds); }

  std::filesystem::path m_log;
  ServerChild m_server;
  std::uint16_t m_port = 0;
  RealPeers m_peers;
};

TEST_F(ServerProcess, ThreeClientsPlayARoomOverUdp) {
  RealPeer& a = add("alice");
  RealPeer& b = add("bob");
  RealPeer& c = add("carol");
  ASSERT_TRUE(until([&] { return a->isConnected() && b->isConnected() && c->isConnected(); }));

  // Lobby list carries "M".
  c->joinLobby();
  ASSERT_TRUE(until([&] { return c->inLobby(); }));
  RoomOptions o;
  o.maxPlayers = 3;
  o.customProperties = {{"M", std::string("League")}};
  // Names which custom properties the lobby list shows; a room created without this lists none,
  // and the wait below would run out.
  o.lobbyProperties = {"M"};
  a->createRoom("league", o);
  ASSERT_TRUE(until([&] {
    // Looks through every list received so far, since the room may come in a later one than the
    // list sent on joining the lobby. The count is checked first because at() throws on a missing
    // key.
    for (const auto& list : c.rec.roomLists)
      for (const auto& e : list)
        if (e.name == "league" &&
            asText(e.customProperties.count("M") ? e.customProperties.at("M") : Value{}) == "League")
          return true;
    return false;
  }));
  ASSERT_TRUE(a->inRoom());
  EXPECT_TRUE(a->isMasterClient());

  // Buffered spawn and call before anyone else joins; b joins at random and gets them.
  a->loadScene(3);
  // The spawn must wait for this: the scene changes only when the server confirms the load, and
  // objects of the scene before it are dropped.
  ASSERT_TRUE(until([&] { return !a.rec.scenes.empty(); })) << "the server confirms the master's load";
  std::uint32_t avatar = a->spawn("Player", {1, 0, 2}, Quat(1, 0, 0, 0)).viewIds.at(0);
  a->rpc(avatar, std::string(registry::rpc::Test.name), {Value(1.0f), Value(0.5f), Value(0.25f)},
         RpcTarget::AllBuffered);
  b->joinRandomRoom();
  // Waiting for the call is enough to read the scene and the spawn below, because a joiner
  // receives those first.
  ASSERT_TRUE(until([&] { return b->inRoom() && !b.rec.rpcs.empty(); }));
  EXPECT_EQ(b->room().name, "league");
  ASSERT_EQ(b.rec.spawns.size(), 1u);
  EXPECT_EQ(b.rec.spawns[0].viewIds[0], avatar);
  EXPECT_EQ(b.rec.scenes.at(0).sceneIndex, 3);

  // Property writes and state sync.
  a->setLocalPlayerProperties({{"score", std::int32_t{25}}});
  // Actor 1 is alice, who created the room. The pointer is checked because player() can return
  // null.
  ASSERT_TRUE(until([&] {
    const Player* p = b->player(1);
    return p && p->customProperties.count("score");
  }));
  EXPECT_EQ(asInt(b->player(1)->customProperties.at("score")), 25);
  // The state is submitted again on every pass instead of relying on a single datagram to arrive
  // over UDP.
  ASSERT_TRUE(until([&] {
    StateSnapshot s;
    s.viewId = avatar;
    s.position = {4, 5, 6};
    a->submitState(s);
    return !b.rec.states.empty();
  }));
  EXPECT_EQ(b.rec.states.back().viewId, avatar);
  EXPECT_FLOAT_EQ(b.rec.states.back().position.y, 5);

  // b spawns its own avatar; the master leaves; c joins by name late.
  std::uint32_t bAvatar = b->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds.at(0);
  a->leaveRoom();
  ASSERT_TRUE(until([&] { return !b.rec.masters.empty(); }));
  // Bob was second to join, so he is actor 2 and the lowest number left once alice is gone.
  EXPECT_EQ(b.rec.masters[0], 2);
  EXPECT_TRUE(b->isMasterClient());
  c->joinRoom("league");
  ASSERT_TRUE(until([&] { return c->inRoom() && !c.rec.spawns.empty(); }));
  // Just one: alice's buffered spawn went with her, and only bob's avatar is left to replay.
  EXPECT_EQ(c.rec.spawns.size(), 1u);
  EXPECT_EQ(c.rec.spawns[0].viewIds[0], bAvatar);
  EXPECT_EQ(c->room().masterActor, 2);

  // SIGTERM: a clean shutdown that every client sees with its cause.
  m_server.signal(SIGTERM);
  ASSERT_TRUE(until([&] { return !c.rec.disconnects.empty() && !b.rec.disconnects.empty(); }));
  EXPECT_EQ(c.rec.disconnects[0], DisconnectCause::ServerShutdown);
  EXPECT_EQ(b.rec.disconnects[0], DisconnectCause::ServerShutdown);
  EXPECT_EQ(m_server.wait(), 0);
}

TEST(ServerProcessOptions, BadOptionsExitWithCodeTwo) {
  // A well-formed address, so that in the cases using it only the other option can be at fault.
  const std::string relayServer = "127.0.0.1:5055";
  // The first element spells out its type because the bare braces after it give the compiler
  // nothing to deduce from. The values sit just outside a range or miss a piece: 70000 is above
  // the highest port, 65535, and 101 is one over a hundred per cent.
  for (std::vector<std::string> args : {std::vector<std::string>{KA_SERVER_BINARY, "--port", "abc"},
                                        {KA_SERVER_BINARY, "--port", "70000"},
                                        {KA_SERVER_BINARY, "--max-players", "0"},
                                        {KA_SERVER_BINARY, "--log-level", "loud"},
                                        {KA_SERVER_BINARY, "--frobnicate"},
                                        {KA_SERVER_BINARY, "--port"},
                                        {KA_RELAY_BINARY},
                                        {KA_RELAY_BINARY, "--server", "127.0.0.1"},
                                        {KA_RELAY_BINARY, "--server", "127.0.0.1:0"},
                                        {KA_RELAY_BINARY, "--server", relayServer, "--loss", "101"},
                                        {KA_RELAY_BINARY, "--server", relayServer, "--up-delay", "-1"},
                                        {KA_RELAY_BINARY, "--server", relayServer, "--frobnicate", "1"}}) {
    pid_t pid = launch(args);
    // Must stop here on failure: waitpid takes 0 or -1 to mean any of several children, not one
    // process.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitExit(pid), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

}  // namespace
}  // namespace ka::net::test
