// The real knockabout-server probed from outside over loopback UDP: connections that hoard or flood the
// slot table, messages larger than one datagram, and refusals that must not flood the log.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Client.h"
#include "platform/net/EnetTransport.h"
#include "platform/net/NetTestWorld.h"
#include "platform/net/RealPeers.h"
#include "support/ServerProcess.h"

namespace ka::net::test {
namespace {

using ka::test::ServerChild;

class AbuseProcess : public ::testing::Test {
protected:
  void TearDown() override {
    m_peers.clear();
    for (auto& s : m_servers) s->kill();
    for (const auto& l : m_logs) std::filesystem::remove(l);
  }

  /// A server with `options`; its port is returned.
  std::uint16_t startServer(const std::vector<std::string>& options) {
    auto log = std::filesystem::temp_directory_path() /
               ("ka-abuse-" + std::to_string(::getpid()) + "-" + std::to_string(m_servers.size()) + ".log");
    m_logs.push_back(log);
    m_servers.push_back(std::make_unique<ServerChild>());
    std::string error;
    EXPECT_TRUE(m_servers.back()->start(KA_SERVER_BINARY, log, error, 30, options)) << error;
    return m_servers.back()->port();
  }
  std::string serverLog(std::size_t i = 0) const { return m_servers.at(i)->log(); }

  RealPeer& add(const std::string& nickname, std::uint16_t port) { return m_peers.add(nickname, port); }
  bool until(const std::function<bool()>& done, double seconds = 20) { return m_peers.until(done, seconds); }

