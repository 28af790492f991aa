// The server's host on ENet: a bound UDP socket, peers numbered by the host, explicit timeouts, throttle
// and waiting-data limits. One thread only: the one that calls `service`, `poll`, `send` and `flush`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/core/Result.h"
#include "server/Host.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetEvent ENetEvent;
typedef struct _ENetPacket ENetPacket;

namespace ka::server {

/// ENet tunables, set on the host and on every peer when it connects.
struct EnetSettings {
  std::uint32_t timeoutLimit = 32;         ///< ENet's reliable-retry count before a timeout can trigger
  std::uint32_t timeoutMinimumMs = 10000;  ///< phones lose the network for seconds at a time
  std::uint32_t timeoutMaximumMs = 30000;
  std::uint32_t throttleIntervalMs = 5000;
  std::uint32_t throttleAcceleration = 2;
  /// 0: ENet's throttle never drops unreliable packets (state bundles, both ways: the setting travels to
  /// the client). It reads a rising round trip as congestion, but state is a few KB/s per client and a
  /// busy server's own pass times raise the round trip, so the throttle cut state to 11 Hz under load.
  std::uint32_t throttleDeceleration = 0;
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
  /// Socket buffer sizes asked of the kernel (it doubles what it grants and caps it at net.core.rmem_max /
  /// wmem_max). The receive buffer holds what arrives while a pass is busy: at 4,000 clients about 100,000
  /// small datagrams a second, each taking about 1 KB of buffer on the kernel's books, so a 4 MiB buffer
  /// rides out a stall of some 40 ms where the default of 208 KiB overflows within 2 ms. A full send
  /// buffer makes ENet drop a datagram without a word: a lost reliable command then waits for ENet's
  /// retransmission, hundreds of milliseconds or more.
  std::size_t receiveBufferBytes = 4u << 20;
  std::size_t sendBufferBytes = 4u << 20;
  /// Shortest time between two passes over the socket. Each pass walks every peer (ENet's send and timeout
  /// checks), so a busy server takes its datagrams in batches instead of spinning on each one, and its CPU
  /// follows the load; what arrives meanwhile waits in the receive buffer for at most this long.
  std::uint32_t passIntervalMs = 1;
  /// Floor on each peer's round-trip variance, in ms. ENet resends a reliable command after the round trip
  /// plus four variances, a few ms on loopback or a LAN, and it checks for that before it reads the socket:
  /// a pass that comes late (a scheduler hiccup, a burst of joins) resent everything in flight at once,
  /// and the extra datagrams made the next pass later still. With the floor a resend waits at least
  /// 4 x this for the acknowledgement, which real loss still gets well before ENet's timeouts.
  std::uint32_t minRoundTripVarianceMs = 10;
};

/// Datagram traffic of the host as ENet counts it: ENet headers and payload, without the IP/UDP headers.
struct EnetTraffic {
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsReceived = 0;
  std::uint64_t connectsDropped = 0;  ///< CONNECTs dropped for too many half-open connections from an address
};

/// The socket buffer sizes the kernel granted (as it reports them: twice what it books for data).
struct SocketBuffers {
  std::size_t receiveBytes = 0;
  std::size_t sendBytes = 0;
};

/// The "drops" column of the line for socket `inode` in a /proc/net/udp or udp6 table: datagrams the kernel
/// dropped for that socket (a full receive buffer, mostly). Empty when the table has no such line.
std::optional<std::uint64_t> udpDrops(std::string_view table, unsigned long inode);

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
  /// Waits up to `timeoutMs` for network traffic, but passes no sooner than `passIntervalMs` after the
  /// last pass, then reads what the socket holds and queues the events for `poll`, which only drains the
  /// queue: call this once per pass of the server loop. When the interval outlasts the timeout, it
  /// sleeps for the timeout and makes no pass.
  void service(std::uint32_t timeoutMs);
  /// Peers this host can hold: ENet numbers peers in 12 bits, so one host has at most 4,095 slots, of which
  /// the refusal slots are kept for answering connects beyond the limit.
  std::size_t capacity() const;
  const SocketBuffers& socketBuffers() const { return m_buffers; }
  /// Datagrams the kernel dropped on this host's socket since it was opened (Linux's /proc/net/udp and
  /// udp6 "drops" column); empty where the system does not report it.
  std::optional<std::uint64_t> receiveDrops() const;
  /// Totals since `open`, widened to 64 bits (ENet's own counters are 32-bit and reset here).
  const EnetTraffic& traffic() const { return m_traffic; }
  /// Connections that have started but not finished ENet's handshake.
  std::size_t halfOpen() const;

