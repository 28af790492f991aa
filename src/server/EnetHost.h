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
typedef struct _ENetEvent ENetEvent;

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
  /// Larger packets ENet refuses to send or to reassemble, both ways: at least Limits::maxSendBytes. What
  /// peers may send is held far lower by Limits::maxMessageBytes once it has arrived.
  std::size_t maximumPacketSize = 65536;
  /// Slots beyond the server's peer limit: a connect ENet has no slot for is ignored without a word, so
  /// these let a full server answer with its reason instead of looking dead.
  std::size_t refusalSlots = 64;
  /// Connects from one IP address that may wait for their handshake at once (0: no limit); more CONNECTs
  /// from it are dropped before ENet gives them a slot, so one socket cannot fill the slot table.
  std::size_t maxHalfOpenPerAddress = 8;
};

/// Datagram traffic of the host as ENet counts it: ENet headers and payload, without the IP/UDP headers.
struct EnetTraffic {
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsReceived = 0;
  std::uint64_t connectsDropped = 0;  ///< CONNECTs dropped for too many half-open connections from an address
};

/// Owns the ENet host; `open` binds it. Peers are identified by ids that are never reused.
class EnetHost final : public Host {
public:
  explicit EnetHost(EnetSettings settings = {});
  ~EnetHost() override;
  EnetHost(const EnetHost&) = delete;
  EnetHost& operator=(const EnetHost&) = delete;

  /// Binds `address:port` (port 0 picks a free one) for up to `maxPeers` (plus the refusal slots); the error
  /// names the address.
  Result<void> open(const std::string& address, std::uint16_t port, std::size_t maxPeers);
  /// The bound port (useful after opening port 0).
  std::uint16_t port() const { return m_port; }
  /// Waits up to `timeoutMs` for network traffic and queues the events for `poll`, which only drains
  /// the queue: call this once per pass of the server loop.
  void service(std::uint32_t timeoutMs);
  /// Totals since `open`, widened to 64 bits (ENet's own counters are 32-bit and reset here).
  const EnetTraffic& traffic() const { return m_traffic; }
  /// Connections that have started but not finished ENet's handshake.
  std::size_t halfOpen() const;

  bool poll(HostEvent& out) override;
  void send(PeerId peer, std::uint8_t channel, std::span<const std::uint8_t> data) override;
  void disconnect(PeerId peer, std::uint32_t cause) override;
  void flush() override;

private:
  void pump(std::uint32_t timeoutMs);
  void collectTraffic();
  /// True when the datagram just received is a CONNECT from an address with too many half-open ones.
  bool dropConnect();
  static int intercept(ENetHost* host, ENetEvent* event);
  std::size_t halfOpenFrom(std::uint32_t host) const;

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
