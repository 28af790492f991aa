#include "platform/net/EmbeddedServer.h"

#include <chrono>
#include <memory>

#include "server/EnetHost.h"

namespace ka::net {

EmbeddedServer::EmbeddedServer(server::Limits limits, std::string bindAddress)
    : m_limits(limits), m_bind(std::move(bindAddress)) {}

EmbeddedServer::~EmbeddedServer() { stop(); }

Result<std::uint16_t> EmbeddedServer::start(std::uint16_t port) {
  if (running()) return m_port;
  // The host is bound here so that the caller learns the port (or the failure) before it connects;
  // from then on only the server thread touches it.
  // Every peer of a loopback server connects from one address: no half-open bound per address either.
  server::EnetSettings enet;
  enet.maxHalfOpenPerAddress = 0;
  auto host = std::make_unique<server::EnetHost>(enet);
  if (auto opened = host->open(m_bind, port, static_cast<std::size_t>(m_limits.maxPeers)); !opened) {
    return fail("embedded server: " + opened.error());
  }
  m_port = host->port();
  m_stop = false;
  m_thread = std::thread([this, host = std::move(host)]() mutable {
    server::Server srv(*host, m_limits);
    auto start = std::chrono::steady_clock::now();
    auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    while (!m_stop.load(std::memory_order_relaxed)) {
      host->service(2);
      srv.update(now());
    }
    srv.shutdown();
    // Give the disconnect commands a moment to leave before the socket closes.
    for (int i = 0; i < 10; ++i) host->service(5);
  });
  return m_port;
}

void EmbeddedServer::stop() {
  if (!m_thread.joinable()) return;
  m_stop = true;
  m_thread.join();
}

}  // namespace ka::net
