// The server's ENet host on real loopback sockets: what it tells about its socket (the kernel's drops,
// its capacity) and that one packet sent to many peers reaches each of them intact; and the block pool
// ENet allocates from.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/EnetInit.h"
#include "platform/net/protocol/Messages.h"
#include "server/EnetHost.h"

namespace ka::server {
namespace {

TEST(EnetPool, BlocksOfEverySizeKeepTheirBytesWhileOthersComeAndGo) {
  // Sizes across every class, their edges and past the largest; blocks are filled, some freed and taken
  // again (from the lists), and every live block must still hold its own bytes: a wrong class would make
  // two blocks overlap.
  std::vector<std::pair<unsigned char*, std::size_t>> live;
  auto take = [&](std::size_t size) {
    auto* b = static_cast<unsigned char*>(net::enetPoolAllocate(size));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u) << size;
    std::fill(b, b + size, static_cast<unsigned char>(size * 31 + live.size()));
    live.emplace_back(b, size);
  };
  auto check = [&] {
    for (std::size_t i = 0; i < live.size(); ++i) {
      auto [b, size] = live[i];
      auto want = static_cast<unsigned char>(size * 31 + i);
      ASSERT_TRUE(std::all_of(b, b + size, [&](unsigned char c) { return c == want; })) << "block of " << size;
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size : std::initializer_list<std::size_t>{0, 1, 63, 64, 65, 127, 128, 500, 1023, 1024, 1025, 5000})
      take(size);
    check();
    // Free every other block, then refill: the freed ones come back from the lists.
    std::vector<std::pair<unsigned char*, std::size_t>> kept;
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (i % 2) net::enetPoolFree(live[i].first);
      else kept.push_back(live[i]);
    }
    live.clear();
    for (auto [b, size] : kept) {
      std::fill(b, b + size, static_cast<unsigned char>(size * 31 + live.size()));
      live.emplace_back(b, size);
    }
    check();
  }
  // Blocks freed on another thread than their own (ENet's packets can be) and that thread's exit.
  std::thread other([&] {
    for (auto [b, size] : live) net::enetPoolFree(b);
    net::enetPoolFree(net::enetPoolAllocate(100));
  });
  other.join();
  net::enetPoolFree(nullptr);
}

constexpr const char* kHeading =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer "
    "drops\n";

TEST(UdpDrops, ReadsTheDropsOfTheLineWithTheSocketsInode) {
  const std::string table =
      std::string(kHeading) +
      "  12: 0100007F:13BF 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 123456 2 "
      "0000000000000000 0\n"
      "  13: 0100007F:A001 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 1234 2 "
      "0000000000000000 77\n"
      "  14: 0100007F:A002 00000000:0000 07 00000000:00041000 00:00000000 00000000     0        0 98765 2 "
      "0000000000000000 18446744073709551615\n"
      "  15: 0100007F:A003 00000000:0000 07 truncated line 55\n";
  struct Case {
    unsigned long inode;
    std::optional<std::uint64_t> drops;
  };
  for (const Case& c : {Case{123456, 0}, Case{1234, 77}, Case{98765, 18446744073709551615ull}, Case{12345, {}},
                        Case{55, {}}, Case{0, {}}}) {
    EXPECT_EQ(udpDrops(table, c.inode), c.drops) << "inode " << c.inode;
  }
  EXPECT_EQ(udpDrops("", 1234), std::nullopt);
  EXPECT_EQ(udpDrops(kHeading, 1234), std::nullopt);
}

