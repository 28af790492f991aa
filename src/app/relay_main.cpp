// knockabout-relay: a UDP relay for tests and benchmarks that puts a bad network between game clients and
// a room server on loopback. Runs until SIGINT/SIGTERM; SIGUSR1 cuts the relay off for --cut-seconds.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/Log.h"
#include "relay/Relay.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_cuts{0};

void onSignal(int) { g_stop = true; }
void onCut(int) { g_cuts.fetch_add(1); }

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: knockabout-relay --server HOST:PORT [--port N] [--seed N] [--cut-seconds S]\n"
               "                        [--[up-|down-]delay MS] [--[up-|down-]jitter MS] [--[up-|down-]loss PCT]\n"
               "                        [--[up-|down-]duplicate PCT] [--[up-|down-]reorder PCT]\n"
               "  --server HOST:PORT  the room server (IPv4)\n"
               "  --port N            UDP port to listen on at 127.0.0.1, 0-65535; 0 picks a free port (default 0)\n"
               "  --delay, --jitter   milliseconds each way; up- is client to server, down- server to client\n"
               "  --loss, --duplicate, --reorder  percent of datagrams, 0-100\n"
               "  --seed N            seed of the fault draws (default 1)\n"
               "  --cut-seconds S     how long SIGUSR1 cuts the relay off, both ways (default 5)\n");
}

bool parseDouble(const std::string& text, double lo, double hi, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

int bad(const std::string& message) {
  std::fprintf(stderr, "knockabout-relay: %s\n", message.c_str());
  usage(stderr);
  return 2;
}

std::string counts(const char* name, const ka::relay::DirectionCounts& c) {
  return std::string(name) + " received " + std::to_string(c.received) + " sent " + std::to_string(c.sent) + " lost " +
         std::to_string(c.lost) + " duplicated " + std::to_string(c.duplicated) + " reordered " +
         std::to_string(c.reordered) + " cut " + std::to_string(c.cut);
}

}  // namespace

int main(int argc, char** argv) {
  ka::relay::Settings settings;
  double cutSeconds = 5;
  bool haveServer = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg.rfind("--", 0) != 0) return bad("unknown argument '" + arg + "'");
    if (i + 1 >= argc) return bad("option " + arg + " needs a value");
    std::string value = argv[++i];
    std::string name = arg.substr(2);
    double n = 0;
    if (name == "server") {
      auto colon = value.rfind(':');
      if (colon == std::string::npos || colon == 0 || !parseDouble(value.substr(colon + 1), 1, 65535, n))
        return bad("--server must be HOST:PORT with a port from 1 to 65535, not '" + value + "'");
      settings.serverHost = value.substr(0, colon);
      settings.serverPort = static_cast<std::uint16_t>(n);
      haveServer = true;
      continue;
    }
    if (name == "port" || name == "seed" || name == "cut-seconds") {
      double hi = name == "port" ? 65535 : name == "seed" ? 1e15 : 3600;
      if (!parseDouble(value, 0, hi, n))
        return bad("--" + name + " must be a number from 0 to " + std::to_string(static_cast<long long>(hi)) +
                   ", not '" + value + "'");
      if (name == "port") settings.listenPort = static_cast<std::uint16_t>(n);
      else if (name == "seed") settings.seed = static_cast<std::uint64_t>(n);
      else cutSeconds = n;
      continue;
    }
    bool up = true, down = true;
    if (name.rfind("up-", 0) == 0) {
      down = false;
      name = name.substr(3);
    } else if (name.rfind("down-", 0) == 0) {
      up = false;
      name = name.substr(5);
    }
    const bool percent = name == "loss" || name == "duplicate" || name == "reorder";
    if (!percent && name != "delay" && name != "jitter") return bad("unknown option '" + arg + "'");
    if (!parseDouble(value, 0, percent ? 100 : 60000, n))
      return bad(arg + (percent ? " must be a percentage from 0 to 100" : " must be milliseconds from 0 to 60000") +
                 ", not '" + value + "'");
    for (ka::relay::Impairment* imp : {up ? &settings.up : nullptr, down ? &settings.down : nullptr}) {
      if (!imp) continue;
      if (name == "delay") imp->delayMs = n;
      else if (name == "jitter") imp->jitterMs = n;
      else if (name == "loss") imp->loss = n / 100;
      else if (name == "duplicate") imp->duplicate = n / 100;
      else imp->reorder = n / 100;
    }
  }
  if (!haveServer) return bad("--server HOST:PORT is required");

  ka::relay::Relay relay(settings);
  if (auto opened = relay.open(); !opened) {
    std::fprintf(stderr, "knockabout-relay: %s\n", opened.error().c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = onCut;
  sigaction(SIGUSR1, &sa, nullptr);

  ka::log::info("knockabout-relay listening on 127.0.0.1:" + std::to_string(relay.port()) + " (server " +
                settings.serverHost + ":" + std::to_string(settings.serverPort) + ")");
  std::fflush(stdout);
  int cutsSeen = 0;
  while (!g_stop) {
    relay.step(5);
    if (int cuts = g_cuts.load(); cuts != cutsSeen) {
      cutsSeen = cuts;
      relay.cutFor(cutSeconds);
      ka::log::info("knockabout-relay: cut off for " + std::to_string(cutSeconds) + " s");
    }
  }
  ka::log::info("knockabout-relay: " + counts("up", relay.up()) + "; " + counts("down", relay.down()));
  return 0;
}
