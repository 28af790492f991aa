// knockabout-relay: a UDP relay for tests and benchmarks that puts a bad network between game clients and
// a room server on loopback. Runs until SIGINT/SIGTERM; SIGUSR1 cuts the relay off for --cut-seconds.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "app/CommandLine.h"
#include "platform/core/Log.h"
#include "relay/Relay.h"

namespace {

// The handlers touch only these two atomics. Logging and calls on the relay are left to the main
// loop, because a signal can arrive in the middle of either.
std::atomic<bool> g_stop{false};
// A counter rather than a flag: the loop compares it with the value it last saw and never has to
// reset it, so no signal is lost between a read and a reset.
std::atomic<int> g_cuts{0};

void onSignal(int) { g_stop = true; }
void onCut(int) { g_cuts.fetch_add(1); }

std::string counts(const char* name, const ka::relay::DirectionCounts& c) {
  return std::string(name) + " received " + std::to_string(c.received) + " sent " + std::to_string(c.sent) + " lost " +
         std::to_string(c.lost) + " duplicated " + std::to_string(c.duplicated) + " reordered " +
         std::to_string(c.reordered) + " cut " + std::to_string(c.cut);
}

/// One kind of fault as three options: both ways, and up- (client to server) or down- alone, which win
/// over the both-ways value.
struct FaultOption {
  const char* name;
  // Pointer to member, so the same entry can write the fault into both settings.up and
  // settings.down.
  double ka::relay::Impairment::*field;
  // True for values typed as 0 to 100 and stored as a fraction from 0 to 1.
  bool percent;
  double both = 0, up = 0, down = 0;
  // The option handles are kept to tell "given" from "left at 0": an explicit --up-loss 0 has to
  // win over --loss 5.
  CLI::Option* bothOpt = nullptr;
  CLI::Option* upOpt = nullptr;
  CLI::Option* downOpt = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  ka::relay::Settings settings;
  double cutSeconds = 5;
  std::string server;
  std::uint64_t seed = settings.seed;
  // Parsed as an int and narrowed after parsing; the 0 to 65535 range makes the later cast
  // lossless.
  int listenPort = settings.listenPort;
  CLI::App app(
      "knockabout-relay: a UDP relay with a bad network in it, between game clients and a room server on "
      "loopback",
      "knockabout-relay");
  ka::cli::configure(app);
  ka::cli::text(app, "--server", server, "HOST:PORT", "the room server (IPv4), required")
      ->type_name("HOST:PORT")
      ->required();
  ka::cli::wholeNumber(app, "--port", listenPort, 0, 65535,
                       "UDP port to listen on at 127.0.0.1, 0 to 65535; 0: a free one the system picks (default 0)");
  ka::cli::wholeNumber(app, "--seed", seed, 0, 1000000000000000ULL, "seed of the fault draws (default 1)");
  ka::cli::number(app, "--cut-seconds", cutSeconds, {0, 3600, false, "a number of seconds from 0 to 3600"},
                  "how long SIGUSR1 cuts the relay off, both ways (default 5)");
  // The options write into these elements while the command line is parsed, so the array has to
  // stay in place until then, and the loop below must take its elements by reference.
  FaultOption faults[] = {
      {"delay", &ka::relay::Impairment::delayMs, false},  {"jitter", &ka::relay::Impairment::jitterMs, false},
      {"loss", &ka::relay::Impairment::loss, true},       {"duplicate", &ka::relay::Impairment::duplicate, true},
      {"reorder", &ka::relay::Impairment::reorder, true},
  };
  for (auto& f : faults) {
    const ka::cli::Span span = f.percent ? ka::cli::Span{0, 100, false, "a percentage from 0 to 100"}
                                         : ka::cli::Span{0, 60000, false, "milliseconds from 0 to 60000"};
    const std::string unit = f.percent ? "percent of datagrams" : "milliseconds";
    const std::string name = f.name;
    f.bothOpt = ka::cli::number(app, "--" + name, f.both, span, name + ", " + unit + ", both ways (default 0)");
    f.upOpt = ka::cli::number(app, "--up-" + name, f.up, span, "the same, client to server only");
    f.downOpt = ka::cli::number(app, "--down-" + name, f.down, span, "the same, server to client only");
  }
  // A code of 0 or more ends the program with it; a negative one means carry on.
  if (int code = ka::cli::parseMain(app, argc, argv); code >= 0) return code;

  // Splits at the last colon. A missing colon or an empty host, as in ":5055", leaves serverPort
  // at 0, which the range check below refuses.
  const auto colon = server.rfind(':');
  int serverPort = 0;
  if (colon != std::string::npos && colon > 0) {
    const std::string digits = server.substr(colon + 1);
    // Five digits at most keep std::stoi from overflowing; 99999 still passes here and is refused
    // by the range check.
    if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos)
      serverPort = std::stoi(digits);
  }
  if (serverPort < 1 || serverPort > 65535)
    return ka::cli::refuse("knockabout-relay",
                           ka::cli::refusal("--server",
                                            "must be HOST:PORT with a port from 1 to 65535, not '" + server + "'"));
  // colon is a valid position here, since serverPort can be 1 or more only if the split succeeded.
  settings.serverHost = server.substr(0, colon);
  settings.serverPort = static_cast<std::uint16_t>(serverPort);
  settings.listenPort = static_cast<std::uint16_t>(listenPort);
  settings.seed = seed;
  for (const auto& f : faults) {
    const double scale = f.percent ? 0.01 : 1.0;
    // With --loss 5 --up-loss 0, up gets 0 and down gets 5 * 0.01 = 0.05.
    settings.up.*f.field = (f.upOpt->count() ? f.up : f.both) * scale;
    settings.down.*f.field = (f.downOpt->count() ? f.down : f.both) * scale;
  }

  ka::relay::Relay relay(settings);
  if (auto opened = relay.open(); !opened) {
    std::fprintf(stderr, "knockabout-relay: %s\n", opened.error().c_str());
    return 1;
  }
  // No SA_RESTART is set, so a signal can interrupt a blocking system call instead of waiting for
  // it to finish.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = onCut;
  // Until this line runs, SIGUSR1 has its default action and would end the process.
  sigaction(SIGUSR1, &sa, nullptr);

  ka::log::info("knockabout-relay listening on 127.0.0.1:" + std::to_string(relay.port()) + " (server " +
                settings.serverHost + ":" + std::to_string(settings.serverPort) + ")");
  std::fflush(stdout);
  int cutsSeen = 0;
  while (!g_stop) {
    relay.step(5);
    // Several signals that arrive during one step lead to a single cutFor call, because only a
    // change of the count is noticed.
    if (int cuts = g_cuts.load(); cuts != cutsSeen) {
      cutsSeen = cuts;
      relay.cutFor(cutSeconds);
      ka::log::info("knockabout-relay: cut off for " + std::to_string(cutSeconds) + " s");
    }
  }
  ka::log::info("knockabout-relay: " + counts("up", relay.up()) + "; " + counts("down", relay.down()));
  return 0;
}
