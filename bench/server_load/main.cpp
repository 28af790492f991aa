// Server load driver: N simulated ENet clients in rooms of 12 on loopback, each sending state at 20 Hz
// and one remote call a second, against the room server on its own thread. Prints ratios and rates.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Log.h"
#include "platform/net/Client.h"
#include "platform/net/EnetTransport.h"
#include "server/EnetHost.h"
#include "server/Server.h"

namespace {

using namespace ka;

double wall() {
  static auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 2000;
  double seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--clients") clients = std::atoi(argv[i + 1]);
    else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: server_load [--clients N] [--seconds S]\n");
      return 2;
    }
  }
  if (clients < 2 || seconds <= 0) {
    std::fprintf(stderr, "server_load: --clients must be at least 2 and --seconds positive\n");
    return 2;
  }
  log::setConsoleLevel(log::Level::Error);

  server::Limits limits;
  limits.maxPeers = std::max(limits.maxPeers, clients + 16);
  limits.maxRooms = clients;
  server::EnetHost host;
  std::string error;
  if (!host.open("127.0.0.1", 0, static_cast<std::size_t>(limits.maxPeers), error)) {
    std::fprintf(stderr, "server_load: %s\n", error.c_str());
    return 1;
  }
  std::uint16_t port = host.port();
  std::atomic<bool> stop{false};
  std::atomic<double> serverCpu{0};
  server::Stats serverStats;
  std::thread serverThread([&] {
    server::Server srv(host, limits);
    double cpu0 = threadCpu();
    while (!stop) {
      host.service(1);
      srv.update(wall());
    }
    serverCpu = threadCpu() - cpu0;
    serverStats = srv.stats();
    srv.shutdown();
    for (int i = 0; i < 10; ++i) host.service(2);
  });

  struct Sim {
    std::unique_ptr<net::Client> client;
    std::uint32_t view = 0;
    double nextState = 0;
    double nextCall = 0;
  };
  std::vector<double> latencies;
  struct Listener : net::ClientListener {
    std::vector<double>* out;
    bool measure = false;
    void onRpc(const net::RpcEvent& e) override {
      if (!measure || e.method != "Ping" || e.args.size() != 1) return;
      out->push_back(wall() - static_cast<double>(asInt(e.args[0])) * 1e-6);
    }
  } listener;
  listener.out = &latencies;

  std::vector<Sim> sims(static_cast<std::size_t>(clients));
  auto serviceAll = [&] {
    for (auto& s : sims) s.client->service();
  };
  for (int i = 0; i < clients; ++i) {
    net::ClientSettings cs;
    cs.nickname = "bot" + std::to_string(i);
    sims[i].client = std::make_unique<net::Client>(cs, net::enetTransportFactory("127.0.0.1", port), wall);
    sims[i].client->addListener(&listener);
    sims[i].client->connect();
  }
  auto until = [&](auto done, double limit) {
    double end = wall() + limit;
    while (wall() < end) {
      serviceAll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  if (!until([&] { return std::all_of(sims.begin(), sims.end(), [](auto& s) { return s.client->isConnected(); }); },
             60)) {
    std::fprintf(stderr, "server_load: not every client connected\n");
  }
  // Rooms of 12: the first of each dozen creates, the others join by name.
  for (int i = 0; i < clients; ++i) {
    std::string room = "load-" + std::to_string(i / 12);
    if (i % 12 == 0) {
      net::RoomOptions o;
      o.maxPlayers = 12;
      sims[i].client->createRoom(room, o);
      until([&] { return sims[i].client->inRoom(); }, 5);
    } else {
      sims[i].client->joinRoom(room);
    }
  }
  until([&] { return std::all_of(sims.begin(), sims.end(), [](auto& s) { return s.client->inRoom(); }); }, 60);
  for (auto& s : sims) s.view = s.client->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds.at(0);
  for (std::size_t i = 0; i < sims.size(); ++i) sims[i].nextCall = wall() + static_cast<double>(i % 100) / 100.0;

  listener.measure = true;
  double start = wall();
  double end = start + seconds;
  while (wall() < end) {
    double now = wall();
    for (auto& s : sims) {
      if (now >= s.nextState) {
        net::StateSnapshot st;
        st.viewId = s.view;
        st.position = {static_cast<float>(now), 1, 2};
        st.velocity = {1, 0, 0};
        st.anim = {{0, 3.0f}};
        s.client->submitState(st);
        s.nextState = now + 0.05;
      }
      if (now >= s.nextCall) {
        s.client->rpc(s.view, "Ping", {Value(static_cast<std::int32_t>(now * 1e6))}, net::RpcTarget::Others);
        s.nextCall += 1.0;
      }
      s.client->service();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  double elapsed = wall() - start;
  double total = wall();
  stop = true;
  serverThread.join();

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * static_cast<double>(latencies.size())))];
  };
  std::printf("clients %d, rooms %d, measured %.1f s\n", clients, (clients + 11) / 12, elapsed);
  std::printf("server cpu s per wall s: %.3f (whole run including setup, %.1f s)\n", serverCpu.load() / total, total);
  std::printf("relay latency ms: p50 %.2f, p99 %.2f, max %.2f (%zu samples)\n", pct(0.5) * 1e3, pct(0.99) * 1e3,
              latencies.empty() ? 0.0 : latencies.back() * 1e3, latencies.size());
  std::printf("payload bytes/s per client: in %.0f, out %.0f (server totals over the whole run)\n",
              static_cast<double>(serverStats.bytesOut) / total / clients,
              static_cast<double>(serverStats.bytesIn) / total / clients);
  for (auto& s : sims) s.client->disconnect();
  return 0;
}
