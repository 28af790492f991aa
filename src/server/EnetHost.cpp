#include "server/EnetHost.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/net/protocol/Messages.h"

namespace ka::server {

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
  maxPeers = std::min<std::size_t>(maxPeers, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  m_host = enet_host_create(&addr, maxPeers, net::proto::kChannelCount, 0, 0);
  if (!m_host) return fail("cannot bind UDP " + address + ":" + std::to_string(port) + " (in use or not permitted)");
  m_host->mtu = static_cast<enet_uint32>(net::proto::kPathMtu);
  m_host->maximumWaitingData = m_settings.maximumWaitingData;
  m_host->maximumPacketSize = m_settings.maximumPacketSize;
  ENetAddress bound{};
  enet_socket_get_address(m_host->socket, &bound);
  m_port = bound.port;
  return {};
}

void EnetHost::pump(std::uint32_t timeoutMs) {
  if (!m_host) return;
  ENetEvent ev;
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
        m_events.push_back({HostEvent::Kind::Connect, id, 0, {}});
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
