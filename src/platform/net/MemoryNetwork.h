// In-memory network for deterministic multi-peer tests: the real room server and any number of client
// transports in one process, with optional delay, loss and reordering from a seeded generator.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "platform/net/Transport.h"
#include "server/Server.h"

namespace ka::net {

/// Link conditions, the same for every link. Loss and reordering apply to the state channel only; the
/// reliable channel is delayed but keeps its order and never loses a packet, as ENet's does.
struct LinkConditions {
  double delay = 0;   ///< seconds, one way
  double jitter = 0;  ///< extra random delay in [0, jitter] for state packets, which reorders them
  double loss = 0;    ///< probability that a state packet is dropped
};

/// Owns the server and the links. Single-threaded; the time source is read on every call. Transports
/// made by `transportFactory()` share their link with the network, so either may be destroyed first.
class MemoryNetwork {
public:
  MemoryNetwork(std::function<double()> clock, server::Limits limits = {}, LinkConditions conditions = {},
                std::uint64_t seed = 1);
  ~MemoryNetwork();
  MemoryNetwork(const MemoryNetwork&) = delete;
  MemoryNetwork& operator=(const MemoryNetwork&) = delete;

  /// Each call of the factory makes a new transport on this network. The network must outlive the
  /// factory's users' calls to it.
  TransportFactory transportFactory();
  /// Lets the server handle what has arrived by now and send its replies (and bundles when a tick is due).
  void update();
  server::Server& server() { return *m_server; }
  /// Ids of the currently connected peers, in connection order.
  std::vector<server::PeerId> peers() const;
  /// Cuts a link as a network failure would: the server sees a disconnect, the client a timeout.
  void sever(server::PeerId peer);
  void setConditions(const LinkConditions& conditions) { m_conditions = conditions; }
  /// State packets delivered to clients so far, with their sizes (for bundling checks).
  const std::vector<std::size_t>& stateDatagramSizes() const { return m_stateSizes; }

  struct Packet;
  struct Inbox;
  struct Link;
  class Host;

private:
  friend class MemoryTransport;
  double uniform();
  /// Queues a packet on an inbox with the link conditions applied.
  void post(Inbox& inbox, Packet&& packet, double extraDelay = 0);

  std::function<double()> m_clock;
  LinkConditions m_conditions;
  std::mt19937_64 m_random;
  std::unique_ptr<Host> m_host;
  std::unique_ptr<server::Server> m_server;
  std::map<server::PeerId, std::shared_ptr<Link>> m_links;
  server::PeerId m_nextPeer = 1;
  std::uint64_t m_sequence = 0;
  std::vector<std::size_t> m_stateSizes;
};

}  // namespace ka::net
