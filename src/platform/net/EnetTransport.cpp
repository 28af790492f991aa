/*
 * Carries the client's traffic over a single ENet peer and turns what ENet reports into a queue of
 * transport events. `connect()` only starts an attempt; its outcome, like all received data, comes
 * out of `poll()`, which also drives ENet. `m_peer` is set from the start of an attempt until it
 * ends, `m_connected` only once ENet reports the connection, and sending needs both. The factories
 * at the end build unconnected transports, either for a fixed host or from "host:port" text.
 */
#include "platform/net/EnetTransport.h"

#include <enet/enet.h>

#include <cstdio>

#include "platform/core/Log.h"
#include "platform/net/EnetInit.h"

namespace ka::net {

namespace {
// `%g` drops trailing zeros: 5000 gives "5 s", 1500 gives "1.5 s".
std::string secondsText(std::uint32_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", ms / 1000.0);
  return buf;
}
}  // namespace

EnetTransport::EnetTransport(std::string host, std::uint16_t port, EnetTransportSettings settings)
    : m_hostName(std::move(host)), m_port(port), m_settings(settings) {
  ensureEnetInitialised();
}

EnetTransport::~EnetTransport() {
  // Must come before the host is destroyed, as the disconnect command leaves through its socket.
  disconnect();
  if (m_host) enet_host_destroy(m_host);
}

// Queues a failure to start as an event, so the caller learns of it from `poll()`, just as it does
// of an attempt that got no answer.
void EnetTransport::disconnectWith(const std::string& why) {
  log::error("net: " + why);
  TransportEvent ev;
  ev.kind = TransportEvent::Kind::Disconnected;
  ev.cause = DisconnectCause::ClientTimeout;
  ev.reason = why;
  m_events.push_back(std::move(ev));
}

void EnetTransport::connect() {
  if (auto opened = open(); !opened) disconnectWith(opened.error());
}

Result<void> EnetTransport::open() {
  // The host outlives a connection: a later `connect()` reuses it, and only the destructor frees
  // it.
  if (!m_host) {
    m_host = enet_host_create(nullptr, 1, proto::kChannelCount, 0, 0);
    if (!m_host) return fail("cannot create a UDP socket");
    m_host->mtu = static_cast<enet_uint32>(proto::kPathMtu);
  }
  ENetAddress addr{};
  // The name lookup blocks the calling thread until it resolves or fails.
  if (enet_address_set_host(&addr, m_hostName.c_str()) != 0) {
    return fail("cannot resolve the host name '" + m_hostName + "'");
  }
  addr.port = m_port;
  // The protocol version travels as the connect data, so the server has it with the connect
  // request, before any packet.
  m_peer = enet_host_connect(m_host, &addr, proto::kChannelCount, proto::kProtocolVersion);
  if (!m_peer) return fail("cannot start a connection to " + m_hostName + ":" + std::to_string(m_port));
  // The connect attempt itself times out on the short bound; the session uses the phone-friendly one.
  enet_peer_timeout(m_peer, m_settings.timeoutLimit, m_settings.connectTimeoutMs, m_settings.connectTimeoutMs);
  enet_peer_throttle_configure(m_peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION,
                               ENET_PEER_PACKET_THROTTLE_DECELERATION);
  return {};
}

bool EnetTransport::poll(TransportEvent& out) {
  // ENet is serviced only once the queue is empty. One pass gathers everything ready without
  // waiting, and the following calls hand it out in order, one event each.
  if (m_events.empty() && m_host) {
    ENetEvent ev;
    int r = enet_host_service(m_host, &ev, 0);
    while (r > 0) {
      switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
          m_connected = true;
          enet_peer_timeout(ev.peer, m_settings.timeoutLimit, m_settings.timeoutMinimumMs, m_settings.timeoutMaximumMs);
          m_events.push_back({TransportEvent::Kind::Connected, 0, {}, DisconnectCause::ClientTimeout});
          break;
        case ENET_EVENT_TYPE_RECEIVE: {
          TransportEvent e;
          e.kind = TransportEvent::Kind::Received;
          e.channel = ev.channelID;
          // Copied, because the packet is destroyed just below while the event waits in the queue.
          e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          m_events.push_back(std::move(e));
          enet_packet_destroy(ev.packet);
          break;
        }
        // Numbers up to ClientDisconnect are taken as the cause itself; a larger one is reported
        // as Kicked rather than cast.
        case ENET_EVENT_TYPE_DISCONNECT: {
          TransportEvent e;
          e.kind = TransportEvent::Kind::Disconnected;
          // The server sends its cause as disconnect data; a timeout carries 0.
          e.cause = ev.data <= static_cast<enet_uint32>(DisconnectCause::ClientDisconnect)
                        ? static_cast<DisconnectCause>(ev.data)
                        : DisconnectCause::Kicked;
          // Nothing answered the connect attempt: no server there, a firewall, or not a room server.
          if (!m_connected) e.reason = "no answer within " + secondsText(m_settings.connectTimeoutMs);
          m_events.push_back(std::move(e));
          // ENet has already reset this peer, so `send()` and `disconnect()` must not reach it
          // again. `m_connected` is cleared only after the reason above has read it.
          m_peer = nullptr;
          m_connected = false;
          break;
        }
        case ENET_EVENT_TYPE_NONE:
          break;
      }
      r = enet_host_check_events(m_host, &ev);
    }
  }
  if (m_events.empty()) return false;
  out = std::move(m_events.front());
  m_events.pop_front();
  return true;
}

