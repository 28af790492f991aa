// Server load driver: N simulated ENet clients in rooms of 12 on loopback, each sending state at 20 Hz
// and one remote call a second, against the room server on its own pinned thread. The clients are spread
// over several driver threads (each client has its own ENet host, as a phone would), so the figures are
// the server's and not the driver's. Prints ratios and rates, never pass/fail.
// Motion (--motion): "legs" (default) runs each avatar straight at a steady speed and turns it once a
// second, so rotation, velocity and the speed parameter change on one update in twenty, as a player
// running between obstacles would; "churn" turns it continuously and varies the speed, so every part of
// every entry changes: the worst case of the state encoding.
// Several servers (--servers N): N knockabout-server processes in one room directory on a local
// redis-server, each pinned to a core of its own; the rooms are spread over them and the figures are given
// in total and per server.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "Histogram.h"
#include "app/CommandLine.h"
#include "platform/core/Log.h"
#include "platform/net/Client.h"
#include "platform/net/EnetTransport.h"
#include "relay/Relay.h"
#include "server/EnetHost.h"
#include "server/Server.h"
#include "support/RedisProcess.h"

namespace {

using namespace ka;
using bench::Histogram;

constexpr int kRoomSize = 12;
constexpr double kStateInterval = 0.05;  // 20 Hz
constexpr double kCallInterval = 1.0;
constexpr double kLegSeconds = 1.0;
/// A connect with no Welcome by then is dropped and retried; a create or join with no answer is asked again.
constexpr double kConnectTimeout = 2.0;
constexpr double kJoinTimeout = 3.0;
/// Clients are admitted in waves of `--wave` clients this far apart.
constexpr double kWaveInterval = 0.5;
/// IPv4 (20) + UDP (8) header bytes per datagram, added to ENet's own count for the wire figure.
constexpr double kIpUdpHeader = 28;

double wall() {
  static auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// CPU seconds (user + system) of the calling thread.
double threadCpu() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

/// Seconds the calling thread has waited to run (Linux's schedstat; 0 where it is not reported): on a
/// shared machine the server's core is not always its own.
double threadRunDelay() {
  std::ifstream in("/proc/thread-self/schedstat");
  double ran = 0, waited = 0;
  if (!(in >> ran >> waited)) return 0;
  return waited * 1e-9;
}

/// CPUs this process may run on, in order.
std::vector<int> allowedCpus() {
  std::vector<int> out;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

void pinTo(std::thread& t, const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  pthread_setaffinity_np(t.native_handle(), sizeof(set), &set);
}

/// CPU seconds (user + system) a child process has used so far.
double processCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; fields >> f && i <= 15; ++i)
    if (i >= 14) ticks += std::atof(f.c_str());  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void pinProcess(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(pid, sizeof(set), &set);
}

/// A client of the measurements after the run, connecting to `port`; it follows redirects.
std::unique_ptr<net::Client> probeClient(std::uint16_t port, const std::string& name,
                                         net::ClientListener* listener = nullptr) {
  net::ClientSettings cs;
  cs.nickname = name;
  auto c = std::make_unique<net::Client>(cs, net::enetTransportFactory("127.0.0.1", port), wall);
  c->setRedirectTransports(net::enetAddressTransportFactory());
  if (listener) c->addListener(listener);
  c->connect();
  return c;
}

/// Services `clients` until `done` holds or 15 s pass; whether it holds.
template <class Done>
bool serviceUntil(const std::vector<net::Client*>& clients, Done done) {
  double end = wall() + 15;
  while (wall() < end && !done()) {
    for (auto* c : clients) c->service();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return done();
}

/// Seconds from a join by name to the room, for `probes` clients of server `from` joining a room of server 0
/// (another server: the join is redirected). Each connects first; the connect is not counted.
std::vector<double> joinTimes(std::uint16_t roomServer, std::uint16_t from, int probes) {
  auto host = probeClient(roomServer, "probe-host");
  std::vector<double> out;
  if (!serviceUntil({host.get()}, [&] { return host->isConnected(); })) return out;
  host->createRoom("probe-" + std::to_string(from), {});
  if (!serviceUntil({host.get()}, [&] { return host->inRoom(); })) return out;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other servers hear of the room
  for (int i = 0; i < probes; ++i) {
    auto c = probeClient(from, "probe");
    if (!serviceUntil({host.get(), c.get()}, [&] { return c->isConnected(); })) break;
    double t0 = wall();
    c->joinRoom("probe-" + std::to_string(from));
    if (!serviceUntil({host.get(), c.get()}, [&] { return c->inRoom(); })) break;
    out.push_back(wall() - t0);
    c->disconnect();
  }
  std::sort(out.begin(), out.end());
  return out;
}

/// A client in the lobby of one server: the change reports it gets, and when a room it waits for appears.
struct LobbyWatch : net::ClientListener {
  std::unique_ptr<net::Client> client;
  bool counting = false;
  std::uint64_t reports = 0;
  std::uint64_t entries = 0;
  std::string awaited;
  double seenAt = -1;
  void onRoomListUpdate(const std::vector<net::RoomInfo>& rooms) override {
    if (counting) {
      ++reports;
      entries += rooms.size();
    }
    for (const auto& r : rooms)
      if (!r.removedFromList && r.name == awaited && seenAt < 0) seenAt = wall();
  }
};

/// Operations a phase client starts per second at most: a join or create and a leave each time stay under
/// the server's limit of messages per peer (100/s sustained).
constexpr double kCyclePeriod = 0.025;

/// A client of the directory phase, going round one operation and a leave: a create of a room of its own
/// name (no targets) or a join by name of each target in turn.
struct Cycler : net::ClientListener {
  std::unique_ptr<net::Client> client;
  std::string name;
  std::vector<std::string> targets;
  LobbyWatch* watch = nullptr;  ///< holds each room until this lobby lists it (1 s at most)
  bool asked = false;
  bool failed = false;
  double askedAt = 0;
  double nextAsk = 0;
  double inRoomAt = -1;
  int round = 0;
  int completed = 0;  ///< rooms reached while the phase was still asking
  int failures = 0;
  std::vector<double> times;  ///< seconds from the request to the room
  std::vector<double> seen;   ///< with a watch: seconds from the request to the room in its lobby
  int unseen = 0;

  void onCreateRoomFailed(net::ErrorCode, const std::string&) override { failed = true; }
  void onJoinRoomFailed(net::ErrorCode, const std::string&) override { failed = true; }

  bool ask(double now) {
    failed = false;
    askedAt = now;
    nextAsk = now + kCyclePeriod;
    inRoomAt = -1;
    if (!targets.empty()) return client->joinRoom(targets[static_cast<std::size_t>(round) % targets.size()]);
    std::string room = name + "-" + std::to_string(round);
    if (watch) {
      watch->awaited = room;
      watch->seenAt = -1;
    }
    return client->createRoom(room, {});
  }

  /// One step; `asking` false once the phase's window has closed (those on their way finish).
  void step(double now, bool asking) {
    if (asked && client->inRoom()) {
      if (inRoomAt < 0) {
        inRoomAt = now;
        times.push_back(now - askedAt);
        if (asking) ++completed;
      }
      bool leave = true;
      if (watch) {
        if (watch->seenAt >= 0) seen.push_back(watch->seenAt - askedAt);
        else if (now - inRoomAt > 1) ++unseen;
        else leave = false;
      }
      if (leave) {
        client->leaveRoom();
        asked = false;
        ++round;
      }
    } else if (asked && (failed || now - askedAt > kJoinTimeout)) {
      ++failures;
      asked = false;
    }
    if (asking && !asked && now >= nextAsk && client->state() == net::Client::State::Connected) asked = ask(now);
    client->service();
  }
};

/// Operations completed per second by several clients at once, and the seconds each took.
struct Throughput {
  double perSecond = 0;
  int failures = 0;
  std::vector<double> times;  ///< sorted
  std::vector<double> cpu;    ///< CPU s per wall s of each watched process over the window
};

constexpr int kPhaseClients = 800;
constexpr int kPhaseThreads = 8;
constexpr int kJoinersPerRoom = 10;  ///< rooms hold 12
constexpr double kPhaseSeconds = 3;

/// Runs the cyclers for kPhaseSeconds on kPhaseThreads threads, then lets those on their way finish (or
/// give up) and leave. The first thread also services `others` and takes the first cycler (the one that
/// reads `watch`), and `watch` counts reports only during the window. The throughput is that of `counted`.
Throughput cycle(const std::vector<Cycler*>& cyclers, const std::vector<Cycler*>& counted,
                 const std::vector<net::Client*>& others, LobbyWatch* watch, const std::vector<int>& cpus,
                 const std::vector<pid_t>& watched) {
  Throughput out;
  for (pid_t p : watched) out.cpu.push_back(processCpu(p));
  if (watch) watch->counting = true;
  const double end = wall() + kPhaseSeconds;
  std::vector<std::thread> threads;
  for (int t = 0; t < kPhaseThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Cycler*> mine;
      for (std::size_t i = static_cast<std::size_t>(t); i < cyclers.size(); i += kPhaseThreads)
        mine.push_back(cyclers[i]);
      auto pass = [&](double now, bool asking) {
        bool busy = false;
        for (auto* c : mine) {
          c->step(now, asking);
          busy = busy || c->asked;
        }
        if (t == 0)
          for (auto* o : others) o->service();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return busy;
      };
      for (double now = wall(); now < end; now = wall()) pass(now, true);
      if (t == 0 && watch) watch->counting = false;
      for (double now = wall(); now < end + kJoinTimeout + 1.5; now = wall())
        if (!pass(now, false)) break;
    });
    pinTo(threads.back(), cpus);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(end - wall()));
  for (std::size_t i = 0; i < watched.size(); ++i) out.cpu[i] = (processCpu(watched[i]) - out.cpu[i]) / kPhaseSeconds;
  for (auto& th : threads) th.join();
  int completed = 0;
  for (auto* c : counted) {
    out.times.insert(out.times.end(), c->times.begin(), c->times.end());
    out.failures += c->failures;
    completed += c->completed;
  }
  std::sort(out.times.begin(), out.times.end());
  out.perSecond = completed / kPhaseSeconds;
  return out;
}

/// The directory's own operations on the idle cluster, servers A and B.
struct DirectoryFigures {
  bool ok = false;
  Throughput creates;
  std::vector<double> seenIdle;  ///< seconds from a create on A to the room in B's lobby, one create at a time
  std::vector<double> seen;      ///< the same during the creates of the others, sorted
  int unseen = 0;
  double reportsPerSecond = 0;
  double changesPerSecond = 0;
  Throughput sameServer;
  Throughput redirected;
};

/// `watched`: the processes whose CPU each phase reports (the two servers and Redis).
DirectoryFigures directoryOps(std::uint16_t a, std::uint16_t b, const std::vector<int>& cpus,
                              const std::vector<pid_t>& watched) {
  DirectoryFigures f;
  std::vector<std::unique_ptr<Cycler>> owned;
  auto make = [&](std::uint16_t port, const std::string& name) {
    auto c = std::make_unique<Cycler>();
    c->name = name;
    c->client = probeClient(port, name, c.get());
    owned.push_back(std::move(c));
    return owned.back().get();
  };
  auto clientsOf = [](const std::vector<Cycler*>& cs) {
    std::vector<net::Client*> out;
    for (auto* c : cs) out.push_back(c->client.get());
    return out;
  };
  auto connected = [](const std::vector<net::Client*>& cs) {
    return serviceUntil(cs,
                        [&] { return std::all_of(cs.begin(), cs.end(), [](auto* c) { return c->isConnected(); }); });
  };
  auto leaveAll = [](const std::vector<net::Client*>& cs) {
    for (auto* c : cs) c->disconnect();
    double gone = wall() + 0.2;
    serviceUntil(cs, [&] { return wall() > gone; });
  };
  // The rooms the joins go to, each with a host that keeps it, kJoinersPerRoom joiners a room.
  LobbyWatch watch;
  watch.client = probeClient(b, "lobby-watch", &watch);
  std::vector<Cycler*> hosts;
  std::vector<std::string> roomsA, roomsB;
  for (int r = 0; r < kPhaseClients / kJoinersPerRoom; ++r) {
    roomsA.push_back("ops-a-" + std::to_string(r));
    roomsB.push_back("ops-b-" + std::to_string(r));
    hosts.push_back(make(a, roomsA.back()));
    hosts.push_back(make(b, roomsB.back()));
  }
  std::vector<net::Client*> fixed = clientsOf(hosts);
  fixed.push_back(watch.client.get());
  if (!connected(fixed)) return f;
  watch.client->joinLobby();
  for (auto* h : hosts) h->client->createRoom(h->name, {});
  if (!serviceUntil(fixed, [&] {
        return watch.client->inLobby() &&
               std::all_of(hosts.begin(), hosts.end(), [](auto* h) { return h->client->inRoom(); });
      }))
    return f;
  double settled = wall() + 0.2;  // each server hears of the other's rooms
  serviceUntil(fixed, [&] { return wall() > settled; });

  // Creates on A under the eye of a lobby on B; the first creator makes one room at a time and holds it
  // until B's lobby lists it, for the delay.
  std::vector<Cycler*> churn{make(a, "timed")};
  churn.front()->watch = &watch;
  for (int i = 0; i < kPhaseClients; ++i) churn.push_back(make(a, "churn" + std::to_string(i)));
  if (!connected(clientsOf(churn))) return f;
  cycle({churn.front()}, {}, fixed, nullptr, cpus, {});
  f.seenIdle = std::exchange(churn.front()->seen, {});
  std::sort(f.seenIdle.begin(), f.seenIdle.end());
  churn.front()->unseen = 0;
  f.creates = cycle(churn, {churn.begin() + 1, churn.end()}, fixed, &watch, cpus, watched);
  f.seen = churn.front()->seen;
  std::sort(f.seen.begin(), f.seen.end());
  f.unseen = churn.front()->unseen;
  f.reportsPerSecond = static_cast<double>(watch.reports) / kPhaseSeconds;
  f.changesPerSecond = static_cast<double>(watch.entries) / kPhaseSeconds;
  leaveAll(clientsOf(churn));

  std::vector<Cycler*> near;
  for (int i = 0; i < kPhaseClients; ++i) {
    near.push_back(make(a, "near" + std::to_string(i)));
    near.back()->targets = {roomsA[static_cast<std::size_t>(i / kJoinersPerRoom)]};
  }
  if (!connected(clientsOf(near))) return f;
  f.sameServer = cycle(near, near, fixed, nullptr, cpus, watched);
  leaveAll(clientsOf(near));

  // From B, every join goes to a room of the other server: one of A's, then one of B's, and so on.
  std::vector<Cycler*> far;
  for (int i = 0; i < kPhaseClients; ++i) {
    far.push_back(make(b, "far" + std::to_string(i)));
    auto r = static_cast<std::size_t>(i / kJoinersPerRoom);
    far.back()->targets = {roomsA[r], roomsB[r]};
  }
  if (!connected(clientsOf(far))) return f;
  f.redirected = cycle(far, far, fixed, nullptr, cpus, watched);
  leaveAll(clientsOf(far));
  leaveAll(fixed);
  f.ok = true;
  return f;
}

/// Resident memory of this process (server and drivers) in bytes, from /proc.
double residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
}

