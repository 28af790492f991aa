// Command-line options of the game executable, parsed strictly: a bad option is an error that
// names it, and the program exits with code 2. The parser is declared in Options.cpp only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ka::app {

struct Options {
  bool headless = false;
  bool fullscreen = false;
  int windowWidth = 1280;  ///< --window-size WxH: the window's size in pixels (not full screen)
  int windowHeight = 720;
  bool windowSizeGiven = false;
  std::optional<std::uint64_t> frames;  ///< run this many frames, then exit
  std::filesystem::path assetsDir;      ///< empty: the built-in default
  std::filesystem::path dataDir;        ///< empty: $XDG_DATA_HOME/knockabout
  std::uint64_t seed = 0;
  bool seedGiven = false;
  double timeScale = 1.0;  ///< 0: as fast as the machine allows (headless only)
  std::string server;      ///< HOST:PORT of a room server; empty: start one in-process
  std::string serverHost;  ///< `server` split once, when it is parsed
  std::uint16_t serverPort = 0;
  std::filesystem::path screenshot;  ///< save a PNG of the window here, then exit (windowed only)
  double after = 0;                  ///< game seconds before the screenshot is taken
  /// Autoplay stage that starts the `after` count (empty: the count starts with the game).
  std::string screenshotStage;
  bool afterGiven = false;
  bool help = false;

  // Autoplay: the process plays the match road through the menu by itself.
  bool autoplay = false;
  std::string mode = "quick";         ///< "quick" or "league"
  int players = 1;                    ///< players the master waits for in the waiting room (1..12)
  bool bots = true;                   ///< fill the empty places with bots
  std::string name;                   ///< player name typed in the menu; empty: "Auto" + a number
  std::string createRoom;             ///< --create NAME: create this room
  std::string joinRoom;               ///< --join NAME: join this room (retrying until it exists)
  std::string joinFromList;           ///< --join-from-list NAME: tap this room's row in the room browser
  int level = 4;                      ///< quick-play level chosen in the menu (its build index)
  std::filesystem::path summaryJson;  ///< where the stages reached are written as JSON
  double timeout = 900;               ///< game seconds before autoplay gives up
  std::string stopAfter;              ///< end the run (exit 0) once this stage is reached; empty: the whole road
  std::string buy;                    ///< --buy ID: buy this catalogue entry in the shop and wear it first
};

struct ParseResult {
  Options options;
  std::string error;  ///< non-empty when the command line was refused
};

/// `args` without the program name.
ParseResult parseOptions(const std::vector<std::string>& args);
/// The --help text.
std::string usage();

}  // namespace ka::app
