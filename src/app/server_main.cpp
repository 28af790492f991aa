// knockabout-server: the standalone room server on ENet. Runs until SIGINT/SIGTERM, prints a status line
// every 10 s (--status-interval), and shuts down cleanly (clients get the server-shutdown cause).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "app/CommandLine.h"
#include "directory/RedisDirectory.h"
#include "platform/core/Log.h"
#include "server/EnetHost.h"
#include "server/Server.h"

namespace {

// Set by the signal handler and read once per pass of the main loop, which then does the shutdown
// itself, outside the handler.
std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

/// CPU seconds (user + system) of the calling thread: the server's loop.
double threadCpu() {
  // RUSAGE_THREAD is a Linux extension; it leaves out the CPU time of any other thread in the
  // process.
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  // Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1";
  int port = 5055;
  ka::server::Limits limits;
  std::string levelName = "info";
  CLI::App app("knockabout-server: the room server of Knockabout, on UDP (ENet)", "knockabout-server");
  ka::cli::configure(app);
  ka::cli::text(app, "--bind", bind, "an address", "address to listen on (default 127.0.0.1)")->type_name("ADDR");
  ka::cli::wholeNumber(app, "--port", port, 0, 65535,
                       "UDP port, 0 to 65535; 0: a free one the system picks (default 5055)");
  ka::cli::wholeNumber(app, "--max-rooms", limits.maxRooms, 1, 1000000,
                       "rooms the server holds at most (default 1024)");
  ka::cli::wholeNumber(app, "--max-players", limits.maxPlayersPerRoom, 1, 255,
                       "players per room at most, 1 to 255 (default 12)");
  ka::cli::wholeNumber(app, "--max-peers", limits.maxPeers, 1, 4000,
                       "connections at most, 1 to 4000; more are refused with the reason (default 4000)");
  ka::cli::wholeNumber(app, "--max-peers-per-address", limits.maxPeersPerAddress, 0, 4000,
                       "connections from one IP address at most; 0: no limit (default 16)");
  ka::server::EnetSettings enet;
  // An int copy for the parser, since the setting itself is a std::size_t; it is cast back before
  // the host is built, and the lower bound of 0 keeps that cast from wrapping.
  int maxHalfOpen = static_cast<int>(enet.maxHalfOpenPerAddress);
  ka::cli::wholeNumber(app, "--max-half-open", maxHalfOpen, 0, 4000,
                       "connects from one IP address still in the handshake at most; 0: no limit (default 8)");
  // Shared by both idle limits, so they accept the same range and give the same error text.
  const ka::cli::Span idleSpan{0, 86400, false, "a number of seconds from 0 to 86400"};
  ka::cli::number(app, "--idle-timeout", limits.idleTimeout, idleSpan,
                  "seconds a player may stay in no room; 0: no limit (default 120)");
  ka::cli::number(app, "--lobby-idle-timeout", limits.lobbyIdleTimeout, idleSpan,
                  "the same while in the lobby (default 900)");
  int statusInterval = 10;
  ka::cli::wholeNumber(app, "--status-interval", statusInterval, 1, 3600,
                       "seconds between status lines, 1 to 3600 (default 10)");
  ka::cli::choice(app, "--log-level", levelName, {"info", "warning", "error"}, "lowest level printed (default info)")
      ->type_name("info|warning|error");
  std::string directoryUrl, publicAddress;
  double directoryTtl = 5;
  int maxLoad = 0;
  ka::cli::text(app, "--directory", directoryUrl, "a redis:// address",
                "join the room directory of several servers at redis://HOST:PORT[/DB] (default: run alone); "
                "the password, if any, from KNOCKABOUT_DIRECTORY_PASSWORD")
      ->type_name("URL");
  ka::cli::text(app, "--public", publicAddress, "an address",
                "HOST[:PORT] that clients of the other servers are sent to (default: --bind and the bound port)")
      ->type_name("HOST:PORT");
  ka::cli::number(app, "--directory-ttl", directoryTtl, {1, 600, false, "a number of seconds from 1 to 600"},
                  "seconds a server's rooms stay listed after its last heartbeat (default 5)");
  ka::cli::wholeNumber(app, "--directory-max-load", maxLoad, 0, 4000,
                       "players above which creates go to the least-loaded server; 0: never (default 0)");
  if (int code = ka::cli::parseMain(app, argc, argv); code >= 0) return code;
  // Stays empty without --directory, and that later decides whether a directory is created at all.
  std::optional<ka::directory::RedisUrl> redis;
  if (!directoryUrl.empty()) {
    std::string error;
    redis = ka::directory::parseRedisUrl(directoryUrl, error);
    // Bad directory options are refused here, before a socket is opened.
    if (!redis) return ka::cli::refuse("knockabout-server", ka::cli::refusal("--directory", error));
    // Kept out of the command line, which other users of the machine can read.
    if (const char* password = std::getenv("KNOCKABOUT_DIRECTORY_PASSWORD"); password && redis->password.empty())
      redis->password = password;
  } else if (!publicAddress.empty()) {
    // The public address is only used in the directory settings, so giving it alone is an error
    // rather than being silently ignored.
    return ka::cli::refuse("knockabout-server", ka::cli::refusal("--public", "needs --directory"));
  }
  ka::log::Level level = ka::log::Level::Info;
  ka::log::parseLevel(levelName, level);
  ka::log::setConsoleLevel(level);

  enet.maxHalfOpenPerAddress = static_cast<std::size_t>(maxHalfOpen);
  ka::server::EnetHost host(enet);
  // Opened before the directory is set up, because with --port 0 the real port is known only after
  // binding and may have to go into the public address.
  if (auto opened = host.open(bind, static_cast<std::uint16_t>(port), static_cast<std::size_t>(limits.maxPeers));
      !opened) {
    std::fprintf(stderr, "knockabout-server: %s\n", opened.error().c_str());
    return 1;
  }
  // Declared before the server, which gets a raw pointer to it: locals are destroyed in reverse
  // order, so the directory outlives the server. The host, declared earlier still, outlives both.
  std::unique_ptr<ka::directory::RedisDirectory> directory;
  if (redis) {
    ka::directory::RedisDirectorySettings ds;
    ds.url = *redis;
    ds.ttl = directoryTtl;
    ds.publicAddress = publicAddress.empty() ? bind : publicAddress;
    // An address without a colon gets the bound port, so HOST becomes HOST:5055 when that port is
    // bound. One that contains a colon is used as it stands.
    if (ds.publicAddress.find(':') == std::string::npos) ds.publicAddress += ":" + std::to_string(host.port());
    directory = std::make_unique<ka::directory::RedisDirectory>(ds);
  }
  ka::server::Server server(host, limits);
  // Used only in the status line: the smaller of what the host can hold and what was asked for.
  const std::size_t peerCap = std::min(host.capacity(), static_cast<std::size_t>(limits.maxPeers));
  if (directory) server.setDirectory(directory.get(), static_cast<std::uint32_t>(maxLoad));

  // Installed once start-up has succeeded; before this point SIGINT and SIGTERM end the process at
  // once by their default action.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  ka::log::info("knockabout-server listening on " + bind + ":" + std::to_string(host.port()) + " (protocol " +
                std::to_string(ka::net::proto::kProtocolVersion) + ")");
  // When stdout is a pipe or a file it is buffered in blocks, so without the flush a process
  // waiting for output could see it much later.
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  // The zero point for all times in the loop: nextStatus, server.nextDue() and the time passed to
  // server.update() have to be on this same scale.
  auto start = Clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  double nextStatus = statusInterval;
  // A copy of the counters; each status line subtracts it to turn running totals into rates.
  ka::server::Stats last = server.stats();
  double lastCpu = threadCpu();
  // Starting from the current count keeps drops from before the loop out of the first difference.
  // The count is optional, and 0 stands in when there is none.
  std::uint64_t lastDrops = host.receiveDrops().value_or(0);
  while (!g_stop) {
    // Sleep until traffic comes or timed work is due; the host batches busy traffic into passes, so work
    // that is due already waits for the next pass too (at least 1 ms: no spinning on a late tick).
    double wait = std::min(server.nextDue(), nextStatus) - seconds();
    // Rounded up so the host does not wake just before the work is due: 0.0123 s gives 13 ms. A
    // wait of -0.004 s gives 1 ms and one of 2 s gives 50 ms, which also bounds how long a quiet
    // server takes to notice g_stop.
    host.service(static_cast<std::uint32_t>(std::clamp(std::ceil(wait * 1000.0), 1.0, 50.0)));
    double now = seconds();
    server.update(now);
    if (now >= nextStatus) {
      const auto& s = server.stats();
      double span = statusInterval;
      double cpu = threadCpu();
      // CPU seconds per second of the interval: 1.5 s used in 10 s gives 0.150, and with 500 peers
      // that prints as 0.300 per 1,000 peers.
      double load = (cpu - lastCpu) / span;
      std::string drops = "n/a";
      if (auto d = host.receiveDrops()) {
        // The counts are unsigned, so the min keeps a count that went down from wrapping. Going
        // from 100 to 120 prints "20 (total 120)"; going from 100 to 90 prints a difference of 0.
        drops = std::to_string(*d - std::min(*d, lastDrops)) + " (total " + std::to_string(*d) + ")";
        lastDrops = *d;
      }
      char line[768];
      // Messages and bytes are differences over the interval, while the refused and dropped
      // figures are printed as running counters. The per-1,000 figure is 0 with no peers, which
      // avoids dividing by zero. snprintf cuts the text off at the buffer's size rather than
      // writing past it.
      std::snprintf(line, sizeof line,
                    "status: peers %zu of %zu, half-open %zu, rooms %zu, messages/s in %.0f out %.0f, bytes/s in %.0f "
                    "out %.0f, cpu %.3f s/s (%.3f per 1,000 peers), udp receive drops %s, refused %llu, connections "
                    "refused %llu, idle dropped %llu, connects dropped %llu",
                    server.peerCount(), peerCap, host.halfOpen(), server.roomCount(),
                    (s.messagesIn - last.messagesIn) / span, (s.messagesOut - last.messagesOut) / span,
                    (s.bytesIn - last.bytesIn) / span, (s.bytesOut - last.bytesOut) / span, load,
                    server.peerCount() ? load * 1000.0 / static_cast<double>(server.peerCount()) : 0.0, drops.c_str(),
                    static_cast<unsigned long long>(s.refused), static_cast<unsigned long long>(s.connectionsRefused),
                    static_cast<unsigned long long>(s.idleDropped),
                    static_cast<unsigned long long>(host.traffic().connectsDropped));
      std::string status = line;
      // Added to the string instead of the fixed buffer, and only when the server runs with a
      // directory.
      if (auto d = server.directoryState(); d.enabled)
        status += std::string(", directory ") + (d.connected ? "connected" : "unreachable (retrying)") + ", servers " +
                  std::to_string(d.servers) + ", rooms listed " + std::to_string(d.rooms);
      ka::log::info(status);
      std::fflush(stdout);
      // s is a reference to the server's counters, so the values have to be copied here to serve
      // as the next baseline.
      last = s;
      lastCpu = cpu;
      // Counted from the previous due time, not from now, so small delays do not add up: a line
      // due at 10 s and printed at 10.03 s is followed by one due at 20 s.
      nextStatus += statusInterval;
    }
  }
  ka::log::info("knockabout-server shutting down");
  // Has to come while the host is still open: the 20 service passes after it, of up to 5 ms each,
  // carry the goodbyes out and add at most about 100 ms to the exit.
  server.shutdown();
  // Let the disconnect commands go out before the socket closes.
  for (int i = 0; i < 20; ++i) host.service(5);
  return 0;
}
