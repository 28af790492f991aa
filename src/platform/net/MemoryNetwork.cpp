/*
 * Moves packets between the server and its clients through time-stamped queues instead of sockets.
 * Sending posts a packet to the receiving end's inbox with an arrival time, and that end's poll
 * takes it out once the clock has reached it. Delivery therefore depends on the clock moving and
 * on both ends being driven: update() for the server, poll() for each client. Both ends share a
 * link, whose two flags record separately when each side has closed, since the other side learns
 * of it only by a later packet.
 */
#include "platform/net/MemoryNetwork.h"

#include <algorithm>

namespace ka::net {

struct MemoryNetwork::Packet {
  enum class Kind { Connect, Data, Disconnect };
  Kind kind = Kind::Data;
  std::uint8_t channel = 0;
  std::vector<std::uint8_t> data;
  std::uint32_t cause = 0;
  std::uint64_t stateSeq = 0;  ///< sequencing of the state channel
};

/// Packets in flight in one direction, ordered by arrival time, then by send order.
struct MemoryNetwork::Inbox {
  std::map<std::pair<double, std::uint64_t>, Packet> queue;
  // Latest arrival time given to a packet outside the state channel; later ones are never due
  // before it.
  double lastReliableAt = 0;
  std::uint64_t sentStateSeq = 0;
  // Highest state sequence handed to the receiver; a packet with a lower one arrived too late and
  // is dropped.
  std::uint64_t deliveredStateSeq = 0;
};

// Held by both the network's map and the client's transport, so it lives until both let go.
struct MemoryNetwork::Link {
  server::PeerId id = 0;
  bool clientOpen = true;  ///< false once the client side has gone or was cut
  bool serverOpen = true;  ///< false once the server side has disconnected or seen a disconnect
  Inbox toServer;
  Inbox toClient;
};

class MemoryNetwork::Host final : public server::Host {
public:
  explicit Host(MemoryNetwork& net) : m_net(net) {}

  bool poll(server::HostEvent& out) override {
    double now = m_net.m_clock();
    // The earliest due packet over all links, so arrival order is global and deterministic.
    Link* best = nullptr;
    for (auto& [id, link] : m_net.m_links) {
      auto& q = link->toServer.queue;
      if (q.empty() || q.begin()->first.first > now) continue;
      // Keys compare by time, then by the network-wide send number, so two packets due at the same
      // moment come out in the order they were sent.
      if (!best || q.begin()->first < best->toServer.queue.begin()->first) best = link.get();
    }
    if (!best) return false;
    auto node = best->toServer.queue.extract(best->toServer.queue.begin());
    MemoryNetwork::Packet& p = node.mapped();
    out.peer = best->id;
    out.channel = p.channel;
    // The extracted node dies on return, so the bytes move to a member that keeps them until the
    // next poll.
    m_received = std::move(p.data);
    out.data = m_received;
    switch (p.kind) {
      case MemoryNetwork::Packet::Kind::Connect:
        out.kind = server::HostEvent::Kind::Connect;
        break;
      case MemoryNetwork::Packet::Kind::Data:
        out.kind = server::HostEvent::Kind::Receive;
        if (p.channel == proto::kChannelState) {
          // Example: states 5 and 6 arrive as 6, 5. Taking 6 sets the mark to 6, then 5 < 6 is
          // skipped and the call goes on to the next due packet.
          if (p.stateSeq < best->toServer.deliveredStateSeq) return poll(out);  // sequenced: older is dropped
          best->toServer.deliveredStateSeq = p.stateSeq;
        }
        break;
      case MemoryNetwork::Packet::Kind::Disconnect:
        out.kind = server::HostEvent::Kind::Disconnect;
        best->serverOpen = false;
        break;
    }
    // Packets the client sent before it learned of the server's disconnect are still queued; they
    // are consumed here without being reported.
    if (!best->serverOpen && out.kind != server::HostEvent::Kind::Disconnect) return poll(out);
    return true;
  }