/// Shared between the main thread, the server thread and the driver threads.
struct Control {
  std::atomic<int> ready{0};  ///< driver threads whose clients are all in their rooms (or gave up)
  std::atomic<bool> measure{false};
  std::atomic<bool> stop{false};
};

/// The server thread's figures over the measured window (written by it, read after join).
struct ServerWindow {
  double cpu = 0;
  double wall = 0;
  server::Stats stats;
  server::EnetTraffic traffic;
  Histogram service;  ///< per pass: EnetHost::service, the wait for traffic included
  Histogram work;     ///< per pass: Server::update
  double slowest = 0;
  double runDelay = 0;  ///< seconds the thread waited for its core
  std::uint64_t slowestIn = 0, slowestOut = 0;
};

/// The avatar's state at `now`, as the game's NetworkView would submit it.
net::StateSnapshot avatarState(std::uint32_t view, double now, double phase, bool churn) {
  double t = now + phase;
  double heading = churn ? t * 2.0 : std::floor(t / kLegSeconds) * 2.4;
  float speed = churn ? static_cast<float>(4.0 + std::sin(t * 3.0)) : 4.0f;
  net::StateSnapshot st;
  st.viewId = view;
  st.velocity = Vec3(std::cos(heading), 0, std::sin(heading)) * speed;
  st.position = Vec3(std::fmod(t, 50.0), 1, 2) + st.velocity * static_cast<float>(std::fmod(t, kLegSeconds));
  st.rotation = glm::angleAxis(static_cast<float>(heading), Vec3(0, 1, 0));
  st.anim = {{0, speed}, {1, 1}};
  return st;
}