  static int countLines(const std::string& log, const std::string& part) {
    std::istringstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  std::vector<std::unique_ptr<ServerChild>> m_servers;
  std::vector<std::filesystem::path> m_logs;
  RealPeers m_peers;
};

TEST_F(AbuseProcess, CrowdedAddressFullServerAndIdlePeersAreTurnedAwayWithTheReason) {
  std::uint16_t crowded = startServer({"--max-peers-per-address", "2", "--idle-timeout", "1"});
  std::uint16_t full = startServer({"--max-peers", "1", "--max-peers-per-address", "0"});
  RealPeer& a = add("a", crowded);
  RealPeer& b = add("b", crowded);
  ASSERT_TRUE(until([&] { return a->isConnected() && b->isConnected(); }));
  a->createRoom("r", {});
  RealPeer& c = add("c", crowded);
  ASSERT_TRUE(until([&] { return c->connectFailure().has_value(); }));
  EXPECT_EQ(c->connectFailure()->why(), "too many connections from 127.0.0.1 (at most 2)");

  // b stays in no room: dropped with a reason; a, in its room, stays.
  ASSERT_TRUE(until([&] { return !b.rec.disconnects.empty(); }));
  EXPECT_EQ(b.rec.disconnects[0], DisconnectCause::Refused);
  EXPECT_EQ(b.rec.errors, std::vector<ErrorCode>{ErrorCode::OperationNotAllowed});
  EXPECT_TRUE(a->inRoom());

  RealPeer& first = add("first", full);
  ASSERT_TRUE(until([&] { return first->isConnected(); }));
  RealPeer& second = add("second", full);
  ASSERT_TRUE(until([&] { return second->connectFailure().has_value(); }));
  EXPECT_EQ(second->connectFailure()->cause, DisconnectCause::Refused);
  EXPECT_EQ(second->connectFailure()->why(), "the server is full (1 players); try again later");
}

TEST_F(AbuseProcess, UnansweredConnectsFromOneSocketKeepNobodyOut) {
  // Few slots, so that a flood without a bound would fill them all.
  std::uint16_t port = startServer({"--max-peers", "20", "--status-interval", "1"});
  ENetAddress local{};
  ASSERT_EQ(enet_address_set_host_ip(&local, "127.0.0.2"), 0);
  ENetHost* attacker = enet_host_create(&local, 200, 2, 0, 0);
  ASSERT_NE(attacker, nullptr) << "cannot bind 127.0.0.2";
  ENetAddress server{};
  enet_address_set_host_ip(&server, "127.0.0.1");
  server.port = port;
  // 200 CONNECTs from one socket that never acknowledges the server's answers.
  for (int i = 0; i < 200; ++i) ASSERT_NE(enet_host_connect(attacker, &server, 2, 0), nullptr);
  enet_host_flush(attacker);

  RealPeer& real = add("real", port);
  EXPECT_TRUE(until([&] { return real->isConnected(); }));
  ASSERT_TRUE(until([&] { return countLines(serverLog(), "status: ") >= 2; }));
  enet_host_destroy(attacker);
  const std::string log = serverLog();
  EXPECT_GE(countLines(log, "dropping connects from 127.0.0.2: 8 half-open connections from it already"), 1);
  EXPECT_LE(countLines(log, "dropping connects from 127.0.0.2"), 4) << "a flood is counted, not logged line by line";
  EXPECT_EQ(countLines(log, "connects dropped 0"), 0) << log;
  EXPECT_GE(countLines(log, "half-open 8,"), 1) << log;
  // The cap and the load an operator reads headroom from, and what the kernel dropped on the socket.
  EXPECT_GE(countLines(log, "status: peers 1 of 20,"), 1) << log;
  EXPECT_GE(countLines(log, " per 1,000 peers), udp receive drops 0 (total 0),"), 1) << log;
}

TEST_F(AbuseProcess, ListsAndRoomsLargerThanADatagramReachTheirPeers) {
  std::uint16_t port = startServer({});
  // Texts travel up to 1,024 bytes: two of 1,000 make a table of about 2 KB, near its limit.
  const std::string bulk(1000, 'x');
  const PropertyTable bulky = {{"M", bulk}, {"N", bulk}};
  std::vector<RealPeer*> hosts;
  for (int i = 0; i < 8; ++i) hosts.push_back(&add("h" + std::to_string(i), port));
  RealPeer& browser = add("browser", port);
  std::vector<RealPeer*> joiners;
  for (int i = 0; i < 4; ++i) joiners.push_back(&add("j" + std::to_string(i), port));
  ASSERT_TRUE(until([&] {
    for (const auto& p : m_peers.all())
      if (!p->client->isConnected()) return false;
    return true;
  }));
  for (int i = 0; i < 8; ++i) {
    RoomOptions o;
    o.customProperties = bulky;
    o.lobbyProperties = {"M", "N"};
    (*hosts[i])->createRoom("room" + std::to_string(i), o);
  }
  ASSERT_TRUE(until([&] {
    for (RealPeer* h : hosts)
      if (!(*h)->inRoom()) return false;
    return true;
  }));
  // About 16 KB of lobby list.
  browser->joinLobby();
  std::set<std::string> listed;
  EXPECT_TRUE(until([&] {
    for (const auto& list : browser.rec.roomLists)
      for (const auto& e : list)
        if (e.customProperties == bulky) listed.insert(e.name);
    return listed.size() == 8;
  })) << listed.size()
      << " rooms listed";

  // A room whose players hold about 10 KB of properties: the last joiner still gets all of it.
  (*hosts[0])->setLocalPlayerProperties(bulky);
  for (int i = 0; i < 3; ++i) {
    (*joiners[i])->joinRoom("room0");
    ASSERT_TRUE(until([&] { return (*joiners[i])->inRoom(); }));
    (*joiners[i])->setLocalPlayerProperties(bulky);
  }
  ASSERT_TRUE(until([&] { return (*hosts[0])->player(4) && (*hosts[0])->player(4)->customProperties == bulky; }));
  RealPeer& last = *joiners[3];
  last->joinRoom("room0");
  ASSERT_TRUE(until([&] { return last->inRoom() || !last.rec.failures.empty(); }));
  ASSERT_TRUE(last->inRoom());
  EXPECT_EQ(last->room().playerCount(), 5);
  EXPECT_EQ(last->player(4)->customProperties, bulky);
  EXPECT_EQ(last->room().customProperties, bulky);
}

TEST_F(AbuseProcess, RefusalFloodWritesAFewLogLines) {
  std::uint16_t port = startServer({});
  RealPeer& p = add("p", port);
  ASSERT_TRUE(until([&] { return p->isConnected(); }));
  p->createRoom("r", {});
  ASSERT_TRUE(until([&] { return p->inRoom(); }));
  p->loadScene(1);
  // Under the rate limit's burst: each of them is refused, each with its own text.
  for (std::uint32_t i = 0; i < 150; ++i)
    p->sendRaw(0, proto::encode(proto::Rpc{50000 + i, "punchEnum", RpcTarget::All, {}, 1}));
  ASSERT_TRUE(until([&] { return p.rec.errors.size() >= 150; }));
  EXPECT_LE(countLines(serverLog(), "refused message type"), 2) << serverLog();
}

}  // namespace
}  // namespace ka::net::test
