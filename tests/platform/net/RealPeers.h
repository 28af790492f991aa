// Real ENet clients for tests against a knockabout-server process: each with a recorder, serviced
// together on wall-clock time until a condition holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Client.h"
#include "platform/net/EnetTransport.h"
#include "platform/net/NetTestWorld.h"

namespace ka::net::test {

inline double wallSeconds() {
  static auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct RealPeer {
  Recorder rec;
  std::unique_ptr<Client> client;
  Client* operator->() { return client.get(); }
};

class RealPeers {
public:
  /// A client connecting to 127.0.0.1:`port`.
  RealPeer& add(const std::string& nickname, std::uint16_t port) {
    auto p = std::make_unique<RealPeer>();
    ClientSettings s;
    s.nickname = nickname;
    p->client = std::make_unique<Client>(s, enetTransportFactory("127.0.0.1", port), wallSeconds);
    p->client->setRedirectTransports(enetAddressTransportFactory());
    p->client->addListener(&p->rec);
    p->client->connect();
    m_peers.push_back(std::move(p));
    return *m_peers.back();
  }

  /// Services every client until `done` holds; false after a generous bound (no timing is asserted).
  bool until(const std::function<bool()>& done, double seconds = 15) {
    double end = wallSeconds() + seconds;
    while (wallSeconds() < end) {
      for (auto& p : m_peers) p->client->service();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  const std::vector<std::unique_ptr<RealPeer>>& all() const { return m_peers; }
  void clear() { m_peers.clear(); }

private:
  std::vector<std::unique_ptr<RealPeer>> m_peers;
};

}  // namespace ka::net::test