  void send(server::PeerId peer, std::uint8_t channel, std::span<const std::uint8_t> data) override {
    auto it = m_net.m_links.find(peer);
    if (it == m_net.m_links.end() || !it->second->serverOpen) return;
    MemoryNetwork::Packet p;
    p.channel = channel;
    p.data.assign(data.begin(), data.end());
    m_net.post(it->second->toClient, std::move(p));
  }

  void disconnect(server::PeerId peer, std::uint32_t cause) override {
    auto it = m_net.m_links.find(peer);
    if (it == m_net.m_links.end() || !it->second->serverOpen) return;
    // Closed at once on this side, so later sends to the peer are ignored while the client still
    // has to receive the packet.
    it->second->serverOpen = false;
    MemoryNetwork::Packet p;
    p.kind = MemoryNetwork::Packet::Kind::Disconnect;
    p.cause = cause;
    m_net.post(it->second->toClient, std::move(p));
  }

  // Nothing to do, as send posts each packet immediately.
  void flush() override {}

private:
  MemoryNetwork& m_net;
  std::vector<std::uint8_t> m_received;  ///< the bytes of the event `poll` gave last
};

/// The client end of a link.
class MemoryTransport final : public Transport {
public:
  MemoryTransport(MemoryNetwork& net) : m_net(net) {}
  ~MemoryTransport() override { disconnect(); }

  void connect() override {
    m_link = std::make_shared<MemoryNetwork::Link>();
    m_link->id = m_net.m_nextPeer++;
    m_net.m_links[m_link->id] = m_link;
    MemoryNetwork::Packet c;
    c.kind = MemoryNetwork::Packet::Kind::Connect;
    m_net.post(m_link->toServer, std::move(c));
    // The client learns of the connection after a round trip.
    MemoryNetwork::Packet ack;
    ack.kind = MemoryNetwork::Packet::Kind::Connect;
    // With a delay of 0.05 and a connect at 1.00, the server sees it at 1.05 and the client at
    // 1.10. Posting the acknowledgement now also puts it ahead of any reliable reply, which cannot
    // overtake it.
    m_net.post(m_link->toClient, std::move(ack), m_net.m_conditions.delay);
  }

  bool poll(TransportEvent& out) override {
    if (!m_link || !m_link->clientOpen) return false;
    auto& inbox = m_link->toClient;
    double now = m_net.m_clock();
    while (!inbox.queue.empty() && inbox.queue.begin()->first.first <= now) {
      auto node = inbox.queue.extract(inbox.queue.begin());
      MemoryNetwork::Packet& p = node.mapped();
      switch (p.kind) {
        case MemoryNetwork::Packet::Kind::Connect:
          out.kind = TransportEvent::Kind::Connected;
          return true;
        case MemoryNetwork::Packet::Kind::Disconnect:
          out.kind = TransportEvent::Kind::Disconnected;
          out.cause = static_cast<DisconnectCause>(p.cause);
          m_link->clientOpen = false;
          return true;
        case MemoryNetwork::Packet::Kind::Data:
          if (p.channel == proto::kChannelState) {
            // Continues the while loop, not the switch, so a stale state is skipped and the next
            // due packet is tried. Its size is not recorded either.
            if (p.stateSeq < inbox.deliveredStateSeq) continue;
            inbox.deliveredStateSeq = p.stateSeq;
            m_net.m_stateSizes.push_back(p.data.size());
          }
          out.kind = TransportEvent::Kind::Received;
          out.channel = p.channel;
          out.data = std::move(p.data);
          return true;
      }
    }
    return false;
  }

  void send(std::uint8_t channel, std::span<const std::uint8_t> data) override {
    if (!m_link || !m_link->clientOpen) return;
    MemoryNetwork::Packet p;
    p.channel = channel;
    p.data.assign(data.begin(), data.end());
    m_net.post(m_link->toServer, std::move(p));
  }