void EnetTransport::send(std::uint8_t channel, std::span<const std::uint8_t> data) {
  // Data sent before the connection is up, or after it ended, is dropped silently.
  if (!m_peer || !m_connected) return;
  enet_uint32 flags = channel == proto::kChannelReliable ? ENET_PACKET_FLAG_RELIABLE : 0;
  ENetPacket* packet = enet_packet_create(data.data(), data.size(), flags);
  // ENet takes ownership of the packet only when the send succeeds.
  if (enet_peer_send(m_peer, channel, packet) != 0) enet_packet_destroy(packet);
  // Send at once rather than on the next poll: lower latency for one datagram more per frame at most.
  enet_host_flush(m_host);
}

void EnetTransport::disconnect() {
  if (m_peer) {
    // Immediate: the game may quit right after; the server sees the disconnect command.
    enet_peer_disconnect_now(m_peer, static_cast<enet_uint32>(DisconnectCause::ClientDisconnect));
    m_peer = nullptr;
  }
  m_connected = false;
  // Events not yet polled are dropped, and ENet raises none for an immediate disconnect, so
  // `poll()` never reports this one.
  m_events.clear();
}

std::string EnetTransport::address() const { return m_hostName + ":" + std::to_string(m_port); }

TransportFactory enetTransportFactory(const std::string& host, std::uint16_t port, EnetTransportSettings settings) {
  return [host, port, settings] { return std::make_unique<EnetTransport>(host, port, settings); };
}

AddressTransportFactory enetAddressTransportFactory(EnetTransportSettings settings) {
  return [settings](const std::string& address) -> std::unique_ptr<Transport> {
    const auto colon = address.rfind(':');
    // Needs a host, a colon and one to five digits: "host:7777" has its colon at 4 and size 9, so
    // 5 passes. Five digits at most also keep `port` from overflowing.
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size() || address.size() - colon > 6)
      return nullptr;
    int port = 0;
    for (char c : address.substr(colon + 1)) {
      if (c < '0' || c > '9') return nullptr;
      port = port * 10 + (c - '0');
    }
    // Catches what the length check lets through, such as 0 or 70000.
    if (port < 1 || port > 65535) return nullptr;
    return std::make_unique<EnetTransport>(address.substr(0, colon), static_cast<std::uint16_t>(port), settings);
  };
}

}  // namespace ka::net