/// Per receiver and sender view: state updates heard in the window and when the last one came.
struct ViewHeard {
  std::uint32_t view = 0;
  std::uint32_t count = 0;
  double last = -1;
};

struct Driver;

/// One simulated client: its connection, where it is in being admitted, and what it heard.
struct Sim : net::ClientListener {
  enum class Phase { Waiting, Connecting, Connected, Joining, InRoom };
  Driver* driver = nullptr;
  std::unique_ptr<net::Client> client;
  int room = 0;
  bool creator = false;  ///< the first of each dozen creates its room; the others join it by name
  Phase phase = Phase::Waiting;
  double startAt = 0;   ///< when the next connect attempt starts
  double deadline = 0;  ///< when the current attempt (connect or join) is given up
  int connectTries = 0;
  std::uint32_t view = 0;
  double nextState = 0;
  double nextCall = 0;
  double phaseOffset = 0;  ///< offsets this avatar's turns from the others'
  std::vector<ViewHeard> heard;

  void onRpc(const net::RpcEvent& e) override;
  void onState(const net::StateSnapshot& s) override;
};

/// One driver thread's clients (whole rooms) and what they measured. Touched only by its thread until
/// joined.
struct Driver {
  Control* control = nullptr;
  std::uint16_t port = 0;
  int server = 0;  ///< which server of the cluster its rooms are on
  std::vector<int> roomIds;
  int clients = 0;  ///< total in the run, to size the last room
  bool churn = false;
  double admitStart = 0;
  double admitSeconds = 30;
  int waveSize = 400;
  std::vector<std::unique_ptr<Sim>> sims;
  Histogram latencies;
  Histogram gaps;
  Histogram passes;  ///< one pass over its clients in the window: how late a receiver can be on its own
  int inRoom = 0;
  int lost = 0;  ///< admitted clients no longer in their room at the window's end (a timeout, a kick)
  int connectRetries = 0;
  int joinRetries = 0;
  double admittedAt = 0;  ///< when the last of its clients got into its room
  double windowStart = 0;
  double windowEnd = 0;
  double loopSeconds = 0;
  std::uint64_t loops = 0;