TEST(EnetHostSocket, ReportsTheDatagramsAFullReceiveBufferDropped) {
  EnetSettings s;
  s.receiveBufferBytes = 1;  // the kernel's smallest: a few datagrams fill it
  EnetHost host(s);
  ASSERT_TRUE(host.open("127.0.0.1", 0, 4));
  ASSERT_TRUE(host.receiveDrops().has_value()) << "Linux reports drops per socket";
  EXPECT_EQ(*host.receiveDrops(), 0u);
  EXPECT_GT(host.socketBuffers().receiveBytes, 0u);

  int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(host.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Nobody reads the host's socket meanwhile; loopback delivers (or drops) within each send.
  std::vector<char> junk(512, 'x');
  for (int i = 0; i < 64; ++i)
    ::sendto(sock, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(sock);
  ASSERT_TRUE(host.receiveDrops().has_value());
  EXPECT_GT(*host.receiveDrops(), 0u);
  // The junk is read and ignored; the host keeps serving.
  host.service(5);
  HostEvent ev;
  EXPECT_FALSE(host.poll(ev));
}

TEST(EnetHostSocket, CapacityIsTheLimitOrWhatOneHostNumbers) {
  struct Case {
    std::size_t maxPeers;
    std::size_t capacity;
  };
  EnetSettings s;
  for (const Case& c : {Case{10, 10}, Case{4000, 4000}, Case{5000, ENET_PROTOCOL_MAXIMUM_PEER_ID - s.refusalSlots}}) {
    EnetHost host(s);
    ASSERT_TRUE(host.open("127.0.0.1", 0, c.maxPeers));
    EXPECT_EQ(host.capacity(), c.capacity) << c.maxPeers << " peers asked";
  }
}

/// A server host and plain ENet clients on loopback, serviced in turns.
struct Loopback {
  EnetHost server;
  std::vector<ENetHost*> clients;
  std::vector<PeerId> ids;                                   ///< server-side id of each client
  std::map<std::size_t, std::vector<std::string>> received;  ///< by client index
  std::map<PeerId, std::vector<std::string>> heard;          ///< what the server received, by peer
  std::vector<PeerId> gone;                                  ///< the server's Disconnect events

  explicit Loopback(EnetSettings settings = {}, std::size_t maxPeers = 8) : server(settings) {
    EXPECT_TRUE(server.open("127.0.0.1", 0, maxPeers));
  }
  ~Loopback() {
    for (ENetHost* c : clients) enet_host_destroy(c);
  }

  /// Services the clients, and the server too unless `clientsOnly`, until `done`.
  bool until(const std::function<bool()>& done, bool clientsOnly = false) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (!clientsOnly) {
        server.service(1);
        HostEvent ev;
        while (server.poll(ev)) {
          if (ev.kind == HostEvent::Kind::Connect) ids.push_back(ev.peer);
          if (ev.kind == HostEvent::Kind::Receive) heard[ev.peer].emplace_back(ev.data.begin(), ev.data.end());
          if (ev.kind == HostEvent::Kind::Disconnect) gone.push_back(ev.peer);
        }
      }
      if (clientsOnly) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (std::size_t i = 0; i < clients.size(); ++i) {
        ENetEvent e;
        while (enet_host_service(clients[i], &e, 0) > 0) {
          if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
          received[i].emplace_back(reinterpret_cast<const char*>(e.packet->data), e.packet->dataLength);
          enet_packet_destroy(e.packet);
        }
      }
      if (done()) return true;
    }
    return false;
  }

  void connect(std::size_t n) {
    ENetAddress to{};
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = server.port();
    for (std::size_t i = 0; i < n; ++i) {
      ENetHost* c = enet_host_create(nullptr, 1, net::proto::kChannelCount, 0, 0);
      ASSERT_NE(c, nullptr);
      ASSERT_NE(enet_host_connect(c, &to, net::proto::kChannelCount, 0), nullptr);
      clients.push_back(c);
      // One at a time, so that ids[i] is client i's.
      ASSERT_TRUE(until([&] { return ids.size() == clients.size(); }));
    }
  }

  /// Client `client` sends `text` reliably to the server.
  void say(std::size_t client, const std::string& text) {
    ENetPacket* p = enet_packet_create(text.data(), text.size(), ENET_PACKET_FLAG_RELIABLE);
    ASSERT_EQ(enet_peer_send(&clients[client]->peers[0], net::proto::kChannelReliable, p), 0);
  }

  void send(std::size_t client, const std::string& text, std::uint8_t channel) {
    server.send(ids[client], channel, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
};

TEST(EnetHostSend, OnePacketForManyPeersReachesEachIntact) {
  Loopback net;
  net.connect(3);
  const std::uint8_t reliable = net::proto::kChannelReliable, state = net::proto::kChannelState;
  // A relay to all, then runs that share bytes but not the channel, or that differ in one byte, or that
  // come back to bytes sent before another packet.
  net.send(0, "relay", reliable);
  net.send(1, "relay", reliable);
  net.send(2, "relay", reliable);
  net.send(0, "state", state);
  net.send(1, "state", reliable);
  net.send(2, "statf", reliable);
  net.send(0, "x", reliable);
  net.send(1, "y", reliable);
  net.send(2, "x", reliable);
  net.server.flush();
  ASSERT_TRUE(net.until([&] {
    std::size_t n = 0;
    for (auto& [i, r] : net.received) n += r.size();
    return n == 9;
  }));
  std::vector<std::vector<std::string>> want = {{"relay", "state", "x"},
                                                {"relay", "state", "y"},
                                                {"relay", "statf", "x"}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto got = net.received[i];
    // Reliable and state channels are ordered apart: compare as sets.
    std::sort(got.begin(), got.end());
    auto expect = want[i];
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(got, expect) << "client " << i;
  }
}

TEST(EnetHostSend, AFlushSendsWhatThePassQueuedWithoutAnotherService) {
  // Sent to few of the peers, the flush takes those one by one; sent to many, it walks them all.
  struct Case {
    std::vector<std::size_t> to;
    const char* walk;
  };
  for (const Case& c : {Case{{3}, "the peers sent to"}, Case{{0, 2, 4}, "every peer"}}) {
    Loopback net;
    net.connect(5);
    // Settle the handshake's own traffic, then queue on both channels and flush once.
    ASSERT_TRUE(net.until([&] { return true; }));
    for (std::size_t i : c.to)
      net.send(i, "to " + std::to_string(i), i % 2 ? net::proto::kChannelState : net::proto::kChannelReliable);
    net.server.flush();
    ASSERT_TRUE(net.until(
        [&] { return std::all_of(c.to.begin(), c.to.end(), [&](std::size_t i) { return !net.received[i].empty(); }); },
        true))
        << "flushing " << c.walk;
    for (std::size_t i = 0; i < 5; ++i) {
      bool sent = std::count(c.to.begin(), c.to.end(), i) > 0;
      EXPECT_EQ(net.received[i],
                sent ? std::vector<std::string>{"to " + std::to_string(i)} : std::vector<std::string>{})
          << "client " << i << ", flushing " << c.walk;
    }
  }
}

TEST(EnetHostReceive, PeersAboveOnesThatLeftAndOnesInTheirFreedSlotsAreHeard) {
  // ENet is shown only the slots up to the highest in use: that count must follow connects into freed
  // slots and above, and disconnects below and at the top, without ever leaving out a peer.
  Loopback net;
  net.connect(3);
  auto leave = [&](std::size_t client) {
    std::size_t before = net.gone.size();
    enet_peer_disconnect(&net.clients[client]->peers[0], 0);
    ASSERT_TRUE(net.until([&] { return net.gone.size() == before + 1; })) << "client " << client << " leaving";
  };
  auto heard = [&](std::size_t client, const std::string& text) {
    net.say(client, text);
    ASSERT_TRUE(net.until([&] {
      auto& h = net.heard[net.ids[client]];
      return std::find(h.begin(), h.end(), text) != h.end();
    })) << text;
  };
  leave(0);
  leave(1);
  heard(2, "above two free slots");
  net.connect(1);  // into the lowest free slot
  heard(3, "in a freed slot");
  leave(2);  // the top one
  heard(3, "after the top left");
  net.connect(2);
  heard(4, "fourth");
  heard(5, "fifth");
}

TEST(EnetHostReceive, OnePassReadsAndAcknowledgesMoreThanOneEnetCallReads) {
  // ENet reads 256 datagrams a call and the host ends a full call before ENet's walk: the pass reads on,
  // and what it read is acknowledged all the same, with the socket holding a full call's worth or more.
  for (int count : {255, 256, 300, 512}) {
    Loopback net;
    net.connect(1);
    ASSERT_TRUE(net.until([&] { return true; }));
    for (int i = 0; i < count; ++i) {
      net.say(0, "call " + std::to_string(i));
      enet_host_flush(net.clients[0]);  // a datagram each
    }
    int received = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received < count && std::chrono::steady_clock::now() < end) {
      net.server.service(1);
      HostEvent ev;
      while (net.server.poll(ev)) received += ev.kind == HostEvent::Kind::Receive;
    }
    ASSERT_EQ(received, count);
    ENetPeer* toServer = &net.clients[0]->peers[0];
    EXPECT_TRUE(net.until([&] { return enet_list_empty(&toServer->sentReliableCommands); }, true))
        << count << " datagrams: unacknowledged after the pass";
  }
}

TEST(EnetHostReceive, AnEventsBytesStayWhileTheServerSendsUntilTheNextPoll) {
  Loopback net;
  net.connect(2);
  for (const char* text : {"first call", "second"}) net.say(0, text);
  enet_host_flush(net.clients[0]);
  std::vector<std::string> seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.size() < 2 && std::chrono::steady_clock::now() < end) {
    net.server.service(1);
    HostEvent ev;
    while (net.server.poll(ev)) {
      if (ev.kind != HostEvent::Kind::Receive) continue;
      std::string before(ev.data.begin(), ev.data.end());
      // What a handler does with a call: relay it, allocating and sending, before the next poll.
      net.server.send(net.ids[1], net::proto::kChannelReliable, ev.data);
      net.server.flush();
      EXPECT_EQ(std::string(ev.data.begin(), ev.data.end()), before);
      seen.push_back(before);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first call", "second"}));
  ASSERT_TRUE(net.until([&] { return net.received[1].size() == 2; }));
  EXPECT_EQ(net.received[1], seen);
}

}  // namespace
}  // namespace ka::server