  bool poll(HostEvent& out) override;
  void send(PeerId peer, std::uint8_t channel, std::span<const std::uint8_t> data) override;
  void disconnect(PeerId peer, std::uint32_t cause) override;
  void flush() override;

private:
  /// One call of ENet's service and the events it had; true when it may have left datagrams unread.
  /// `readable`: the socket holds a datagram, so the service's walk before its reads can be left out.
  bool pump(bool readable);
  /// ENet walks the slots below its peer count (every slot, by itself) in each flush and twice in each
  /// service: before it reads the socket and after. Its count is kept at the slots in use (ENet fills the
  /// lowest free slot; a connect is shown all of them). The walk before the reads only sends what is
  /// queued, which the last flush did, and checks timeouts, which the walk after does too: while it runs
  /// the host shows ENet no peers, and the first datagram read shows them again.
  void hidePeers();
  void showPeers();
  /// Slots up to the highest one in use, after a connect or a disconnect.
  void recountInUse();
  void sizeBuffers();
  /// Raises round-trip variances to the floor (ENet moves them with every acknowledgement) and holds the
  /// throttle deceleration.
  void floorRoundTrips();
  void collectTraffic();
  /// True when the datagram just received is a CONNECT from an address with too many half-open ones.
  bool dropConnect();
  static int intercept(ENetHost* host, ENetEvent* event);
  std::size_t halfOpenFrom(std::uint32_t host) const;

  EnetSettings m_settings;
  ENetHost* m_host = nullptr;
  std::uint16_t m_port = 0;
  /// A peer's id is its ENet slot in the low bits (`peerSlot`) and the slot's count of connections above
  /// them, so an id finds its peer without a search and comes back only after 2^20 connections on one slot.
  static std::size_t slotOf(PeerId id) { return peerSlot(id); }
  /// The connected peer an id names, or null.
  ENetPeer* find(PeerId id) const;
  std::vector<ENetPeer*> m_slots;             ///< by ENet slot: the peer the server knows, or null
  std::vector<std::uint32_t> m_slotConnects;  ///< by ENet slot: connections so far (the id's high bits)
  /// An event as ENet gave it: the host keeps a received packet until the poll after the one that gave
  /// it out.
  struct Pending {
    HostEvent::Kind kind = HostEvent::Kind::Receive;
    PeerId peer = 0;
    std::uint8_t channel = 0;
    ENetPacket* packet = nullptr;
    std::string address;
  };
  /// Drops the reference kept on the last packet sent.
  void releaseShared();

  std::size_t m_inUse = 0;  ///< slots up to the highest not free: the peer count ENet is shown
  bool m_recountInUse = false;
  bool m_hidden = false;  ///< ENet is shown no peers
  /// ENet reads at most this many datagrams in one service call.
  static constexpr unsigned kReadsPerService = 256;
  unsigned m_readThisCall = 0;  ///< datagrams the intercept saw in the current call
  bool m_walkOwed = false;      ///< a call ended after its reads without the walk that acknowledges them
  /// Slots sent to since the last flush, each once: the flush walks these instead of every slot.
  std::vector<std::uint16_t> m_dirty;
  std::vector<bool> m_isDirty;
  void markDirty(std::size_t slot);

  std::vector<Pending> m_events;
  std::size_t m_nextEvent = 0;  ///< the first of m_events that `poll` has not given out
  /// The packet of the last Receive event given out: the event's data points into it until the next poll.
  ENetPacket* m_received = nullptr;
  /// The last packet sent, kept while the same bytes go to more peers (a relay to a room): one ENet
  /// packet for all of them instead of a copy each.
  ENetPacket* m_shared = nullptr;
  EnetTraffic m_traffic;
  SocketBuffers m_buffers;
  unsigned long m_inode = 0;
  std::chrono::steady_clock::time_point m_lastPass{};
  std::chrono::steady_clock::time_point m_nextFloor{};
};

}  // namespace ka::server