  bool measuring() const { return control->measure.load(std::memory_order_relaxed); }

  void retryConnect(Sim& s, double now) {
    s.client->disconnect();
    s.phase = Sim::Phase::Waiting;
    ++s.connectTries;
    ++connectRetries;
    // Exponential backoff with jitter, as a real client's reconnect does, so retries do not come in a herd.
    double backoff = std::min(4.0, 0.25 * std::pow(2.0, s.connectTries - 1));
    double jitter = 0.5 + static_cast<double>((s.room * 7919 + s.connectTries * 104729) % 1000) / 1000.0;
    s.startAt = now + backoff * jitter;
  }

  /// Moves every client one step towards its room; true when all are in.
  bool admitStep(double now) {
    bool all = true;
    for (std::size_t i = 0; i < sims.size(); ++i) {
      Sim& s = *sims[i];
      switch (s.phase) {
        case Sim::Phase::Waiting:
          if (now >= s.startAt && s.client->connect()) {
            s.phase = Sim::Phase::Connecting;
            s.deadline = now + kConnectTimeout;
          }
          break;
        case Sim::Phase::Connecting:
          if (s.client->isConnected()) s.phase = Sim::Phase::Connected;
          else if (s.client->state() == net::Client::State::Disconnected || now > s.deadline) retryConnect(s, now);
          break;
        case Sim::Phase::Connected: {
          if (!s.client->isConnected()) {
            retryConnect(s, now);
            break;
          }
          std::string name = "load-" + std::to_string(s.room);
          bool asked = false;
          if (s.creator) {
            net::RoomOptions o;
            o.maxPlayers = kRoomSize;
            asked = s.client->createRoom(name, o);
          } else if (roomOpen(i)) {
            asked = s.client->joinRoom(name);
          }
          if (asked) {
            s.phase = Sim::Phase::Joining;
            s.deadline = now + kJoinTimeout;
          }
          break;
        }
        case Sim::Phase::Joining:
          if (s.client->inRoom()) {
            s.phase = Sim::Phase::InRoom;
            auto ids = s.client->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds;
            s.view = ids.empty() ? 0 : ids[0];
            ++inRoom;
            admittedAt = now;
          } else if (!s.client->isConnected()) {
            retryConnect(s, now);
          } else if (now > s.deadline) {
            // A create or join that went unanswered or failed (the room is not there yet): ask again.
            ++joinRetries;
            s.phase = Sim::Phase::Connected;
          }
          break;
        case Sim::Phase::InRoom:
          if (!s.client->inRoom()) {
            --inRoom;
            s.view = 0;
            s.phase = s.client->isConnected() ? Sim::Phase::Connected : Sim::Phase::Waiting;
            if (s.phase == Sim::Phase::Waiting) retryConnect(s, now);
          }
          break;
      }
      if (s.phase != Sim::Phase::InRoom) all = false;
      s.client->service();
    }
    return all;
  }

  /// Whether the room of sims[i] has been created (its creator is in it).
  bool roomOpen(std::size_t i) const {
    std::size_t k = i;
    while (!sims[k]->creator) --k;
    return sims[k]->phase == Sim::Phase::InRoom;
  }

