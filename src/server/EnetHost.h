// The server's host on ENet: a bound UDP socket, peers numbered by the host, explicit timeouts, throttle
// and waiting-data limits. One thread only: the one that calls `service`, `poll`, `send` and `flush`.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "platform/core/Result.h"
#include "server/Host.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace ka::server {

/// ENet tunables, set on the host and on every peer when it connects.
struct EnetSettings {
  std::uint32_t timeoutLimit = 32;         ///< ENet's reliable-retry count before a timeout can trigger
  std::uint32_t timeoutMinimumMs = 10000;  ///< phones lose the network for seconds at a time
  std::uint32_t timeoutMaximumMs = 30000;
  std::uint32_t throttleIntervalMs = 5000;
  std::uint32_t throttleAcceleration = 2;
  std::uint32_t throttleDeceleration = 2;
  std::size_t maximumWaitingData = 1 << 20;  ///< per-peer bytes of unassembled incoming data
  std::size_t maximumPacketSize = 8192;      ///< larger packets are dropped by ENet itself
};

/// Datagram traffic of the host as ENet counts it: ENet headers and payload, without the IP/UDP headers.
struct EnetTraffic {
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsReceived = 0;
};

/// Owns the ENet host; `open` binds it. Peers are identified by ids that are never reused.
class EnetHost final : public Host {
public:
  explicit EnetHost(EnetSettings settings = {});
  ~EnetHost() override;
  EnetHost(const EnetHost&) = delete;
  EnetHost& operator=(const EnetHost&) = delete;

  /// Binds `address:port` (port 0 picks a free one) for up to `maxPeers`; the error names the address.
  Result<void> open(const std::string& address, std::uint16_t port, std::size_t maxPeers);
  /// The bound port (useful after opening port 0).
  std::uint16_t port() const { return m_port; }
  /// Waits up to `timeoutMs` for network traffic and queues the events for `poll`, which only drains
  /// the queue: call this once per pass of the server loop.
  void service(std::uint32_t timeoutMs);
  /// Totals since `open`, widened to 64 bits (ENet's own counters are 32-bit and reset here).
  const EnetTraffic& traffic() const { return m_traffic; }

  bool poll(HostEvent& out) override;
  void send(PeerId peer, std::uint8_t channel, std::span<const std::uint8_t> data) override;
  void disconnect(PeerId peer, std::uint32_t cause) override;
  void flush() override;

private:
  void pump(std::uint32_t timeoutMs);
  void collectTraffic();

  EnetSettings m_settings;
  ENetHost* m_host = nullptr;
  std::uint16_t m_port = 0;
  PeerId m_nextId = 1;
  std::unordered_map<PeerId, ENetPeer*> m_peers;
  std::deque<HostEvent> m_events;
  EnetTraffic m_traffic;
};

/// Initialises ENet once per process (thread-safe, reference counted by the first call's static).
void ensureEnetInitialised();

}  // namespace ka::server
