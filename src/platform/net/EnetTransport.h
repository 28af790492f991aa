// The client transport on ENet: one peer to the room server over UDP, two channels, explicit timeouts
// suited to phones. Owned and used by one thread (the game thread).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/core/Result.h"
#include "platform/net/Transport.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace ka::net {

struct EnetTransportSettings {
  std::uint32_t connectTimeoutMs = 10000;
  std::uint32_t timeoutLimit = 32;
  std::uint32_t timeoutMinimumMs = 10000;
  std::uint32_t timeoutMaximumMs = 30000;
};

class EnetTransport final : public Transport {
public:
  EnetTransport(std::string host, std::uint16_t port, EnetTransportSettings settings = {});
  ~EnetTransport() override;
  EnetTransport(const EnetTransport&) = delete;
  EnetTransport& operator=(const EnetTransport&) = delete;

  void connect() override;
  bool poll(TransportEvent& out) override;
  void send(std::uint8_t channel, std::span<const std::uint8_t> data) override;
  void disconnect() override;
  std::string address() const override;

private:
  /// Creates the socket (once) and starts the connect attempt; the error names what failed.
  Result<void> open();
  /// Logs why the attempt failed and queues the disconnect that reports it to the client.
  void disconnectWith(const std::string& why);

  std::string m_hostName;
  std::uint16_t m_port;
  EnetTransportSettings m_settings;
  ENetHost* m_host = nullptr;
  ENetPeer* m_peer = nullptr;
  bool m_connected = false;
  std::deque<TransportEvent> m_events;
};

/// A factory for `Client` that connects to `host:port` over ENet.
TransportFactory enetTransportFactory(const std::string& host, std::uint16_t port, EnetTransportSettings settings = {});
/// The same for an address given as "HOST:PORT" (a redirect's); null for anything else.
AddressTransportFactory enetAddressTransportFactory(EnetTransportSettings settings = {});

}  // namespace ka::net
