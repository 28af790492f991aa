#include "server/EnetHost.h"

#include <enet/enet.h>
#include <enet/time.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/core/Log.h"
#include "platform/net/EnetInit.h"
#include "platform/net/protocol/Messages.h"

namespace ka::server {

// The host trims ENet's peer walks by showing it fewer slots (`peerCount`, `peers`) and ends a full read
// through the intercept's event: how ENet 1.3 walks, looks peers up and reads. Another series needs
// those checked again.
static_assert(ENET_VERSION_MAJOR == 1 && ENET_VERSION_MINOR == 3,
              "EnetHost's walk trimming is checked against ENet 1.3");

namespace {
/// The host whose service is running on this thread: ENet's intercept callback carries no user data.
thread_local EnetHost* t_servicing = nullptr;

bool halfOpenState(ENetPeerState s) {
  return s == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || s == ENET_PEER_STATE_CONNECTION_PENDING ||
         s == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}
}  // namespace

EnetHost::EnetHost(EnetSettings settings) : m_settings(settings) { net::ensureEnetInitialised(); }

EnetHost::~EnetHost() {
  releaseShared();
  if (m_received) enet_packet_destroy(m_received);
  for (auto& e : m_events)
    if (e.packet) enet_packet_destroy(e.packet);
  if (m_host) {
    m_host->peerCount = m_slots.size();  // ENet resets every slot it has
    enet_host_destroy(m_host);
  }
}

void EnetHost::releaseShared() {
  if (m_shared && --m_shared->referenceCount == 0) enet_packet_destroy(m_shared);
  m_shared = nullptr;
}

Result<void> EnetHost::open(const std::string& address, std::uint16_t port, std::size_t maxPeers) {
  ENetAddress addr{};
  if (enet_address_set_host_ip(&addr, address.c_str()) != 0 && enet_address_set_host(&addr, address.c_str()) != 0) {
    return fail("cannot resolve bind address '" + address + "'");
  }
  addr.port = port;
  // ENet numbers peers in 12 bits.
  static_assert(ENET_PROTOCOL_MAXIMUM_PEER_ID < (1u << kPeerSlotBits));
  maxPeers = std::min<std::size_t>(maxPeers + m_settings.refusalSlots, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  m_host = enet_host_create(&addr, maxPeers, net::proto::kChannelCount, 0, 0);
  if (!m_host) return fail("cannot bind UDP " + address + ":" + std::to_string(port) + " (in use or not permitted)");
  m_host->mtu = static_cast<enet_uint32>(net::proto::kPathMtu);
  m_host->maximumWaitingData = m_settings.maximumWaitingData;
  m_host->maximumPacketSize = m_settings.maximumPacketSize;
  m_host->intercept = &EnetHost::intercept;
  m_slots.assign(m_host->peerCount, nullptr);
  m_slotConnects.assign(m_host->peerCount, 0);
  m_isDirty.assign(m_host->peerCount, false);
  // No peers yet: ENet's walks see none until a connect comes.
  m_host->peerCount = 0;
  ENetAddress bound{};
  enet_socket_get_address(m_host->socket, &bound);
  m_port = bound.port;
  struct stat st {};
  if (fstat(m_host->socket, &st) == 0) m_inode = static_cast<unsigned long>(st.st_ino);
  sizeBuffers();
  log::info("server: room for " + std::to_string(capacity()) + " peers on this ENet host (" +
            std::to_string(m_slots.size()) + " slots, " + std::to_string(ENET_PROTOCOL_MAXIMUM_PEER_ID) +
            " at most on one host)");
  return {};
}

void EnetHost::sizeBuffers() {
  auto size = [&](int option, std::size_t asked, const char* what, const char* sysctl) {
    int value = static_cast<int>(std::min<std::size_t>(asked, 1u << 30));
    setsockopt(m_host->socket, SOL_SOCKET, option, &value, sizeof value);
    int granted = 0;
    socklen_t len = sizeof granted;
    getsockopt(m_host->socket, SOL_SOCKET, option, &granted, &len);
    auto bytes = static_cast<std::size_t>(std::max(granted, 0));
    // Linux reports twice what it books for data; less than asked means the system's cap cut it.
    if (bytes < asked)
      log::warning(std::string("server: UDP ") + what + " buffer " + std::to_string(bytes) + " bytes, asked " +
                   std::to_string(asked) + ": the kernel caps it (raise " + sysctl + ")");
    else log::info(std::string("server: UDP ") + what + " buffer " + std::to_string(bytes) + " bytes");
    return bytes;
  };
  m_buffers.receiveBytes = size(SO_RCVBUF, m_settings.receiveBufferBytes, "receive", "net.core.rmem_max");
  m_buffers.sendBytes = size(SO_SNDBUF, m_settings.sendBufferBytes, "send", "net.core.wmem_max");
}

std::size_t EnetHost::capacity() const {
  if (!m_host) return 0;
  return m_slots.size() > m_settings.refusalSlots ? m_slots.size() - m_settings.refusalSlots : 0;
}

std::optional<std::uint64_t> udpDrops(std::string_view table, unsigned long inode) {
  // Columns: sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string f[13];
    int n = 0;
    while (n < 13 && fields >> f[n]) ++n;
    if (n < 13) continue;
    char* end = nullptr;
    if (std::strtoul(f[9].c_str(), &end, 10) != inode || *end) continue;
    std::uint64_t drops = std::strtoull(f[12].c_str(), &end, 10);
    if (*end) return std::nullopt;
    return drops;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> EnetHost::receiveDrops() const {
  if (!m_host || m_inode == 0) return std::nullopt;
  for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    if (auto drops = udpDrops(text.str(), m_inode)) return drops;
  }
  return std::nullopt;
}

ENetPeer* EnetHost::find(PeerId id) const {
  std::size_t slot = slotOf(id);
  if (id == 0 || slot >= m_slots.size()) return nullptr;
  ENetPeer* p = m_slots[slot];
  return p && static_cast<PeerId>(reinterpret_cast<std::uintptr_t>(p->data)) == id ? p : nullptr;
}

int EnetHost::intercept(ENetHost*, ENetEvent* event) {
  EnetHost* self = t_servicing;
  if (!self) return 0;
  // The last datagram ENet reads in this call: an event ends the call right after it, before the walk that
  // would follow. The next call reads on; the last one walks, and acknowledges every datagram read.
  if (++self->m_readThisCall == kReadsPerService && event) {
    event->type = ENET_EVENT_TYPE_RECEIVE;
    event->peer = nullptr;
    event->packet = nullptr;
    self->m_walkOwed = true;
  }
  // ENet looks the datagram's peer up right after this; a connect looks for a free slot among all.
  self->showPeers();
  if (self->m_host->receivedDataLength >= 2) {
    const enet_uint8* d = self->m_host->receivedData;
    auto header = static_cast<enet_uint16>((d[0] << 8) | d[1]);
    if ((header & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK)) ==
        ENET_PROTOCOL_MAXIMUM_PEER_ID) {
      self->m_host->peerCount = self->m_slots.size();
      self->m_recountInUse = true;
    }
  }
  return self->dropConnect() ? 1 : 0;
}

void EnetHost::hidePeers() {
  m_host->peerCount = 0;
  m_hidden = true;
}

void EnetHost::showPeers() {
  if (!m_hidden) return;
  m_host->peerCount = m_inUse;
  m_hidden = false;
}

void EnetHost::recountInUse() {
  std::size_t top = m_host->peerCount;
  while (top > 0 && m_host->peers[top - 1].state == ENET_PEER_STATE_DISCONNECTED) --top;
  m_inUse = top;
  m_host->peerCount = top;
  m_recountInUse = false;
}

std::size_t EnetHost::halfOpenFrom(std::uint32_t host) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    const ENetPeer& p = m_host->peers[i];
    if (halfOpenState(p.state) && p.address.host == host) ++n;
  }
  return n;
}