  void run() {
    for (int r : roomIds) {
      int first = r * kRoomSize;
      int last = std::min(clients, first + kRoomSize);
      for (int i = first; i < last; ++i) {
        net::ClientSettings cs;
        cs.nickname = "bot" + std::to_string(i);
        auto s = std::make_unique<Sim>();
        s->driver = this;
        s->room = r;
        s->creator = i == first;
        // Waves across the whole run: client i starts with wave i / waveSize, one wave every kWaveInterval.
        s->startAt = admitStart + kWaveInterval * static_cast<double>(i / waveSize);
        net::EnetTransportSettings ts;
        ts.connectTimeoutMs = static_cast<std::uint32_t>(kConnectTimeout * 1000);
        s->client = std::make_unique<net::Client>(cs, net::enetTransportFactory("127.0.0.1", port, ts), wall);
        s->client->addListener(s.get());
        sims.push_back(std::move(s));
      }
    }
    double admitEnd = admitStart + admitSeconds;
    while (!control->stop && wall() < admitEnd) {
      if (admitStep(wall())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Those still outside their room are not part of the run.
    for (auto& s : sims)
      if (s->phase != Sim::Phase::InRoom) s->client->disconnect();
    control->ready.fetch_add(1);
    // Keep the sessions alive until the window opens; spread the calls over the second.
    while (!measuring() && !control->stop) {
      for (auto& s : sims) s->client->service();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double t0 = wall();
    windowStart = t0;
    for (std::size_t i = 0; i < sims.size(); ++i) {
      Sim& s = *sims[i];
      s.nextState = t0 + kStateInterval * static_cast<double>(i % 10) / 10.0;
      s.nextCall = t0 + static_cast<double>((i * 7919) % 1000) / 1000.0;
      s.phaseOffset = static_cast<double>((i * 104729) % 1000) / 1000.0;
    }
    while (!control->stop.load(std::memory_order_relaxed)) {
      double now = wall();
      for (auto& sp : sims) {
        Sim& s = *sp;
        if (s.phase != Sim::Phase::InRoom) continue;
        if (s.view && now >= s.nextState) {
          s.client->submitState(avatarState(s.view, now, s.phaseOffset, churn));
          s.nextState = std::max(s.nextState + kStateInterval, now - kStateInterval);
        }
        if (s.view && now >= s.nextCall) {
          s.client->rpc(s.view, "Ping", {Value(static_cast<std::int32_t>(wall() * 1e6))}, net::RpcTarget::Others);
          s.nextCall += kCallInterval;
        }
        s.client->service();
      }
      loopSeconds += wall() - now;
      passes.add(wall() - now);
      ++loops;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    windowEnd = wall();
    for (auto& s : sims)
      if (s->phase == Sim::Phase::InRoom && !s->client->inRoom()) ++lost;
    for (auto& s : sims) s->client->disconnect();
  }
};

void Sim::onRpc(const net::RpcEvent& e) {
  if (!driver->measuring() || e.method != "Ping" || e.args.size() != 1) return;
  // The sender's timestamp is microseconds of the shared steady clock, which every thread reads.
  driver->latencies.add(wall() - static_cast<double>(asInt(e.args[0])) * 1e-6);
}

void Sim::onState(const net::StateSnapshot& st) {
  if (!driver->measuring()) return;
  double now = wall();
  auto it = std::find_if(heard.begin(), heard.end(), [&](const ViewHeard& h) { return h.view == st.viewId; });
  if (it == heard.end()) it = heard.insert(heard.end(), ViewHeard{st.viewId});
  ++it->count;
  if (it->last >= 0) driver->gaps.add(now - it->last);
  it->last = now;
}

}  // namespace
int main(int argc, char** argv) {
  int clients = 2000;
  double seconds = 20;
  int threads = 0;  // one per CPU the servers leave
  std::string motion = "legs";
  int wave = 400;
  double admitSeconds = 30;
  int servers = 0;
  std::string serverBinary = KA_SERVER_BINARY;
  ka::relay::Impairment network;
  double lossPercent = 0;
  CLI::App app("server_load: simulated ENet clients in rooms of 12 against the room server on loopback", "server_load");
  cli::configure(app);
  cli::wholeNumber(app, "--clients", clients, 2, 1000000, "simulated clients (default 2000)");
  cli::number(app, "--seconds", seconds, {0, 3600, true, "a number of seconds above 0, up to 3600"},
              "length of the measured window (default 20)")
      ->type_name("S");
  cli::wholeNumber(app, "--threads", threads, 1, 1024, "driver threads (default: one per CPU the servers leave)")
      ->type_name("T");
  cli::wholeNumber(app, "--servers", servers, 0, 64,
                   "knockabout-server processes in one room directory on a local redis-server, each pinned to a "
                   "core; the rooms are spread over them (default 0: one server in this process)")
      ->type_name("N");
  cli::text(app, "--server-binary", serverBinary, "a program",
            "the knockabout-server of --servers (default: this build's)")
      ->type_name("PATH");
  cli::wholeNumber(app, "--wave", wave, 1, 1000000, "clients that start connecting together, every 0.5 s (default 400)")
      ->type_name("N");
  cli::number(app, "--admit-seconds", admitSeconds, {0, 3600, true, "a number of seconds above 0, up to 3600"},
              "time every client has to get into its room (default 30)")
      ->type_name("S");
  cli::choice(app, "--motion", motion, {"legs", "churn"}, "how the avatars move (default legs)")
      ->type_name("legs|churn");
  cli::number(app, "--delay", network.delayMs, {0, 10000, false, "milliseconds from 0 to 10000"},
              "a relay between clients and server adds this delay each way (default 0: no relay)")
      ->type_name("MS");
  cli::number(app, "--jitter", network.jitterMs, {0, 10000, false, "milliseconds from 0 to 10000"},
              "the relay's jitter each way (default 0)")
      ->type_name("MS");
  cli::number(app, "--loss", lossPercent, {0, 100, false, "a percentage from 0 to 100"},
              "percent of datagrams the relay loses each way (default 0)")
      ->type_name("PCT");
  server::Limits limits;
  server::EnetSettings enet;
  double bundleLeadMs = limits.bundleLead * 1000;
  int passIntervalMs = static_cast<int>(enet.passIntervalMs);
  int varianceFloorMs = static_cast<int>(enet.minRoundTripVarianceMs);
  cli::number(app, "--bundle-lead", bundleLeadMs, {0, 1000, false, "milliseconds from 0 to 1000"},
              "a call relayed to a room takes the room's bundle along when that is due within this (default 50)")
      ->type_name("MS");
  cli::wholeNumber(app, "--pass-interval", passIntervalMs, 0, 100,
                   "shortest time between two passes of the server over its socket, ms (default 1)")
      ->type_name("MS");
  cli::wholeNumber(app, "--rtt-variance-floor", varianceFloorMs, 0, 1000,
                   "floor on each peer's round-trip variance, ms: ENet resends after the round trip and four "
                   "of these (default 10)")
      ->type_name("MS");
  if (int code = cli::parseMain(app, argc, argv); code >= 0) return code;
  enet.minRoundTripVarianceMs = static_cast<std::uint32_t>(varianceFloorMs);
  limits.bundleLead = bundleLeadMs / 1000;
  enet.passIntervalMs = static_cast<std::uint32_t>(passIntervalMs);
  network.loss = lossPercent / 100;
  const bool useRelay = network.delayMs > 0 || network.jitterMs > 0 || network.loss > 0;
  if (useRelay && servers > 0)
    return cli::refuse("server_load", "--servers: the relay (--delay, --jitter, --loss) is for one server only");
  const bool churn = motion == "churn";
  log::setConsoleLevel(log::Level::Error);
  wall();

  limits.maxPeers = std::max(limits.maxPeers, clients + 16);
  limits.maxRooms = std::max(limits.maxRooms, clients);
  // Every simulated client connects from loopback at once: no per-address limits.
  limits.maxPeersPerAddress = 0;
  enet.maxHalfOpenPerAddress = 0;
  server::EnetHost host(enet);
  if (auto opened = host.open("127.0.0.1", 0, static_cast<std::size_t>(limits.maxPeers)); !opened) {
    std::fprintf(stderr, "server_load: %s\n", opened.error().c_str());
    return 1;
  }
  Control control;
  ServerWindow window;
  std::thread serverThread;
  if (servers == 0)
    serverThread = std::thread([&] {
      server::Server srv(host, limits);
      while (!control.measure) {
        host.service(1);
        srv.update(wall());
      }
      double cpu0 = threadCpu(), wall0 = wall(), delay0 = threadRunDelay();
      server::Stats stats0 = srv.stats();
      server::EnetTraffic traffic0 = host.traffic();
      while (!control.stop) {
        // Where a pass goes: ENet's service (its walks and the reads) and the server's update (events,
        // bundles, the flush), and what the slowest pass had to do.
        double t0 = wall();
        server::EnetTraffic before = host.traffic();
        host.service(1);
        double t1 = wall();
        srv.update(t1);
        double t2 = wall();
        window.service.add(t1 - t0);
        window.work.add(t2 - t1);
        if (t2 - t1 > window.slowest) {
          window.slowest = t2 - t1;
          window.slowestIn = host.traffic().datagramsReceived - before.datagramsReceived;
          window.slowestOut = host.traffic().datagramsSent - before.datagramsSent;
        }
      }
      window.cpu = threadCpu() - cpu0;
      window.runDelay = threadRunDelay() - delay0;
      window.wall = wall() - wall0;
      window.stats = srv.stats();
      window.stats.bytesIn -= stats0.bytesIn;
      window.stats.bytesOut -= stats0.bytesOut;
      window.traffic = host.traffic();
      window.traffic.bytesSent -= traffic0.bytesSent;
      window.traffic.bytesReceived -= traffic0.bytesReceived;
      window.traffic.datagramsSent -= traffic0.datagramsSent;
      window.traffic.datagramsReceived -= traffic0.datagramsReceived;
      srv.shutdown();
      for (int i = 0; i < 10; ++i) host.service(2);
    });
  // The relay (a bad network) runs on its own thread, between every client and the server.
  ka::relay::Settings relaySettings;
  relaySettings.serverPort = host.port();
  relaySettings.up = network;
  relaySettings.down = network;
  ka::relay::Relay relay(relaySettings);
  if (useRelay) {
    if (auto opened = relay.open(); !opened) {
      std::fprintf(stderr, "server_load: %s\n", opened.error().c_str());
      control.stop = true;
      control.measure = true;
      if (serverThread.joinable()) serverThread.join();
      return 1;
    }
  }
  std::thread relayThread([&] {
    while (useRelay && !control.stop) relay.step(1);
  });
  // The server gets the first allowed CPU to itself; the drivers share the rest.
  std::vector<int> cpus = allowedCpus();
  if (servers == 0 && cpus.size() >= 2) {
    pinTo(serverThread, {cpus[0]});
    cpus.erase(cpus.begin());
  }
  // A cluster: Redis, then each server on a CPU of its own; the drivers share what is left.
  std::vector<std::unique_ptr<ka::test::ServerChild>> cluster;
  std::vector<std::uint16_t> ports;
  std::vector<int> serverCpus;
  ka::test::RedisChild redis;
  if (servers > 0) {
    if (cpus.size() < static_cast<std::size_t>(servers) + 2) {
      std::fprintf(stderr,
                   "server_load: --servers %d needs %d CPUs (one per server, Redis, the drivers); %zu allowed\n",
                   servers, servers + 2, cpus.size());
      return 1;
    }
    const std::string tmp = "/tmp/server_load-" + std::to_string(::getpid());
    std::string error;
    if (!redis.start(tmp + "-redis.log", error)) {
      std::fprintf(stderr, "server_load: %s\n", error.c_str());
      return 1;
    }
    pinProcess(redis.pid(), cpus[static_cast<std::size_t>(servers)]);
    const std::vector<std::string> options = {"--max-peers",
                                              std::to_string(std::min(4000, limits.maxPeers)),
                                              "--max-rooms",
                                              std::to_string(limits.maxRooms),
                                              "--max-peers-per-address",
                                              "0",
                                              "--max-half-open",
                                              "0",
                                              "--status-interval",
                                              "3600",
                                              "--directory",
                                              redis.url()};
    for (int i = 0; i < servers; ++i) {
      auto& c = *cluster.emplace_back(std::make_unique<ka::test::ServerChild>());
      const std::string log = tmp + "-server-" + std::to_string(i) + ".log";
      bool up = c.start(serverBinary, log, error, 30, options);
      for (double end = wall() + 30; up && c.log().find("directory: connected to") == std::string::npos;) {
        if (wall() > end) up = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!up) {
        std::fprintf(stderr, "server_load: server %d did not start: %s\n%s\n", i, error.c_str(), c.log().c_str());
        return 1;
      }
      pinProcess(c.pid(), cpus[static_cast<std::size_t>(i)]);
      ports.push_back(c.port());
      std::remove(log.c_str());  // the open file stays the child's
    }
    std::remove((tmp + "-redis.log").c_str());
    serverCpus.assign(cpus.begin(), cpus.begin() + servers);
    cpus.erase(cpus.begin(), cpus.begin() + servers + 1);
  }

  int rooms = (clients + kRoomSize - 1) / kRoomSize;
  // A driver that shares its core waits for it, and that wait would be in every latency it measures.
  if (threads == 0) threads = std::max<int>(1, static_cast<int>(cpus.size()));
  threads = std::min(threads, rooms);
  // With a cluster every driver serves one server: room r is on server r % N.
  const int groups = std::max(1, servers);
  threads = std::max(groups, threads - threads % groups);
  std::vector<std::unique_ptr<Driver>> drivers;
  for (int t = 0; t < threads; ++t) {
    auto d = std::make_unique<Driver>();
    d->control = &control;
    d->server = t % groups;
    d->port = servers > 0 ? ports[static_cast<std::size_t>(d->server)] : useRelay ? relay.port() : host.port();
    d->clients = clients;
    d->churn = churn;
    d->admitSeconds = admitSeconds;
    d->waveSize = wave;
    drivers.push_back(std::move(d));
  }
  const int perGroup = threads / groups;
  for (int r = 0; r < rooms; ++r)
    drivers[static_cast<std::size_t>(r % groups + groups * ((r / groups) % perGroup))]->roomIds.push_back(r);
  std::vector<std::thread> driverThreads;
  double admitStart = wall();
  for (auto& d : drivers) d->admitStart = admitStart;
  for (auto& d : drivers) {
    driverThreads.emplace_back([&d] { d->run(); });
    pinTo(driverThreads.back(), cpus);
  }

  // The drivers give up on admitting at admitStart + admitSeconds; a little more for them to say so.
  double setupEnd = admitStart + admitSeconds + 5;
  while (control.ready < threads && wall() < setupEnd) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double setup = wall() - admitStart;
  std::vector<double> clusterCpu;
  for (auto& c : cluster) clusterCpu.push_back(processCpu(c->pid()));
  const double redisCpu = servers > 0 ? processCpu(redis.pid()) : 0;
  control.measure = true;
  // Memory is read once the traffic has settled (the first seconds fill the allocators' pools), then at the end.
  double settle = std::min(5.0, seconds / 4);
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  double rss0 = residentBytes();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds - settle));
  double rss1 = residentBytes();
  for (std::size_t i = 0; i < cluster.size(); ++i) clusterCpu[i] = processCpu(cluster[i]->pid()) - clusterCpu[i];
  const double redisWindow = servers > 0 ? processCpu(redis.pid()) - redisCpu : 0;
  const double clusterWall = seconds;
  control.stop = true;
  for (auto& t : driverThreads) t.join();
  if (serverThread.joinable()) serverThread.join();
  relayThread.join();
  // With the load gone: what a redirect adds to a join, against a join on the room's own server.
  std::vector<double> direct, redirected;
  if (servers > 1) {
    direct = joinTimes(ports[0], ports[0], 50);
    redirected = joinTimes(ports[0], ports[1], 50);
  }
  const DirectoryFigures ops =
      servers > 1 ? directoryOps(ports[0], ports[1], cpus, {cluster[0]->pid(), cluster[1]->pid(), redis.pid()})
                  : DirectoryFigures{};

  Histogram lat, gaps, driverPasses;
  int joined = 0, connectRetries = 0, joinRetries = 0, lost = 0;
  double loopMs = 0, admitted = 0;
  // State rate per view as each receiver heard it: every pair of avatars in one room, in both directions.
  std::vector<double> rates;
  for (auto& d : drivers) {
    lat.merge(d->latencies);
    gaps.merge(d->gaps);
    driverPasses.merge(d->passes);
    joined += d->inRoom;
    lost += d->lost;
    connectRetries += d->connectRetries;
    joinRetries += d->joinRetries;
    admitted = std::max(admitted, d->admittedAt - admitStart);
    loopMs = std::max(loopMs, d->loops ? d->loopSeconds / static_cast<double>(d->loops) * 1e3 : 0.0);
    double span = std::max(1e-9, d->windowEnd - d->windowStart);
    for (const auto& rx : d->sims) {
      if (!rx->view) continue;
      for (const auto& tx : d->sims) {
        if (tx.get() == rx.get() || tx->room != rx->room || !tx->view) continue;
        auto it =
            std::find_if(rx->heard.begin(), rx->heard.end(), [&](const ViewHeard& h) { return h.view == tx->view; });
        rates.push_back(it == rx->heard.end() ? 0.0 : it->count / span);
      }
    }
  }
  std::sort(rates.begin(), rates.end());
  double meanRate = 0;
  for (double r : rates) meanRate += r;
  meanRate = rates.empty() ? 0 : meanRate / static_cast<double>(rates.size());
  auto rateAt = [&](double p) {
    return rates.empty()
               ? 0.0
               : rates[std::min(rates.size() - 1, static_cast<std::size_t>(p * static_cast<double>(rates.size())))];
  };
  auto slow = static_cast<std::size_t>(std::lower_bound(rates.begin(), rates.end(), 19.5) - rates.begin());

  auto percentile = [](const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))] * 1e3;
  };
  if (servers > 0) {
    std::printf(
        "clients %d (%d in rooms), rooms %d, servers %d, driver threads %d, motion %s, setup %.1f s, measured %.1f s\n",
        clients, joined, rooms, servers, threads, churn ? "churn" : "legs", setup, clusterWall);
    std::printf("total: relay latency ms p50 %.2f, p99 %.2f, max %.2f (%llu samples); redis cpu s per wall s %.3f\n",
                lat.percentile(0.5) * 1e3, lat.percentile(0.99) * 1e3, lat.max() * 1e3,
                static_cast<unsigned long long>(lat.count()), redisWindow / clusterWall);
    for (int i = 0; i < servers; ++i) {
      Histogram mine;
      int inRooms = 0;
      for (auto& d : drivers) {
        if (d->server != i) continue;
        mine.merge(d->latencies);
        inRooms += d->inRoom;
      }
      std::printf(
          "server %d (port %u, cpu %d): clients %d, cpu s per wall s %.3f, latency ms p50 %.2f, p99 %.2f, max %.2f\n",
          i, ports[static_cast<std::size_t>(i)], serverCpus[static_cast<std::size_t>(i)], inRooms,
          clusterCpu[static_cast<std::size_t>(i)] / clusterWall, mine.percentile(0.5) * 1e3,
          mine.percentile(0.99) * 1e3, mine.max() * 1e3);
    }
    std::printf("slowest driver loop: %.2f ms per pass over its clients\n", loopMs);
    if (servers > 1)
      std::printf(
          "join by name after the run, ms: on the room's server p50 %.2f p99 %.2f (%zu); from another server "
          "(redirected) p50 %.2f p99 %.2f (%zu)\n",
          percentile(direct, 0.5), percentile(direct, 0.99), direct.size(), percentile(redirected, 0.5),
          percentile(redirected, 0.99), redirected.size());
    if (servers > 1 && !ops.ok) std::printf("directory operations: the clients did not get connected and in place\n");
    if (ops.ok) {
      // One line per operation: its rate, how long each took, and how busy the servers and Redis were.
      auto line = [&](const char* what, const char* unit, const Throughput& t) {
        std::printf(
            "directory, %d clients %s, each at most %.0f a second: %.0f %s/s, answered in ms p50 %.2f p99 %.2f (%d "
            "failed); cpu s per wall s server 0 %.2f, server 1 %.2f, redis %.2f\n",
            kPhaseClients, what, 1 / kCyclePeriod, t.perSecond, unit, percentile(t.times, 0.5),
            percentile(t.times, 0.99), t.failures, t.cpu[0], t.cpu[1], t.cpu[2]);
      };
      line("on server 0 creating a room of a new name and leaving it", "creates", ops.creates);
      std::printf(
          "directory, a room created on server 0 listed in server 1's lobby, ms from the create: alone p50 %.2f p99 "
          "%.2f (%zu), during the creates p50 %.2f p99 %.2f (%zu; %d not within 1 s); that lobby meanwhile got %.0f "
          "reports/s carrying %.0f room changes/s\n",
          percentile(ops.seenIdle, 0.5), percentile(ops.seenIdle, 0.99), ops.seenIdle.size(), percentile(ops.seen, 0.5),
          percentile(ops.seen, 0.99), ops.seen.size(), ops.unseen, ops.reportsPerSecond, ops.changesPerSecond);
      line("joining a room of their own server by name and leaving it", "joins", ops.sameServer);
      line("joining a room of the other server by name (redirected) and leaving it", "joins", ops.redirected);
    }
    return 0;
  }
  double w = std::max(1e-9, window.wall);
  double perClient = 1.0 / w / std::max(1, joined);
  std::printf("clients %d (%d in rooms), rooms %d, driver threads %d, motion %s, setup %.1f s, measured %.1f s\n",
              clients, joined, rooms, threads, churn ? "churn" : "legs", setup, w);
  std::printf("admitted %d of %d in %.1f s, waves of %d every %.1f s (%d connect retries, %d join retries)", joined,
              clients, admitted, wave, kWaveInterval, connectRetries, joinRetries);
  if (joined < clients) std::printf("; %d NOT admitted within %.0f s", clients - joined, admitSeconds);
  if (lost > 0) std::printf("; %d LOST their room during the window", lost);
  std::printf("\n");
  std::printf(
      "server cpu s per wall s: %.3f (server thread alone, pinned, measured window); waited for its core %.3f s/s\n",
      window.cpu / w, window.runDelay / w);
  std::printf(
      "relay latency ms (rpc timestamp to another client of the room): p50 %.2f, p99 %.2f, max %.2f (%llu samples)\n",
      lat.percentile(0.5) * 1e3, lat.percentile(0.99) * 1e3, lat.max() * 1e3,
      static_cast<unsigned long long>(lat.count()));
  std::printf(
      "state rate Hz per view at each receiver: mean %.2f, p1 %.2f, min %.2f (%zu views x receivers, %zu below "
      "19.5)\n",
      meanRate, rateAt(0.01), rates.empty() ? 0.0 : rates.front(), rates.size(), slow);
  std::printf("state gap ms per view at each receiver: p50 %.1f, p99 %.1f, max %.1f\n", gaps.percentile(0.5) * 1e3,
              gaps.percentile(0.99) * 1e3, gaps.max() * 1e3);
  std::printf("bytes/s per client, payload: down %.0f, up %.0f\n",
              static_cast<double>(window.stats.bytesOut) * perClient,
              static_cast<double>(window.stats.bytesIn) * perClient);
  std::printf("bytes/s per client, wire (ENet + 28 B IPv4/UDP per datagram): down %.0f, up %.0f\n",
              (static_cast<double>(window.traffic.bytesSent) +
               kIpUdpHeader * static_cast<double>(window.traffic.datagramsSent)) *
                  perClient,
              (static_cast<double>(window.traffic.bytesReceived) +
               kIpUdpHeader * static_cast<double>(window.traffic.datagramsReceived)) *
                  perClient);
  std::printf("server datagrams/s: sent %.0f, received %.0f (per client %.1f and %.1f)\n",
              static_cast<double>(window.traffic.datagramsSent) / w,
              static_cast<double>(window.traffic.datagramsReceived) / w,
              static_cast<double>(window.traffic.datagramsSent) * perClient,
              static_cast<double>(window.traffic.datagramsReceived) * perClient);
  std::printf(
      "server passes: %llu; service (wait and reads) ms p50 %.2f p99 %.2f max %.2f; update ms p50 %.2f p99 %.2f max "
      "%.2f (slowest: %llu datagrams in, %llu out)\n",
      static_cast<unsigned long long>(window.work.count()), window.service.percentile(0.5) * 1e3,
      window.service.percentile(0.99) * 1e3, window.service.max() * 1e3, window.work.percentile(0.5) * 1e3,
      window.work.percentile(0.99) * 1e3, window.work.max() * 1e3, static_cast<unsigned long long>(window.slowestIn),
      static_cast<unsigned long long>(window.slowestOut));
  std::printf("resident memory (server and drivers): %.1f MB %.1f s into the window, %.1f MB at its end (%+.1f KB/s)\n",
              rss0 / 1e6, settle, rss1 / 1e6, (rss1 - rss0) / 1e3 / std::max(1e-9, seconds - settle));
  std::printf(
      "slowest driver loop: %.2f ms per pass over its clients; passes of all drivers ms p50 %.2f p99 %.2f max %.2f\n",
      loopMs, driverPasses.percentile(0.5) * 1e3, driverPasses.percentile(0.99) * 1e3, driverPasses.max() * 1e3);
  if (useRelay) {
    const auto& up = relay.up();
    const auto& down = relay.down();
    std::printf(
        "relay %.0f ms delay, %.0f ms jitter, %.0f %% loss each way: datagrams up %llu (lost %llu), down %llu "
        "(lost %llu)\n",
        network.delayMs, network.jitterMs, lossPercent, static_cast<unsigned long long>(up.received),
        static_cast<unsigned long long>(up.lost), static_cast<unsigned long long>(down.received),
        static_cast<unsigned long long>(down.lost));
  }
  return 0;
}
