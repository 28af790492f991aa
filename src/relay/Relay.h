// A UDP relay that stands for a real network between game clients and the room server: each datagram is
// delayed, jittered, lost, duplicated or held back per direction, from a seeded generator, and the whole
// relay can be cut off for a while (every datagram either way dropped). Loopback has none of this, and
// the test machines have no netem. One thread: the one that calls `step`.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "platform/core/Result.h"

namespace ka::relay {

/// What one direction of the relay does to each datagram. Probabilities are 0..1.
struct Impairment {
  double delayMs = 0;
  double jitterMs = 0;  ///< uniform in [-jitter, +jitter] around the delay, never below zero
  double loss = 0;
  double duplicate = 0;  ///< a second copy, with its own delay
  double reorder = 0;    ///< held back `reorderMs` more, so later datagrams overtake it
  double reorderMs = 40;
};

struct Settings {
  std::uint16_t listenPort = 0;  ///< on 127.0.0.1; 0 picks a free port
  std::string serverHost = "127.0.0.1";
  std::uint16_t serverPort = 0;
  Impairment up;    ///< client to server
  Impairment down;  ///< server to client
  std::uint64_t seed = 1;
};

/// Datagrams of one direction since start.
struct DirectionCounts {
  std::uint64_t received = 0;
  std::uint64_t sent = 0;  ///< duplicates included
  std::uint64_t lost = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t reordered = 0;
  std::uint64_t cut = 0;  ///< dropped during a cut-off
};

class Relay {
public:
  explicit Relay(Settings settings);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  /// Binds the listening socket; the error names the address.
  Result<void> open();
  std::uint16_t port() const { return m_port; }
  /// Waits up to `timeoutMs` for datagrams, takes them in and sends those that are due.
  void step(int timeoutMs);
  /// Drops every datagram, both ways, for `seconds` from now.
  void cutFor(double seconds);
  bool cutOff() const { return Clock::now() < m_cutUntil; }
  const DirectionCounts& up() const { return m_upCounts; }
  const DirectionCounts& down() const { return m_downCounts; }
  std::size_t sessions() const { return m_sessions.size(); }

private:
  using Clock = std::chrono::steady_clock;

  struct Session {
    sockaddr_in client{};
    int fd = -1;  ///< connected to the server; its replies belong to this client
  };
  struct Pending {
    Clock::time_point due;
    std::uint64_t order = 0;
    bool up = true;
    std::uint64_t session = 0;
    std::vector<std::uint8_t> data;
    bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
  };

  Session* sessionFor(const sockaddr_in& from);
  void take(bool up, std::uint64_t session, const std::uint8_t* data, std::size_t size);
  void deliverDue();
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random); }

  Settings m_settings;
  int m_listen = -1;
  std::uint16_t m_port = 0;
  sockaddr_in m_server{};
  std::map<std::uint64_t, Session> m_sessions;  ///< by client address and port
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> m_queue;
  std::uint64_t m_order = 0;
  std::mt19937_64 m_random;
  Clock::time_point m_cutUntil{};
  DirectionCounts m_upCounts;
  DirectionCounts m_downCounts;
};

}  // namespace ka::relay
