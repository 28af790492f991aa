#include "server/EnetHost.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/core/Log.h"
#include "platform/net/protocol/Messages.h"

namespace ka::server {

namespace {
/// The host whose service is running on this thread: ENet's intercept callback carries no user data.
thread_local EnetHost* t_servicing = nullptr;

bool halfOpenState(ENetPeerState s) {
  return s == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || s == ENET_PEER_STATE_CONNECTION_PENDING ||
         s == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}
}  // namespace

void ensureEnetInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (enet_initialize() == 0) std::atexit(enet_deinitialize);
  });
}

EnetHost::EnetHost(EnetSettings settings) : m_settings(settings) { ensureEnetInitialised(); }

EnetHost::~EnetHost() {
  if (m_host) enet_host_destroy(m_host);
}

Result<void> EnetHost::open(const std::string& address, std::uint16_t port, std::size_t maxPeers) {
  ENetAddress addr{};
  if (enet_address_set_host_ip(&addr, address.c_str()) != 0 && enet_address_set_host(&addr, address.c_str()) != 0) {
    return fail("cannot resolve bind address '" + address + "'");
  }
  addr.port = port;
  // ENet numbers peers in 12 bits.
  maxPeers = std::min<std::size_t>(maxPeers + m_settings.refusalSlots, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  m_host = enet_host_create(&addr, maxPeers, net::proto::kChannelCount, 0, 0);
  if (!m_host) return fail("cannot bind UDP " + address + ":" + std::to_string(port) + " (in use or not permitted)");
  m_host->mtu = static_cast<enet_uint32>(net::proto::kPathMtu);
  m_host->maximumWaitingData = m_settings.maximumWaitingData;
  m_host->maximumPacketSize = m_settings.maximumPacketSize;
  m_host->intercept = &EnetHost::intercept;
  ENetAddress bound{};
  enet_socket_get_address(m_host->socket, &bound);
  m_port = bound.port;
  return {};
}

int EnetHost::intercept(ENetHost*, ENetEvent*) { return t_servicing && t_servicing->dropConnect() ? 1 : 0; }

std::size_t EnetHost::halfOpenFrom(std::uint32_t host) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < m_host->peerCount; ++i) {
    const ENetPeer& p = m_host->peers[i];
    if (halfOpenState(p.state) && p.address.host == host) ++n;
  }
  return n;
}

std::size_t EnetHost::halfOpen() const {
  if (!m_host) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < m_host->peerCount; ++i) n += halfOpenState(m_host->peers[i].state) ? 1 : 0;
  return n;
}

bool EnetHost::dropConnect() {
  if (m_settings.maxHalfOpenPerAddress == 0 || m_host->receivedDataLength < 2) return false;
  const enet_uint8* d = m_host->receivedData;
  // A datagram for no peer yet: the header's peer id is the maximum. Only a CONNECT may come so.
  enet_uint16 header = static_cast<enet_uint16>((d[0] << 8) | d[1]);
  enet_uint16 peerId = header & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  if (peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID) return false;
  std::size_t at = (header & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
  if (m_host->receivedDataLength <= at || (d[at] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT)
    return false;
  if (halfOpenFrom(m_host->receivedAddress.host) < m_settings.maxHalfOpenPerAddress) return false;
  ++m_traffic.connectsDropped;
  char ip[64] = "?";
  enet_address_get_host_ip(&m_host->receivedAddress, ip, sizeof ip);
  // The same text for every drop from one address, so the log collapses a flood into counts.
  log::warning(std::string("server: dropping connects from ") + ip + ": " +
               std::to_string(m_settings.maxHalfOpenPerAddress) + " half-open connections from it already");
  return true;
}

void EnetHost::pump(std::uint32_t timeoutMs) {
  if (!m_host) return;
  ENetEvent ev;
  t_servicing = this;
  int r = enet_host_service(m_host, &ev, timeoutMs);
  while (r > 0) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        PeerId id = m_nextId++;
        ev.peer->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
        enet_peer_timeout(ev.peer, m_settings.timeoutLimit, m_settings.timeoutMinimumMs, m_settings.timeoutMaximumMs);
        enet_peer_throttle_configure(ev.peer, m_settings.throttleIntervalMs, m_settings.throttleAcceleration,
                                     m_settings.throttleDeceleration);
        m_peers[id] = ev.peer;
        HostEvent e{HostEvent::Kind::Connect, id, 0, {}, {}};
        char ip[64] = "";
        if (enet_address_get_host_ip(&ev.peer->address, ip, sizeof ip) == 0) e.address = ip;
        m_events.push_back(std::move(e));
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        auto id = static_cast<PeerId>(reinterpret_cast<std::uintptr_t>(ev.peer->data));
        if (id && m_peers.count(id)) {
          HostEvent e{HostEvent::Kind::Receive, id, ev.channelID, {}};
          e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          m_events.push_back(std::move(e));
        }
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        auto id = static_cast<PeerId>(reinterpret_cast<std::uintptr_t>(ev.peer->data));
        // Peers the server disconnected itself were forgotten already: no event for them.
        if (id && m_peers.erase(id)) m_events.push_back({HostEvent::Kind::Disconnect, id, 0, {}});
        ev.peer->data = nullptr;
        break;
      }
      case ENET_EVENT_TYPE_NONE:
        break;
    }
    r = enet_host_check_events(m_host, &ev);
  }
  t_servicing = nullptr;
  collectTraffic();
}

void EnetHost::collectTraffic() {
  m_traffic.bytesSent += m_host->totalSentData;
  m_traffic.bytesReceived += m_host->totalReceivedData;
  m_traffic.datagramsSent += m_host->totalSentPackets;
  m_traffic.datagramsReceived += m_host->totalReceivedPackets;
  m_host->totalSentData = m_host->totalReceivedData = 0;
  m_host->totalSentPackets = m_host->totalReceivedPackets = 0;
}

void EnetHost::service(std::uint32_t timeoutMs) { pump(timeoutMs); }

bool EnetHost::poll(HostEvent& out) {
  // No service here: each ENet service walks every peer, which dominates a busy server's time. The
  // owner's loop calls `service` once per pass and drains the queue with `poll`.
  if (m_events.empty()) return false;
  out = std::move(m_events.front());
  m_events.pop_front();
  return true;
}

void EnetHost::send(PeerId peer, std::uint8_t channel, std::span<const std::uint8_t> data) {
  auto it = m_peers.find(peer);
  if (it == m_peers.end()) return;
  enet_uint32 flags = channel == net::proto::kChannelReliable ? ENET_PACKET_FLAG_RELIABLE : 0;
  ENetPacket* packet = enet_packet_create(data.data(), data.size(), flags);
  // ENet takes the packet on success; on failure it is still ours.
  if (enet_peer_send(it->second, channel, packet) != 0) enet_packet_destroy(packet);
}

void EnetHost::disconnect(PeerId peer, std::uint32_t cause) {
  auto it = m_peers.find(peer);
  if (it == m_peers.end()) return;
  // Graceful: queued reliable packets (the last error, for example) go out first.
  enet_peer_disconnect_later(it->second, cause);
  it->second->data = nullptr;
  m_peers.erase(it);
}

void EnetHost::flush() {
  if (!m_host) return;
  enet_host_flush(m_host);
  collectTraffic();
}

}  // namespace ka::server
