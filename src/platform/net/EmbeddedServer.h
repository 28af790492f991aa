// The room server inside the game's process: ENet on loopback, run on its own thread.
// The game starts it unless it was given --server HOST:PORT, and connects its client to `port()`.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/core/Result.h"
#include "server/Server.h"

namespace ka::net {

/// Owns the server thread. `start`/`stop` are called from one thread (the game thread); the server, its
/// host and its log lines live on the server thread.
class EmbeddedServer {
public:
  explicit EmbeddedServer(server::Limits limits = localLimits(), std::string bindAddress = "127.0.0.1");
  /// The public server's limits less those about strangers: the player who sits in the menu is not
  /// dropped, and every peer of a loopback server shares one address. It serves the players of this
  /// machine, not thousands: ENet walks every slot on each of its passes (a thousand a second), so
  /// the slots are few.
  static constexpr int kLocalPeers = 64;
  static server::Limits localLimits() {
    server::Limits l;
    l.maxPeers = kLocalPeers;
    l.idleTimeout = 0;
    l.lobbyIdleTimeout = 0;
    l.maxPeersPerAddress = 0;
    return l;
  }
  ~EmbeddedServer();
  EmbeddedServer(const EmbeddedServer&) = delete;
  EmbeddedServer& operator=(const EmbeddedServer&) = delete;

  /// Binds `port` (0: any free port) and starts serving; the bound port, or an error naming the
  /// address when it cannot bind.
  Result<std::uint16_t> start(std::uint16_t port = 0);
  /// Disconnects every client with the server-shutdown cause and joins the thread. Idempotent.
  void stop();
  bool running() const { return m_thread.joinable(); }
  std::uint16_t port() const { return m_port; }

private:
  server::Limits m_limits;
  std::string m_bind;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::uint16_t m_port = 0;
};

}  // namespace ka::net