std::size_t EnetHost::halfOpen() const {
  if (!m_host) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < m_slots.size(); ++i) n += halfOpenState(m_host->peers[i].state) ? 1 : 0;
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

bool EnetHost::pump(bool readable) {
  ENetEvent ev;
  t_servicing = this;
  // ENet's bandwidth throttle walks the peers once a second before that first walk: it sees them, with a
  // margin for the clock ENet reads in between.
  constexpr enet_uint32 kThrottleMarginMs = 10;
  if (readable && ENET_TIME_DIFFERENCE(enet_time_get(), m_host->bandwidthThrottleEpoch) + kThrottleMarginMs <
                      ENET_HOST_BANDWIDTH_THROTTLE_INTERVAL)
    hidePeers();
  m_readThisCall = 0;
  int r = enet_host_service(m_host, &ev, 0);
  if (m_hidden) {
    // Nothing was read, so the walk after the reads saw no peers either: the plain service does both.
    showPeers();
    if (r == 0) r = enet_host_service(m_host, &ev, 0);
  }
  // A call that read less than its fill walked after its reads.
  if (m_readThisCall < kReadsPerService) m_walkOwed = false;
  // A connect or a timeout ends ENet's service before (or while) it reads the socket.
  bool cut = r > 0 && ev.type != ENET_EVENT_TYPE_RECEIVE;
  while (r > 0) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        auto slot = static_cast<std::size_t>(ev.peer - m_host->peers);
        std::uint32_t& connects = m_slotConnects[slot];
        connects = (connects + 1) & ((1u << (32 - kPeerSlotBits)) - 1);
        if (connects == 0) connects = 1;
        PeerId id = (connects << kPeerSlotBits) | static_cast<PeerId>(slot);
        ev.peer->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
        enet_peer_timeout(ev.peer, m_settings.timeoutLimit, m_settings.timeoutMinimumMs, m_settings.timeoutMaximumMs);
        enet_peer_throttle_configure(ev.peer, m_settings.throttleIntervalMs, m_settings.throttleAcceleration,
                                     m_settings.throttleDeceleration);
        m_slots[slot] = ev.peer;
        Pending e{HostEvent::Kind::Connect, id, 0, nullptr, {}};
        char ip[64] = "";
        if (enet_address_get_host_ip(&ev.peer->address, ip, sizeof ip) == 0) e.address = ip;
        m_events.push_back(std::move(e));
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        if (!ev.peer) break;  // the intercept's end of a full call
        auto id = static_cast<PeerId>(reinterpret_cast<std::uintptr_t>(ev.peer->data));
        if (id) m_events.push_back({HostEvent::Kind::Receive, id, ev.channelID, ev.packet, {}});
        else enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        auto id = static_cast<PeerId>(reinterpret_cast<std::uintptr_t>(ev.peer->data));
        // Peers the server disconnected itself were forgotten already: no event for them.
        if (find(id)) {
          m_slots[slotOf(id)] = nullptr;
          m_events.push_back({HostEvent::Kind::Disconnect, id, 0, nullptr, {}});
        }
        ev.peer->data = nullptr;
        m_recountInUse = true;
        break;
      }
      case ENET_EVENT_TYPE_NONE:
        break;
    }
    r = enet_host_check_events(m_host, &ev);
  }
  if (m_recountInUse) recountInUse();
  t_servicing = nullptr;
  bool full = m_host->totalReceivedPackets >= kReadsPerService;
  collectTraffic();
  return cut || full;
}

