// Start-up of the game process: checks the assets, opens the preference store, builds the engine with
// its platform systems, loads the first scene and runs the frame loop.
#pragma once

#include <memory>

#include "app/Options.h"
#include "platform/core/Engine.h"

namespace ka::net {
class EmbeddedServer;
}
namespace ka::render {
class RenderSystem;
}

namespace ka::app {

class Autoplay;

/// The assets folder without --assets: the installed one next to the executable, else
/// $KNOCKABOUT_ASSETS, else the source tree's assets/ (a build tree).
std::filesystem::path defaultAssetsDir();

class GameApp {
public:
  explicit GameApp(Options options);
  ~GameApp();

  /// Prepares everything; false (with a message on stderr) when the game cannot start.
  bool init();
  /// Runs frames until quit, the frame limit or a signal. Returns the process exit code.
  int run();
  Engine& engine() { return *m_engine; }

private:
  struct Startup;  ///< what the steps of init hand on to each other

  // The steps of init, in order; each says on stderr why the game cannot start.
  bool checkFolders(Startup& s);
  bool openWindow(Startup& s);
  bool createEngine(Startup& s);
  bool openPreferences(Startup& s);
  void installDevices(Startup& s);
  bool connectRoomServer();
  void startAutoplay();
  bool loadFirstScene();

  /// The window's vsync paces the frames, so the loop need not sleep.
  bool swapPaced() const;
  Options m_options;
  std::unique_ptr<net::EmbeddedServer> m_server;  ///< outlives the engine and its client
  std::unique_ptr<Engine> m_engine;
  render::RenderSystem* m_render = nullptr;  ///< owned by the engine; null when headless
  Autoplay* m_autoplay = nullptr;            ///< owned by the engine; null without --autoplay
};

/// The whole program: parse, init, run. Exit code 2 for a bad command line or unusable assets.
int runGame(int argc, char** argv);

}  // namespace ka::app
