// The embedded server on real UDP: it binds a free port, serves ENet clients, tells each of them it is
// shutting down when stopped, and refuses (with a log line) a port that is taken. A connect that
// nothing answers fails with the address and the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/Log.h"
#include "platform/net/Client.h"
#include "platform/net/EmbeddedServer.h"
#include "platform/net/EnetTransport.h"
#include "support/ServerProcess.h"

namespace ka::net {
namespace {

double wallClock() {
  static auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Disconnects : ClientListener {
  std::vector<DisconnectCause> causes;
  void onDisconnected(DisconnectCause c) override { causes.push_back(c); }
};

/// Services the clients until `done` holds or five seconds pass.
template <class Done>
bool pumpUntil(std::initializer_list<Client*> clients, Done done) {
  for (int i = 0; i < 1000; ++i) {
    for (Client* c : clients) c->service();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(EmbeddedServer, ServesEnetClientsAndShutsThemDown) {
  EmbeddedServer server;
  Result<std::uint16_t> started = server.start(0);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = *started;
  ASSERT_NE(port, 0);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.port(), port);

  ClientSettings s;
  s.nickname = "host";
  Client inRoom(s, enetTransportFactory("127.0.0.1", port), wallClock);
  s.nickname = "idle";
  Client idle(s, enetTransportFactory("127.0.0.1", port), wallClock);
  Disconnects roomCauses, idleCauses;
  inRoom.addListener(&roomCauses);
  idle.addListener(&idleCauses);
  inRoom.connect();
  idle.connect();
  ASSERT_TRUE(pumpUntil({&inRoom, &idle}, [&] { return inRoom.isConnected() && idle.isConnected(); }));
  inRoom.createRoom("r", {});
  ASSERT_TRUE(pumpUntil({&inRoom, &idle}, [&] { return inRoom.inRoom(); }));
  EXPECT_EQ(inRoom.localActor(), 1);

  // A second server on the same port fails and says why.
  {
    EmbeddedServer clash;
    Result<std::uint16_t> clashed = clash.start(port);
    ASSERT_FALSE(clashed);
    EXPECT_NE(clashed.error().find("cannot bind UDP 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << clashed.error();
    EXPECT_FALSE(clash.running());
  }

  server.stop();
  EXPECT_FALSE(server.running());
  ASSERT_TRUE(pumpUntil({&inRoom, &idle}, [&] { return !roomCauses.causes.empty() && !idleCauses.causes.empty(); }));
  EXPECT_EQ(roomCauses.causes, std::vector<DisconnectCause>{DisconnectCause::ServerShutdown});
  EXPECT_EQ(idleCauses.causes, std::vector<DisconnectCause>{DisconnectCause::ServerShutdown});
  server.stop();  // idempotent
  EXPECT_FALSE(inRoom.connectFailure()) << "a session that was accepted did not fail to connect";
}

TEST(EnetClient, AConnectThatNothingAnswersFailsWithTheAddressAndWhy) {
  ka::test::SilentUdpPort silent;
  const std::uint16_t port = silent.port();
  ASSERT_NE(port, 0);
  EnetTransportSettings quick;
  quick.connectTimeoutMs = 300;
  Client client({}, enetTransportFactory("127.0.0.1", port, quick), wallClock);
  Disconnects causes;
  client.addListener(&causes);
  log::Capture logs;
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(pumpUntil({&client}, [&] { return !causes.causes.empty(); }));
  EXPECT_EQ(causes.causes, std::vector<DisconnectCause>{DisconnectCause::ClientTimeout});
  ASSERT_TRUE(client.connectFailure());
  const std::string expected =
      "could not connect to the room server at 127.0.0.1:" + std::to_string(port) + ": no answer within 0.3 s";
  EXPECT_EQ(client.connectFailure()->describe(), expected);
  EXPECT_EQ(logs.count("net: " + expected, log::Level::Warning), 1);

  // A new attempt starts clean.
  ASSERT_TRUE(client.connect());
  EXPECT_FALSE(client.connectFailure());
  client.disconnect();
}

}  // namespace
}  // namespace ka::net
