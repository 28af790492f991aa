#include "app/Options.h"

#include <charconv>

namespace ka::app {

namespace {

bool parseUnsigned(const std::string& text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool parseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// "WxH", each a whole number from 64 to 16384, nothing else.
bool parseWindowSize(const std::string& text, int& w, int& h) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  std::uint64_t a = 0, b = 0;
  if (!parseUnsigned(text.substr(0, x), a) || !parseUnsigned(text.substr(x + 1), b)) return false;
  if (a < 64 || b < 64 || a > 16384 || b > 16384) return false;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return true;
}

bool validHostPort(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::uint64_t port = 0;
  return parseUnsigned(text.substr(colon + 1), port) && port > 0 && port < 65536;
}

}  // namespace

std::string usage() {
  return "usage: knockabout [options]\n"
         "  --headless            run without a window\n"
         "  --fullscreen          open the window full screen\n"
         "  --window-size WxH     open a W x H pixel window (default 1280x720), e.g. 720x1280 for portrait\n"
         "  --frames N            run N frames, then exit\n"
         "  --assets DIR          design data folder (default: the built-in assets)\n"
         "  --data-dir DIR        where settings and saves live (default: $XDG_DATA_HOME/knockabout)\n"
         "  --seed S              seed of this process's random numbers\n"
         "  --time-scale X        game time runs X times as fast as real time (0: as fast as possible)\n"
         "  --server HOST:PORT    play on this room server instead of the built-in one\n"
         "  --screenshot FILE     save a PNG of the window to FILE, then exit\n"
         "  --after SECONDS       take the screenshot after this much game time (default 0)\n"
         "  --autoplay            play the match through the menu by itself (stage lines on stdout)\n"
         "  --mode quick|league   autoplay: the match mode (default quick)\n"
         "  --players N           autoplay: players the room waits for, 1 to 12 (default 1)\n"
         "  --bots on|off         autoplay: fill the empty places with bots (default on)\n"
         "  --name NAME           autoplay: the player name typed in the menu\n"
         "  --create NAME         autoplay: create the room NAME\n"
         "  --join NAME           autoplay: join the room NAME, retrying until it exists\n"
         "  --level N             autoplay: the quick-play level, 4 or 5 (default 4)\n"
         "  --summary-json FILE   autoplay: write the stages reached and the rewards to FILE\n"
         "  --timeout SECONDS     autoplay: give up after this much game time (default 900)\n"
         "  --stop-after STAGE    autoplay: exit 0 once STAGE is reached (connected, room, waiting room,\n"
         "                        level loaded, countdown done, finished, end page)\n"
         "  --help                show this text\n";
}

ParseResult parseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  auto value = [&](std::size_t& i, const std::string& name) -> const std::string* {
    if (i + 1 >= args.size()) {
      r.error = "option " + name + " needs a value";
      return nullptr;
    }
    return &args[++i];
  };
  for (std::size_t i = 0; i < args.size() && r.error.empty(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--window-size") {
      if (auto* v = value(i, a)) {
        if (!parseWindowSize(*v, o.windowWidth, o.windowHeight))
          r.error = "--window-size expects WxH, two whole numbers from 64 to 16384 such as 720x1280, got '" + *v + "'";
        o.windowSizeGiven = true;
      }
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--frames") {
      if (auto* v = value(i, a)) {
        std::uint64_t n = 0;
        if (!parseUnsigned(*v, n)) r.error = "--frames expects a whole number, got '" + *v + "'";
        else o.frames = n;
      }
    } else if (a == "--assets") {
      if (auto* v = value(i, a)) o.assetsDir = *v;
    } else if (a == "--data-dir") {
      if (auto* v = value(i, a)) o.dataDir = *v;
    } else if (a == "--seed") {
      if (auto* v = value(i, a)) {
        if (!parseUnsigned(*v, o.seed)) r.error = "--seed expects a whole number, got '" + *v + "'";
        o.seedGiven = true;
      }
    } else if (a == "--time-scale") {
      if (auto* v = value(i, a)) {
        if (!parseDouble(*v, o.timeScale) || o.timeScale < 0)
          r.error = "--time-scale expects a number 0 or above, got '" + *v + "'";
      }
    } else if (a == "--server") {
      if (auto* v = value(i, a)) {
        if (!validHostPort(*v)) r.error = "--server expects HOST:PORT, got '" + *v + "'";
        else o.server = *v;
      }
    } else if (a == "--screenshot") {
      if (auto* v = value(i, a)) {
        if (v->empty()) r.error = "--screenshot expects a file name";
        else o.screenshot = *v;
      }
    } else if (a == "--after") {
      if (auto* v = value(i, a)) {
        if (!parseDouble(*v, o.after) || !(o.after >= 0) || o.after > 1e6)
          r.error = "--after expects a number of seconds 0 or above, got '" + *v + "'";
        o.afterGiven = true;
      }
    } else if (a == "--autoplay") {
      o.autoplay = true;
    } else if (a == "--mode") {
      if (auto* v = value(i, a)) {
        if (*v != "quick" && *v != "league") r.error = "--mode expects quick or league, got '" + *v + "'";
        else o.mode = *v;
      }
    } else if (a == "--players") {
      if (auto* v = value(i, a)) {
        std::uint64_t n = 0;
        if (!parseUnsigned(*v, n) || n < 1 || n > 12)
          r.error = "--players expects a number from 1 to 12, got '" + *v + "'";
        else o.players = static_cast<int>(n);
      }
    } else if (a == "--bots") {
      if (auto* v = value(i, a)) {
        if (*v != "on" && *v != "off") r.error = "--bots expects on or off, got '" + *v + "'";
        else o.bots = *v == "on";
      }
    } else if (a == "--name") {
      if (auto* v = value(i, a)) {
        if (v->empty()) r.error = "--name expects a non-empty name";
        else o.name = *v;
      }
    } else if (a == "--create" || a == "--join") {
      if (auto* v = value(i, a)) {
        if (v->empty()) r.error = a + " expects a room name";
        else (a == "--create" ? o.createRoom : o.joinRoom) = *v;
      }
    } else if (a == "--level") {
      if (auto* v = value(i, a)) {
        if (*v != "4" && *v != "5") r.error = "--level expects 4 or 5, got '" + *v + "'";
        else o.level = (*v)[0] - '0';
      }
    } else if (a == "--summary-json") {
      if (auto* v = value(i, a)) {
        if (v->empty()) r.error = "--summary-json expects a file name";
        else o.summaryJson = *v;
      }
    } else if (a == "--timeout") {
      if (auto* v = value(i, a)) {
        if (!parseDouble(*v, o.timeout) || !(o.timeout > 0) || o.timeout > 1e7)
          r.error = "--timeout expects a number of seconds above 0, got '" + *v + "'";
      }
    } else if (a == "--stop-after") {
      if (auto* v = value(i, a)) {
        static const char* const kStages[] = {"connected",      "room",     "waiting room", "level loaded",
                                              "countdown done", "finished", "end page"};
        bool known = false;
        for (const char* k : kStages) known = known || *v == k;
        if (!known)
          r.error =
              "--stop-after expects one of connected, room, waiting room, level loaded, countdown done, finished, end "
              "page; got '" +
              *v + "'";
        else o.stopAfter = *v;
      }
    } else {
      r.error = "unknown option '" + a + "'";
    }
  }
  if (r.error.empty() && o.timeScale == 0 && !o.headless) r.error = "--time-scale 0 needs --headless";
  if (r.error.empty() && !o.screenshot.empty() && o.headless) r.error = "--screenshot needs a window, not --headless";
  if (r.error.empty() && o.windowSizeGiven && o.headless) r.error = "--window-size needs a window, not --headless";
  if (r.error.empty() && o.windowSizeGiven && o.fullscreen)
    r.error = "--window-size and --fullscreen exclude each other";
  if (r.error.empty() && o.afterGiven && o.screenshot.empty()) r.error = "--after needs --screenshot";
  if (r.error.empty() && !o.createRoom.empty() && !o.joinRoom.empty())
    r.error = "--create and --join exclude each other";
  if (r.error.empty() && !o.autoplay) {
    for (const auto& a : args) {
      if (a == "--mode" || a == "--players" || a == "--bots" || a == "--name" || a == "--create" || a == "--join" ||
          a == "--level" || a == "--summary-json" || a == "--timeout" || a == "--stop-after") {
        r.error = a + " needs --autoplay";
        break;
      }
    }
  }
  return r;
}

}  // namespace ka::app