void EnetHost::collectTraffic() {
  m_traffic.bytesSent += m_host->totalSentData;
  m_traffic.bytesReceived += m_host->totalReceivedData;
  m_traffic.datagramsSent += m_host->totalSentPackets;
  m_traffic.datagramsReceived += m_host->totalReceivedPackets;
  m_host->totalSentData = m_host->totalReceivedData = 0;
  m_host->totalSentPackets = m_host->totalReceivedPackets = 0;
}

void EnetHost::service(std::uint32_t timeoutMs) {
  if (!m_host) return;
  using Clock = std::chrono::steady_clock;
  auto now = Clock::now();
  auto deadline = now + std::chrono::milliseconds(timeoutMs);
  auto earliest = m_lastPass + std::chrono::milliseconds(m_settings.passIntervalMs);
  if (earliest > deadline) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  if (earliest > now) {
    std::this_thread::sleep_until(earliest);
    now = Clock::now();
  }
  bool readable = true;  // not asked: the service finds out
  if (deadline > now) {
    pollfd fd{m_host->socket, POLLIN, 0};
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    readable = ::poll(&fd, 1, static_cast<int>(wait)) > 0 && (fd.revents & POLLIN);
  }
  m_lastPass = Clock::now();
  // Events given out already; the data of the last one stays valid in m_received.
  m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(m_nextEvent));
  m_nextEvent = 0;
  // Even without traffic: ENet's retransmissions, pings and timeouts run inside its service. A late pass
  // drains the socket (up to 64 x 256 datagrams) rather than leave a backlog that overflows the buffer.
  for (int i = 0; i < 64 && pump(i > 0 || readable); ++i) {
  }
  // The last call was full and ended before its walk: its datagrams' acknowledgements go out now.
  if (m_walkOwed) {
    enet_host_flush(m_host);
    m_walkOwed = false;
  }
  // A peer sees a few acknowledgements a second: refreshing the floor 20 times a second holds it.
  if (m_lastPass >= m_nextFloor) {
    m_nextFloor = m_lastPass + std::chrono::milliseconds(50);
    floorRoundTrips();
  }
}

