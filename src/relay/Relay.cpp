/*
 * Passes UDP datagrams between clients and one server through a queue ordered by due time, which
 * is where delay and reordering take effect. Each `step` sends what is due, polls the sockets,
 * gives each arrival to `take` to be dropped or queued, and then sends again. A session ties a
 * client's address to its own server-side socket, and queued datagrams refer to it by key. `open`
 * has to succeed before the first `step`.
 */
#include "relay/Relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ka::relay {

namespace {

std::uint64_t key(const sockaddr_in& a) {
  return (static_cast<std::uint64_t>(ntohl(a.sin_addr.s_addr)) << 16) | ntohs(a.sin_port);
}

// The read loops in `step` end only when a receive returns -1, so a blocking socket would hang
// them once drained.
int nonBlockingSocket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  return fd;
}

}  // namespace

// `m_settings` is declared before `m_random`, so the seed is read from settings already moved in.
Relay::Relay(Settings settings) : m_settings(std::move(settings)), m_random(m_settings.seed) {}

Relay::~Relay() {
  for (auto& [k, s] : m_sessions) ::close(s.fd);
  if (m_listen >= 0) ::close(m_listen);
}

Result<void> Relay::open() {
  m_server.sin_family = AF_INET;
  m_server.sin_port = htons(m_settings.serverPort);
  if (::inet_pton(AF_INET, m_settings.serverHost.c_str(), &m_server.sin_addr) != 1)
    return fail("relay: server address '" + m_settings.serverHost + "' is not an IPv4 address");
  m_listen = nonBlockingSocket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(m_settings.listenPort);
  socklen_t len = sizeof addr;
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail("relay: cannot bind 127.0.0.1:" + std::to_string(m_settings.listenPort) + ": " + std::strerror(errno));
  // `getsockname` has overwritten `addr`, so a requested port 0 has become the port the system
  // picked.
  m_port = ntohs(addr.sin_port);
  return {};
}

// A new call replaces the earlier deadline, so a shorter one can end a cut sooner.
void Relay::cutFor(double seconds) {
  m_cutUntil = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Relay::Session* Relay::sessionFor(const sockaddr_in& from) {
  auto it = m_sessions.find(key(from));
  if (it != m_sessions.end()) return &it->second;
  // A new client gets its own socket toward the server, so the server sees one address per client.
  int fd = nonBlockingSocket();
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Stored only once the socket is connected: a failed attempt leaves no entry, and the client's
  // next datagram tries again.
  Session& s = m_sessions[key(from)];
  s.client = from;
  s.fd = fd;
  return &s;
}

void Relay::take(bool up, std::uint64_t session, const std::uint8_t* data, std::size_t size) {
  const Impairment& imp = up ? m_settings.up : m_settings.down;
  DirectionCounts& counts = up ? m_upCounts : m_downCounts;
  ++counts.received;
  if (cutOff()) {
    ++counts.cut;
    return;
  }
  if (uniform() < imp.loss) {
    ++counts.lost;
    return;
  }
  int copies = 1;
  if (uniform() < imp.duplicate) {
    ++copies;
    ++counts.duplicated;
  }
  const auto now = Clock::now();
  for (int i = 0; i < copies; ++i) {
    // The draw is stretched from 0..1 to -1..1: with delay 50, jitter 10 and a draw of 0.25, this
    // gives 50 - 0.5 * 10 = 45 ms. Each copy draws its own.
    double ms = imp.delayMs + (uniform() * 2.0 - 1.0) * imp.jitterMs;
    if (uniform() < imp.reorder) {
      ms += imp.reorderMs;
      ++counts.reordered;
    }
    ms = std::max(0.0, ms);
    Pending p;
    p.due = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
    // Breaks ties between equal due times, so those datagrams leave in the order they were queued.
    p.order = m_order++;
    p.up = up;
    p.session = session;
    p.data.assign(data, data + size);
    m_queue.push(std::move(p));
  }
}

void Relay::deliverDue() {
  const auto now = Clock::now();
  while (!m_queue.empty() && m_queue.top().due <= now) {
    const Pending& p = m_queue.top();
    auto it = m_sessions.find(p.session);
    // A datagram in flight when the cut began is lost with the link.
    if (it != m_sessions.end() && !cutOff()) {
      if (p.up) {
        ::send(it->second.fd, p.data.data(), p.data.size(), 0);
      } else {
        ::sendto(m_listen, p.data.data(), p.data.size(), 0, reinterpret_cast<const sockaddr*>(&it->second.client),
                 sizeof it->second.client);
      }
      ++(p.up ? m_upCounts : m_downCounts).sent;
    } else {
      ++(p.up ? m_upCounts : m_downCounts).cut;
    }
    // `p` refers into the queue, so the pop must come after its last use.
    m_queue.pop();
  }
}

void Relay::step(int timeoutMs) {
  deliverDue();
  if (!m_queue.empty()) {
    auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(m_queue.top().due - Clock::now()).count();
    // The wait ends when the next datagram falls due: 3 ms away with a timeout of 20 polls for 3,
    // and one already overdue polls for 0.
    timeoutMs = static_cast<int>(std::clamp<long long>(untilDue, 0, timeoutMs));
  }
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> keys;
  fds.push_back({m_listen, POLLIN, 0});
  // A placeholder for the listening socket that keeps `keys[i]` in line with `fds[i]`.
  keys.push_back(0);
  for (auto& [k, s] : m_sessions) {
    fds.push_back({s.fd, POLLIN, 0});
    keys.push_back(k);
  }
  if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
    std::uint8_t buffer[65536];
    if (fds[0].revents & POLLIN) {
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(m_listen, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        if (sessionFor(from)) take(true, key(from), buffer, static_cast<std::size_t>(n));
      }
    }
    // `fds` was filled before the listening socket was read, so a session created above is first
    // polled in the next step.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      for (;;) {
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n < 0) break;
        take(false, keys[i], buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Datagrams taken in just now with no delay leave in this same step.
  deliverDue();
}

}  // namespace ka::relay