  // Closes the client side before posting, and drops the link so that poll has nothing more to
  // report. A second call, such as the destructor's, does nothing.
  void disconnect() override {
    if (!m_link) return;
    if (m_link->clientOpen) {
      m_link->clientOpen = false;
      MemoryNetwork::Packet p;
      p.kind = MemoryNetwork::Packet::Kind::Disconnect;
      p.cause = static_cast<std::uint32_t>(DisconnectCause::ClientDisconnect);
      m_net.post(m_link->toServer, std::move(p));
    }
    m_link.reset();
  }

private:
  MemoryNetwork& m_net;
  std::shared_ptr<MemoryNetwork::Link> m_link;
};

MemoryNetwork::MemoryNetwork(std::function<double()> clock, server::Limits limits, LinkConditions conditions,
                             std::uint64_t seed)
    : m_clock(std::move(clock)), m_conditions(conditions), m_random(seed) {
  // The server keeps using the host, so the host is made first; by member order it is also
  // destroyed last.
  m_host = std::make_unique<Host>(*this);
  m_server = std::make_unique<server::Server>(*m_host, limits);
}

// Defined here because Host is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
MemoryNetwork::~MemoryNetwork() = default;

TransportFactory MemoryNetwork::transportFactory() {
  return [this] { return std::make_unique<MemoryTransport>(*this); };
}

void MemoryNetwork::update() {
  m_server->update(m_clock());
  // Links closed on both sides with nothing in flight are forgotten.
  std::erase_if(m_links, [](const auto& kv) {
    const Link& l = *kv.second;
    return !l.clientOpen && !l.serverOpen && l.toServer.queue.empty() && l.toClient.queue.empty();
  });
}

// A link counts from the connect() call, before the server has polled it, and a severed one until
// either end polls its disconnect. Ids only grow and the map is sorted by them, which gives
// connection order.
std::vector<server::PeerId> MemoryNetwork::peers() const {
  std::vector<server::PeerId> out;
  for (const auto& [id, link] : m_links)
    if (link->clientOpen && link->serverOpen) out.push_back(id);
  return out;
}

// Discards everything in flight, then posts a disconnect to each end still open. The flags stay as
// they are until each end polls its own packet, so both notice after the usual delay. An unknown
// id is ignored.
void MemoryNetwork::sever(server::PeerId peer) {
  auto it = m_links.find(peer);
  if (it == m_links.end()) return;
  Link& l = *it->second;
  l.toServer.queue.clear();
  l.toClient.queue.clear();
  if (l.serverOpen) {
    MemoryNetwork::Packet p;
    p.kind = MemoryNetwork::Packet::Kind::Disconnect;
    post(l.toServer, std::move(p));
  }
  if (l.clientOpen) {
    MemoryNetwork::Packet p;
    p.kind = MemoryNetwork::Packet::Kind::Disconnect;
    p.cause = static_cast<std::uint32_t>(DisconnectCause::ClientTimeout);
    post(l.toClient, std::move(p));
  }
}

// Keeps the top 53 bits and scales them by 2^-53, giving a value in [0, 1). As 1 is never reached,
// a loss of 1 drops every state packet.
double MemoryNetwork::uniform() { return static_cast<double>(m_random() >> 11) * (1.0 / 9007199254740992.0); }

void MemoryNetwork::post(Inbox& inbox, Packet&& packet, double extraDelay) {
  double at = m_clock() + m_conditions.delay + extraDelay;
  bool state = packet.kind == MemoryNetwork::Packet::Kind::Data && packet.channel == proto::kChannelState;
  if (state) {
    if (m_conditions.loss > 0 && uniform() < m_conditions.loss) return;
    if (m_conditions.jitter > 0) at += uniform() * m_conditions.jitter;
    packet.stateSeq = ++inbox.sentStateSeq;
  } else {
    // Reliable traffic and connection events keep their order.
    at = std::max(at, inbox.lastReliableAt);
    inbox.lastReliableAt = at;
  }
  // The send number makes each key unique; with equal keys emplace would silently discard the
  // packet.
  inbox.queue.emplace(std::make_pair(at, ++m_sequence), std::move(packet));
}

}  // namespace ka::net
