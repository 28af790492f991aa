// The client's transport interface: one connection to the room server with a reliable ordered channel
// and an unreliable sequenced one. ENet (EnetTransport) and the in-memory network implement it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/net/protocol/Messages.h"

namespace ka::net {

using DisconnectCause = proto::DisconnectCause;

struct TransportEvent {
  enum class Kind { Connected, Received, Disconnected };
  Kind kind = Kind::Received;
  std::uint8_t channel = 0;
  std::vector<std::uint8_t> data;                          ///< Received only
  DisconnectCause cause = DisconnectCause::ClientTimeout;  ///< Disconnected only
  std::string reason;  ///< Disconnected only: why, in words, when the transport knows more than the cause
};

/// Single-threaded: used only from the thread that owns the client (the game thread). No callbacks:
/// the client polls.
class Transport {
public:
  virtual ~Transport() = default;
  /// Starts connecting; a Connected or Disconnected event follows through `poll`.
  virtual void connect() = 0;
  /// Takes the next pending event; false when there is none right now.
  virtual bool poll(TransportEvent& out) = 0;
  /// Channel 0 reliable ordered, channel 1 unreliable sequenced. The data is copied.
  virtual void send(std::uint8_t channel, std::span<const std::uint8_t> data) = 0;
  /// Ends the connection at once; no event follows.
  virtual void disconnect() = 0;
  /// The server's address as configured ("host:port"), for messages; empty when there is none.
  virtual std::string address() const { return {}; }
};

/// Makes a fresh transport for each connect; the client owns what it returns.
using TransportFactory = std::function<std::unique_ptr<Transport>()>;
/// Makes a transport to another server, by "HOST:PORT" (a redirect names it); null for an address it
/// cannot use.
using AddressTransportFactory = std::function<std::unique_ptr<Transport>(const std::string& address)>;

}  // namespace ka::net
