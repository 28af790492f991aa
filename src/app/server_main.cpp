// knockabout-server: the standalone room server on ENet. Runs until SIGINT/SIGTERM, prints a status line
// every 10 s, and shuts down cleanly (clients get the server-shutdown cause).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/Log.h"
#include "server/EnetHost.h"
#include "server/Server.h"

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: knockabout-server [--bind ADDR] [--port N] [--max-rooms N] [--max-players N] "
               "[--log-level info|warning|error]\n"
               "  --bind ADDR       address to listen on (default 127.0.0.1)\n"
               "  --port N          UDP port, 0-65535; 0 picks a free port (default 5055)\n"
               "  --max-rooms N     rooms the server holds at most (default 1024)\n"
               "  --max-players N   players per room at most, 1-255 (default 12)\n"
               "  --log-level L     lowest level printed (default info)\n");
}

/// Parses a whole decimal number in [lo, hi]; false for anything else.
bool parseNumber(const std::string& text, long lo, long hi, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

int bad(const std::string& message) {
  std::fprintf(stderr, "knockabout-server: %s\n", message.c_str());
  usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1";
  long port = 5055;
  ka::server::Limits limits;
  ka::log::Level level = ka::log::Level::Info;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg != "--bind" && arg != "--port" && arg != "--max-rooms" && arg != "--max-players" && arg != "--log-level")
      return bad("unknown option '" + arg + "'");
    if (i + 1 >= argc) return bad("option " + arg + " needs a value");
    std::string value = argv[++i];
    long n = 0;
    if (arg == "--bind") {
      if (value.empty()) return bad("--bind needs an address");
      bind = value;
    } else if (arg == "--port") {
      if (!parseNumber(value, 0, 65535, n)) return bad("--port must be a number from 0 to 65535, not '" + value + "'");
      port = n;
    } else if (arg == "--max-rooms") {
      if (!parseNumber(value, 1, 1000000, n))
        return bad("--max-rooms must be a number from 1 to 1000000, not '" + value + "'");
      limits.maxRooms = static_cast<int>(n);
    } else if (arg == "--max-players") {
      if (!parseNumber(value, 1, 255, n))
        return bad("--max-players must be a number from 1 to 255, not '" + value + "'");
      limits.maxPlayersPerRoom = static_cast<int>(n);
    } else if (!ka::log::parseLevel(value, level)) {
      return bad("--log-level must be info, warning or error, not '" + value + "'");
    }
  }
  ka::log::setConsoleLevel(level);

  ka::server::EnetHost host;
  if (auto opened = host.open(bind, static_cast<std::uint16_t>(port), static_cast<std::size_t>(limits.maxPeers));
      !opened) {
    std::fprintf(stderr, "knockabout-server: %s\n", opened.error().c_str());
    return 1;
  }
  ka::server::Server server(host, limits);

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  ka::log::info("knockabout-server listening on " + bind + ":" + std::to_string(host.port()) + " (protocol " +
                std::to_string(ka::net::proto::kProtocolVersion) + ")");
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  double nextStatus = 10;
  ka::server::Stats last = server.stats();
  while (!g_stop) {
    host.service(2);
    double now = seconds();
    server.update(now);
    if (now >= nextStatus) {
      const auto& s = server.stats();
      double span = 10;
      char line[256];
      std::snprintf(line, sizeof line,
                    "status: peers %zu, rooms %zu, messages/s in %.0f out %.0f, bytes/s in %.0f out %.0f",
                    server.peerCount(), server.roomCount(), (s.messagesIn - last.messagesIn) / span,
                    (s.messagesOut - last.messagesOut) / span, (s.bytesIn - last.bytesIn) / span,
                    (s.bytesOut - last.bytesOut) / span);
      ka::log::info(line);
      std::fflush(stdout);
      last = s;
      nextStatus += 10;
    }
  }
  ka::log::info("knockabout-server shutting down");
  server.shutdown();
  // Let the disconnect commands go out before the socket closes.
  for (int i = 0; i < 20; ++i) host.service(5);
  return 0;
}
