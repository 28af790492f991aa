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
#include <vector>

#include <CLI/CLI.hpp>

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

constexpr int kRoomSize = 12;
constexpr double kStateInterval = 0.05;  // 20 Hz
constexpr double kCallInterval = 1.0;
constexpr double kLegSeconds = 1.0;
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

/// Seconds from a join by name to the room, for `probes` clients of server `from` joining a room of server 0
/// (another server: the join is redirected). Each connects first; the connect is not counted.
std::vector<double> joinTimes(std::uint16_t roomServer, std::uint16_t from, int probes) {
  auto make = [](std::uint16_t port, const std::string& name) {
    net::ClientSettings cs;
    cs.nickname = name;
    auto c = std::make_unique<net::Client>(cs, net::enetTransportFactory("127.0.0.1", port), wall);
    c->setRedirectTransports(net::enetAddressTransportFactory());
    c->connect();
    return c;
  };
  auto until = [](std::vector<net::Client*> cs, auto done) {
    double end = wall() + 15;
    while (wall() < end && !done()) {
      for (auto* c : cs) c->service();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return done();
  };
  auto host = make(roomServer, "probe-host");
  std::vector<double> out;
  if (!until({host.get()}, [&] { return host->isConnected(); })) return out;
  host->createRoom("probe-" + std::to_string(from), {});
  if (!until({host.get()}, [&] { return host->inRoom(); })) return out;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other servers hear of the room
  for (int i = 0; i < probes; ++i) {
    auto c = make(from, "probe");
    if (!until({host.get(), c.get()}, [&] { return c->isConnected(); })) break;
    double t0 = wall();
    c->joinRoom("probe-" + std::to_string(from));
    if (!until({host.get(), c.get()}, [&] { return c->inRoom(); })) break;
    out.push_back(wall() - t0);
    c->disconnect();
  }
  std::sort(out.begin(), out.end());
  return out;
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
};

struct Sim {
  std::unique_ptr<net::Client> client;
  std::uint32_t view = 0;
  double nextState = 0;
  double nextCall = 0;
  double phase = 0;  ///< offsets this avatar's turns from the others'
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

/// One driver thread's clients (whole rooms) and what they measured. Touched only by its thread until
/// joined.
struct Driver : net::ClientListener {
  Control* control = nullptr;
  std::uint16_t port = 0;
  int server = 0;  ///< which server of the cluster its rooms are on
  std::vector<int> roomIds;
  int clients = 0;  ///< total in the run, to size the last room
  bool churn = false;
  std::vector<Sim> sims;
  std::vector<double> latencies;
  int inRoom = 0;
  double loopSeconds = 0;
  std::uint64_t loops = 0;

  void onRpc(const net::RpcEvent& e) override {
    if (!control->measure.load(std::memory_order_relaxed) || e.method != "Ping" || e.args.size() != 1) return;
    // The sender's timestamp is microseconds of the shared steady clock, which every thread reads.
    latencies.push_back(wall() - static_cast<double>(asInt(e.args[0])) * 1e-6);
  }

  template <class Done>
  bool until(Done done, double limit) {
    double end = wall() + limit;
    while (wall() < end && !control->stop) {
      for (auto& s : sims) s.client->service();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void run() {
    for (int r : roomIds) {
      int first = r * kRoomSize;
      int last = std::min(clients, first + kRoomSize);
      for (int i = first; i < last; ++i) {
        net::ClientSettings cs;
        cs.nickname = "bot" + std::to_string(i);
        Sim s;
        s.client = std::make_unique<net::Client>(cs, net::enetTransportFactory("127.0.0.1", port), wall);
        s.client->addListener(this);
        s.client->connect();
        sims.push_back(std::move(s));
      }
    }
    auto all = [&](auto pred) { return std::all_of(sims.begin(), sims.end(), pred); };
    until([&] { return all([](auto& s) { return s.client->isConnected(); }); }, 60);
    // The first of each dozen creates its room; the others join by name once it exists.
    std::size_t k = 0;
    for (int r : roomIds) {
      net::RoomOptions o;
      o.maxPlayers = kRoomSize;
      sims[k].client->createRoom("load-" + std::to_string(r), o);
      k += static_cast<std::size_t>(std::min(clients, (r + 1) * kRoomSize) - r * kRoomSize);
    }
    until(
        [&] {
          std::size_t i = 0;
          for (int r : roomIds) {
            if (!sims[i].client->inRoom()) return false;
            i += static_cast<std::size_t>(std::min(clients, (r + 1) * kRoomSize) - r * kRoomSize);
          }
          return true;
        },
        30);
    k = 0;
    for (int r : roomIds) {
      int n = std::min(clients, (r + 1) * kRoomSize) - r * kRoomSize;
      for (int j = 1; j < n; ++j) sims[k + static_cast<std::size_t>(j)].client->joinRoom("load-" + std::to_string(r));
      k += static_cast<std::size_t>(n);
    }
    until([&] { return all([](auto& s) { return s.client->inRoom(); }); }, 60);
    for (std::size_t i = 0; i < sims.size(); ++i) {
      Sim& s = sims[i];
      if (!s.client->inRoom()) continue;
      ++inRoom;
      auto ids = s.client->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds;
      s.view = ids.empty() ? 0 : ids[0];
    }
    control->ready.fetch_add(1);
    // Keep the sessions alive until the window opens; spread the calls over the second.
    while (!control->measure && !control->stop) until([] { return false; }, 0.01);
    double t0 = wall();
    for (std::size_t i = 0; i < sims.size(); ++i) {
      sims[i].nextState = t0 + kStateInterval * static_cast<double>(i % 10) / 10.0;
      sims[i].nextCall = t0 + static_cast<double>((i * 7919) % 1000) / 1000.0;
      sims[i].phase = static_cast<double>((i * 104729) % 1000) / 1000.0;
    }
    while (!control->stop.load(std::memory_order_relaxed)) {
      double now = wall();
      for (auto& s : sims) {
        if (s.view && now >= s.nextState) {
          s.client->submitState(avatarState(s.view, now, s.phase, churn));
          s.nextState = std::max(s.nextState + kStateInterval, now - kStateInterval);
        }
        if (s.view && now >= s.nextCall) {
          s.client->rpc(s.view, "Ping", {Value(static_cast<std::int32_t>(wall() * 1e6))}, net::RpcTarget::Others);
          s.nextCall += kCallInterval;
        }
        s.client->service();
      }
      loopSeconds += wall() - now;
      ++loops;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& s : sims) s.client->disconnect();
  }
};

}  // namespace

int main(int argc, char** argv) {
  int clients = 2000;
  double seconds = 20;
  unsigned hw = std::max(2u, std::thread::hardware_concurrency());
  int threads = static_cast<int>(std::min(hw - 1, 8u));
  std::string motion = "legs";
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
  cli::wholeNumber(app, "--threads", threads, 1, 1024, "driver threads (default: CPUs - 1, at most 8)")->type_name("T");
  cli::wholeNumber(app, "--servers", servers, 0, 64,
                   "knockabout-server processes in one room directory on a local redis-server, each pinned to a "
                   "core; the rooms are spread over them (default 0: one server in this process)")
      ->type_name("N");
  cli::text(app, "--server-binary", serverBinary, "a program",
            "the knockabout-server of --servers (default: this build's)")
      ->type_name("PATH");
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
  if (int code = cli::parseMain(app, argc, argv); code >= 0) return code;
  network.loss = lossPercent / 100;
  const bool useRelay = network.delayMs > 0 || network.jitterMs > 0 || network.loss > 0;
  if (useRelay && servers > 0)
    return cli::refuse("server_load", "--servers: the relay (--delay, --jitter, --loss) is for one server only");
  const bool churn = motion == "churn";
  log::setConsoleLevel(log::Level::Error);
  wall();

  server::Limits limits;
  limits.maxPeers = std::max(limits.maxPeers, clients + 16);
  limits.maxRooms = std::max(limits.maxRooms, clients);
  // Every simulated client connects from loopback at once: no per-address limits.
  limits.maxPeersPerAddress = 0;
  server::EnetSettings enet;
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
      double cpu0 = threadCpu(), wall0 = wall();
      server::Stats stats0 = srv.stats();
      server::EnetTraffic traffic0 = host.traffic();
      while (!control.stop) {
        host.service(1);
        srv.update(wall());
      }
      window.cpu = threadCpu() - cpu0;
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
    drivers.push_back(std::move(d));
  }
  const int perGroup = threads / groups;
  for (int r = 0; r < rooms; ++r)
    drivers[static_cast<std::size_t>(r % groups + groups * ((r / groups) % perGroup))]->roomIds.push_back(r);
  std::vector<std::thread> driverThreads;
  for (auto& d : drivers) {
    driverThreads.emplace_back([&d] { d->run(); });
    pinTo(driverThreads.back(), cpus);
  }

  double setupEnd = wall() + 180;
  while (control.ready < threads && wall() < setupEnd) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double setup = wall();
  std::vector<double> clusterCpu;
  for (auto& c : cluster) clusterCpu.push_back(processCpu(c->pid()));
  const double redisCpu = servers > 0 ? processCpu(redis.pid()) : 0;
  control.measure = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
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

  std::vector<double> lat;
  int joined = 0;
  double loopMs = 0;
  for (auto& d : drivers) {
    lat.insert(lat.end(), d->latencies.begin(), d->latencies.end());
    joined += d->inRoom;
    loopMs = std::max(loopMs, d->loops ? d->loopSeconds / static_cast<double>(d->loops) * 1e3 : 0.0);
  }
  std::sort(lat.begin(), lat.end());
  auto percentile = [](const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))] * 1e3;
  };
  auto pct = [&](double p) { return percentile(lat, p); };
  if (servers > 0) {
    std::printf(
        "clients %d (%d in rooms), rooms %d, servers %d, driver threads %d, motion %s, setup %.1f s, measured %.1f s\n",
        clients, joined, rooms, servers, threads, churn ? "churn" : "legs", setup, clusterWall);
    std::printf("total: relay latency ms p50 %.2f, p99 %.2f, max %.2f (%zu samples); redis cpu s per wall s %.3f\n",
                pct(0.5), pct(0.99), lat.empty() ? 0.0 : lat.back() * 1e3, lat.size(), redisWindow / clusterWall);
    for (int i = 0; i < servers; ++i) {
      std::vector<double> mine;
      int inRooms = 0;
      for (auto& d : drivers) {
        if (d->server != i) continue;
        mine.insert(mine.end(), d->latencies.begin(), d->latencies.end());
        inRooms += d->inRoom;
      }
      std::sort(mine.begin(), mine.end());
      std::printf(
          "server %d (port %u, cpu %d): clients %d, cpu s per wall s %.3f, latency ms p50 %.2f, p99 %.2f, max %.2f\n",
          i, ports[static_cast<std::size_t>(i)], serverCpus[static_cast<std::size_t>(i)], inRooms,
          clusterCpu[static_cast<std::size_t>(i)] / clusterWall, percentile(mine, 0.5), percentile(mine, 0.99),
          mine.empty() ? 0.0 : mine.back() * 1e3);
    }
    std::printf("slowest driver loop: %.2f ms per pass over its clients\n", loopMs);
    if (servers > 1)
      std::printf(
          "join by name after the run, ms: on the room's server p50 %.2f p99 %.2f (%zu); from another server "
          "(redirected) p50 %.2f p99 %.2f (%zu)\n",
          percentile(direct, 0.5), percentile(direct, 0.99), direct.size(), percentile(redirected, 0.5),
          percentile(redirected, 0.99), redirected.size());
    return 0;
  }
  double w = std::max(1e-9, window.wall);
  double perClient = 1.0 / w / std::max(1, joined);
  std::printf("clients %d (%d in rooms), rooms %d, driver threads %d, motion %s, setup %.1f s, measured %.1f s\n",
              clients, joined, rooms, threads, churn ? "churn" : "legs", setup, w);
  std::printf("server cpu s per wall s: %.3f (server thread alone, pinned, measured window)\n", window.cpu / w);
  std::printf(
      "relay latency ms (rpc timestamp to another client of the room): p50 %.2f, p99 %.2f, max %.2f (%zu samples)\n",
      pct(0.5), pct(0.99), lat.empty() ? 0.0 : lat.back() * 1e3, lat.size());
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
  std::printf("slowest driver loop: %.2f ms per pass over its clients\n", loopMs);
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