void EnetHost::floorRoundTrips() {
  for (ENetPeer* peer : m_slots) {
    if (!peer) continue;
    peer->roundTripTimeVariance = std::max<enet_uint32>(peer->roundTripTimeVariance, m_settings.minRoundTripVarianceMs);
    // The client's own throttle settings may reach us after ours were set at connect: ours hold.
    peer->packetThrottleDeceleration = m_settings.throttleDeceleration;
  }
}

bool EnetHost::poll(HostEvent& out) {
  // No service here: each ENet service walks every peer, which dominates a busy server's time. The
  // owner's loop calls `service` once per pass and drains the queue with `poll`.
  if (m_received) enet_packet_destroy(m_received);
  m_received = nullptr;
  if (m_nextEvent == m_events.size()) return false;
  Pending& e = m_events[m_nextEvent++];
  out.kind = e.kind;
  out.peer = e.peer;
  out.channel = e.channel;
  out.address = std::move(e.address);
  // The packet's bytes as they are: no copy.
  m_received = e.packet;
  e.packet = nullptr;
  out.data = m_received ? std::span<const std::uint8_t>(m_received->data, m_received->dataLength)
                        : std::span<const std::uint8_t>();
  return true;
}

void EnetHost::send(PeerId peer, std::uint8_t channel, std::span<const std::uint8_t> data) {
  ENetPeer* to = find(peer);
  if (!to) return;
  enet_uint32 flags = channel == net::proto::kChannelReliable ? ENET_PACKET_FLAG_RELIABLE : 0;
  bool same = m_shared && m_shared->flags == flags && m_shared->dataLength == data.size() &&
              std::memcmp(m_shared->data, data.data(), data.size()) == 0;
  if (!same) {
    releaseShared();
    m_shared = enet_packet_create(data.data(), data.size(), flags);
    if (!m_shared) return;
    // Our reference: ENet frees a packet when the last peer that holds it has sent it.
    ++m_shared->referenceCount;
  }
  if (enet_peer_send(to, channel, m_shared) == 0) markDirty(slotOf(peer));
}

void EnetHost::markDirty(std::size_t slot) {
  if (m_isDirty[slot]) return;
  m_isDirty[slot] = true;
  m_dirty.push_back(static_cast<std::uint16_t>(slot));
}

void EnetHost::disconnect(PeerId peer, std::uint32_t cause) {
  ENetPeer* p = find(peer);
  if (!p) return;
  // Graceful: queued reliable packets (the last error, for example) go out first.
  enet_peer_disconnect_later(p, cause);
  markDirty(slotOf(peer));
  p->data = nullptr;
  m_slots[slotOf(peer)] = nullptr;
}

void EnetHost::flush() {
  if (!m_host) return;
  releaseShared();
  // Only the peers sent to have anything queued: ENet's service sent the rest (acknowledgements, pings,
  // resends) after its reads. ENet's flush walks every slot, so each of these is flushed as a table of
  // one, unless so many are that one walk costs less.
  if (m_dirty.size() * 4 >= m_host->peerCount) {
    enet_host_flush(m_host);
  } else {
    ENetPeer* peers = m_host->peers;
    std::size_t count = m_host->peerCount;
    m_host->peerCount = 1;
    for (std::uint16_t slot : m_dirty) {
      m_host->peers = peers + slot;
      enet_host_flush(m_host);
    }
    m_host->peers = peers;
    m_host->peerCount = count;
  }
  for (std::uint16_t slot : m_dirty) m_isDirty[slot] = false;
  m_dirty.clear();
  collectTraffic();
}

}  // namespace ka::server
