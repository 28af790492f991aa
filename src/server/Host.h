// The server's view of its transport: peers that connect, send packets on two channels and disconnect.
// ENet (EnetHost) and the in-memory test network implement it; the server logic knows nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ka::server {

/// Transport-assigned peer id; never reused while the host lives. 0 is no peer.
using PeerId = std::uint32_t;

/// A host may number its peers by slot: the slot in an id's low bits, so that no two live ids share them
/// (EnetHost does). The server's peer table is searched by these bits and copes with ids that share them.
constexpr unsigned kPeerSlotBits = 12;
constexpr std::size_t peerSlot(PeerId id) { return id & ((PeerId{1} << kPeerSlotBits) - 1); }

struct HostEvent {
  enum class Kind { Connect, Receive, Disconnect };
  Kind kind = Kind::Receive;
  PeerId peer = 0;
  std::uint8_t channel = 0;
  /// Receive only: the packet's bytes, owned by the host and valid until the next `poll`.
  std::span<const std::uint8_t> data;
  std::string address;  ///< Connect only: the peer's IP address, empty when unknown
};

/// Single-threaded: every call is made from the server's thread. The host owns its peers; the server
/// keeps only ids and must tolerate sends to a peer that has just gone (they are dropped).
class Host {
public:
  virtual ~Host() = default;
  /// Takes the next pending event; false when there is none right now. Ends the previous event's data.
  virtual bool poll(HostEvent& out) = 0;
  /// Channel 0 is reliable ordered, channel 1 unreliable sequenced. The data is copied.
  virtual void send(PeerId peer, std::uint8_t channel, std::span<const std::uint8_t> data) = 0;
  /// Ends a connection; the peer sees `cause` (a proto::DisconnectCause). No Disconnect event follows.
  virtual void disconnect(PeerId peer, std::uint32_t cause) = 0;
  /// Pushes queued packets out now.
  virtual void flush() = 0;
};

}  // namespace ka::server
