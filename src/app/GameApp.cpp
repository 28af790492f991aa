#include "app/GameApp.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/AssetsDir.h"
#include "app/Autoplay.h"
#include "app/CommandLine.h"
#include "app/Pace.h"
#include "app/Types.h"
#include "platform/audio/Audio.h"
#include "platform/core/Log.h"
#include "platform/core/Time.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/services/Services.h"
#include "platform/net/EmbeddedServer.h"
#include "platform/net/EnetTransport.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/storage/DataFolder.h"
#include "platform/storage/Files.h"
#include "platform/storage/Preferences.h"

#if KNOCKABOUT_RENDER
#include "render/MixerBackend.h"
#include "render/RenderSystem.h"
#include "render/SdlInput.h"
#endif

#ifndef KA_DEFAULT_ASSETS_DIR
#define KA_DEFAULT_ASSETS_DIR "assets"
#endif
#ifndef KA_ASSETS_FROM_BIN_DIR
#define KA_ASSETS_FROM_BIN_DIR "../share/knockabout/assets"
#endif

namespace ka::app {

namespace {
volatile std::sig_atomic_t g_stop = 0;
/// Most game seconds per real second of --time-scale 0 when the room server is shared (--server).
constexpr double kSharedUnpaced = 20;
/// Most real seconds such a game makes up at full speed after it was held back.
constexpr double kSharedCatchUp = 0.25;
void onSignal(int) { g_stop = 1; }

/// Empty when `file` can be written: its folder exists and takes new files. Else why not.
std::string cannotWriteInto(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return file.string() + " is a folder, not a file";
  if (!std::filesystem::exists(dir, ec)) return "the folder " + dir.string() + " does not exist";
  if (!std::filesystem::is_directory(dir, ec)) return dir.string() + " is not a folder";
  // A file made and removed again: permission bits alone do not tell (root, read-only mounts).
  std::string probe = (dir / ".knockabout-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return "the folder " + dir.string() + " is not writable (" + std::strerror(errno) + ")";
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}
}  // namespace

std::filesystem::path defaultAssetsDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return findAssetsDir(ec ? std::filesystem::path() : exe.parent_path(), KA_ASSETS_FROM_BIN_DIR,
                       std::getenv("KNOCKABOUT_ASSETS"), KA_DEFAULT_ASSETS_DIR);
}

GameApp::GameApp(Options options) : m_options(std::move(options)) {}
GameApp::~GameApp() = default;

/// What one step of init leaves for the next ones.
struct GameApp::Startup {
  std::filesystem::path assets;
  std::filesystem::path dataDir;
#if KNOCKABOUT_RENDER
  std::unique_ptr<render::RenderSystem> window;  ///< opened before the engine, added to it later
#endif
};

bool GameApp::init() {
  Startup s;
  if (!checkFolders(s) || !openWindow(s) || !createEngine(s) || !openPreferences(s)) return false;
  installDevices(s);
  if (!connectRoomServer()) return false;
  registerAllTypes();
  startAutoplay();
  return loadFirstScene();
}

bool GameApp::checkFolders(Startup& s) {
  s.assets = m_options.assetsDir.empty() ? defaultAssetsDir() : m_options.assetsDir;
  std::error_code ec;
  if (!std::filesystem::is_directory(s.assets, ec) || !std::filesystem::is_regular_file(s.assets / "build.json", ec)) {
    std::fprintf(stderr, "knockabout: the assets folder %s is unreadable or has no build.json\n",
                 s.assets.string().c_str());
    return false;
  }
  // Refused now rather than after a whole match played for nothing.
  if (!m_options.summaryJson.empty()) {
    if (auto why = cannotWriteInto(m_options.summaryJson); !why.empty()) {
      std::fprintf(stderr, "knockabout: --summary-json: %s\n", why.c_str());
      return false;
    }
  }
  return true;
}

bool GameApp::openWindow(Startup& s) {
  if (m_options.headless) return true;
  std::string why;
  const char* where = "under a display (X11 or Wayland)";
#if KNOCKABOUT_RENDER
  render::RenderOptions ro;
  ro.window.fullscreen = m_options.fullscreen;
  ro.window.width = m_options.windowWidth;
  ro.window.height = m_options.windowHeight;
  ro.screenshot = m_options.screenshot;
  // Timed from a stage: no screenshot until the stage arms it.
  ro.after = m_options.screenshotStage.empty() ? m_options.after : std::numeric_limits<double>::infinity();
  auto created = render::RenderSystem::create(s.assets, std::move(ro));
  if (created) {
    s.window = std::move(created).value();
    return true;
  }
  why = created.error();
#else
  (void)s;
  why = "this build has no window (KNOCKABOUT_RENDER=OFF)";
  where = "from a build with a window, under a display";
#endif
  if (!m_options.screenshot.empty()) {
    std::fprintf(stderr, "knockabout: --screenshot needs a window, and there is none: %s\n", why.c_str());
    return false;
  }
  // A run that plays or counts its frames by itself needs nobody at a screen.
  if (m_options.autoplay || m_options.frames) {
    std::fprintf(stderr, "knockabout: no window (%s); running headless\n", why.c_str());
    m_options.headless = true;
    return true;
  }
  // Anything else would be a menu nobody can reach.
  std::fprintf(stderr,
               "knockabout: cannot open the game window: %s\n"
               "knockabout: to play, start the game %s; without one, "
               "'knockabout --headless --autoplay' plays a match by itself\n",
               why.c_str(), where);
  return false;
}

bool GameApp::createEngine(Startup& s) {
  EngineConfig cfg;
  cfg.assetsDir = s.assets;
  cfg.seed = m_options.seedGiven ? m_options.seed : static_cast<std::uint64_t>(RealClock().now() * 1e9) ^ 0x5eed;
  cfg.headless = m_options.headless;
  m_engine = std::make_unique<Engine>(cfg);
  if (!m_engine->loadProjectSettings()) {
    std::fprintf(stderr, "knockabout: cannot use the build list in %s\n", s.assets.string().c_str());
    return false;
  }
  return true;
}

bool GameApp::openPreferences(Startup& s) {
  s.dataDir = storage::resolveDataDir(m_options.dataDir);
  if (auto made = storage::createDirectories(s.dataDir); !made) {
    std::fprintf(stderr, "knockabout: %s\n", made.error().c_str());
    return false;
  }
  auto store = storage::PreferenceStore::open(s.dataDir / "prefs.db");
  if (!store) {
    std::fprintf(stderr, "knockabout: %s\n", store.error().c_str());
    return false;
  }
  m_engine->addSystem(std::make_unique<storage::Preferences>(std::move(store).value()));
  m_engine->addSystem(std::make_unique<storage::DataFolder>(s.dataDir));
  return true;
}

void GameApp::installDevices(Startup& s) {
#if KNOCKABOUT_RENDER
  if (s.window) {
    m_render = &m_engine->addSystem(std::move(s.window));
    if (m_options.autoplay) {
      // The driver plays through the scripted touch layer; the window only shows (and takes its own
      // close and resize events).
      auto source = std::make_unique<input::ScriptedSource>();
      const render::Canvas canvas = render::Canvas::fit(
          Vec2(static_cast<float>(m_options.windowWidth), static_cast<float>(m_options.windowHeight)));
      source->setScreen(canvas.pixels, canvas.controlScale());
      input::InputSystem::install(*m_engine, std::move(source));
    } else {
      auto source = std::make_unique<render::SdlInputSource>(*m_engine);
      m_render->attachInput(source.get());
      input::InputSystem::install(*m_engine, std::move(source));
    }
    auto mixer = render::MixerBackend::open();
    if (!mixer) std::fprintf(stderr, "knockabout: no sound (%s)\n", mixer.error().c_str());
    audio::AudioSystem::install(*m_engine, std::move(mixer).valueOr(nullptr));
  } else {
    input::InputSystem::install(*m_engine);
    audio::AudioSystem::install(*m_engine);
  }
#else
  input::InputSystem::install(*m_engine);
  audio::AudioSystem::install(*m_engine);
#endif
  physics::PhysicsSystem::install(*m_engine);
  services::ServicesSystem::install(*m_engine, s.dataDir);
  graphics::quality();
}

bool GameApp::connectRoomServer() {
  // The room server: built in, on loopback, unless one was named.
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  if (m_options.server.empty()) {
    m_server = std::make_unique<net::EmbeddedServer>();
    auto started = m_server->start(0);
    if (!started) {
      log::error(started.error());
      std::fprintf(stderr, "knockabout: the built-in room server could not start (see the log above)\n");
      return false;
    }
    port = *started;
  } else {
    host = m_options.serverHost;
    port = m_options.serverPort;
  }
  Engine* engine = m_engine.get();
  // Unpaced game time (--time-scale 0) runs many times faster than the server's real-time clock: state
  // would then go out faster than the server's per-peer rate allows, and peers running at different
  // speeds would stamp incomparable times. The network then keeps to real time.
  std::function<double()> netClock = [engine] { return engine->time().time; };
  if (m_options.timeScale == 0) netClock = [real = RealClock()] { return real.now(); };
  auto network = std::make_unique<net::NetworkSystem>(*m_engine, net::ClientSettings{},
                                                      net::enetTransportFactory(host, port), netClock);
  // A server of a directory may send a create or join on to the server that holds the room.
  network->client().setRedirectTransports(net::enetAddressTransportFactory());
  m_engine->addSystem(std::move(network));
  return true;
}

void GameApp::startAutoplay() {
  if (!m_options.autoplay) return;
  AutoplaySettings as;
  as.league = m_options.mode == "league";
  as.players = m_options.players;
  as.bots = m_options.bots;
  as.name = m_options.name.empty() ? "Auto" + std::to_string(m_engine->random().range(100, 1000)) : m_options.name;
  as.create = m_options.createRoom;
  as.join = m_options.joinRoom;
  if (!m_options.joinFromList.empty()) {
    as.join = m_options.joinFromList;
    as.fromList = true;
  }
  as.level = m_options.level;
  as.timeout = m_options.timeout;
  as.summaryJson = m_options.summaryJson;
  as.stopAfter = m_options.stopAfter;
  as.buy = m_options.buy;
  m_autoplay = &m_engine->addSystem(std::make_unique<Autoplay>(std::move(as)));
}

bool GameApp::loadFirstScene() {
  if (!m_engine->loadSceneNow(0)) {
    std::fprintf(stderr, "knockabout: the first scene could not be loaded (see the log above)\n");
    return false;
  }
  return true;
}

int GameApp::run() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  RealClock clock;
  double last = clock.now();
  const float fixedFrame = 1.0f / 60.0f;
  std::uint64_t frames = 0;
  [[maybe_unused]] bool stageShotPending = !m_options.screenshotStage.empty();  // windowed builds only
  UnpacedPace shared(kSharedUnpaced, kSharedCatchUp);
  while (!g_stop && !m_engine->quitRequested()) {
    if (m_options.frames && frames >= *m_options.frames) break;
    float dt;
    if (m_options.timeScale == 0) {
      dt = fixedFrame;  // as fast as the machine allows
      if (!m_options.server.empty()) {
        // Peers on a shared server must keep roughly the same game time, or one would wait out the
        // others' round timers in a blink: unpaced, game time still runs at most kSharedUnpaced × real.
        const double ahead = shared.waitBefore(fixedFrame, clock.now());
        if (ahead > 0) std::this_thread::sleep_for(std::chrono::duration<double>(ahead));
      }
    } else if (m_options.frames || !m_options.screenshot.empty()) {
      // Fixed frames: a screenshot after N seconds shows the same game time on any machine.
      dt = static_cast<float>(fixedFrame * m_options.timeScale);
    } else {
      // Hold about 60 frames per second of real time. A window with working vsync is paced by its
      // buffer swap; sleeping as well would make the two clocks beat against each other.
      double target = last + fixedFrame;
      double now = clock.now();
      if (now < target && !swapPaced()) std::this_thread::sleep_for(std::chrono::duration<double>(target - now));
      now = clock.now();
      dt = static_cast<float>(std::min(now - last, 0.25) * m_options.timeScale);
      last = now;
    }
    m_engine->frame(dt);
    ++frames;
#if KNOCKABOUT_RENDER
    // A stage-timed screenshot is armed once its stage is reached, `--after` game seconds later.
    if (stageShotPending && m_autoplay && m_render && m_autoplay->reached(m_options.screenshotStage)) {
      stageShotPending = false;
      m_render->shootAt(m_engine->time().time + m_options.after);
    }
#endif
  }
  if (auto* p = m_engine->system<storage::Preferences>()) static_cast<void>(p->flush());  // failures are logged
  int code = 0;
  if (m_autoplay) {
    bool shotSaved = false;
#if KNOCKABOUT_RENDER
    shotSaved = m_render && m_render->screenshotTaken() && !m_render->screenshotFailed();
#endif
    // A run that ended for its screenshot did what it was asked.
    if (shotSaved) m_autoplay->conclude(*m_engine, "screenshot taken");
    else if (g_stop) m_autoplay->abandon(*m_engine, "interrupted by a signal");
    else if (m_options.frames && frames >= *m_options.frames)
      m_autoplay->abandon(*m_engine, "the frame limit ended the run");
    else m_autoplay->abandon(*m_engine, "the game was closed");
    code = m_autoplay->exitCode();
  }
#if KNOCKABOUT_RENDER
  if (m_render && !m_options.screenshot.empty() && (!m_render->screenshotTaken() || m_render->screenshotFailed())) {
    if (!m_render->screenshotTaken()) std::fprintf(stderr, "knockabout: the game ended before the screenshot time\n");
    code = 1;
  }
  if (m_render) m_render->attachInput(nullptr);
#endif
  m_render = nullptr;
  m_autoplay = nullptr;
  m_engine.reset();
  if (m_server) m_server->stop();
  return code;
}

bool GameApp::swapPaced() const {
#if KNOCKABOUT_RENDER
  return m_render && m_render->window().vsync() && m_render->window().refreshRate() >= 59;
#else
  return false;
#endif
}

int runGame(int argc, char** argv) {
  ParseResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) return cli::refuse("knockabout", parsed.error);
  if (parsed.options.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  GameApp app(std::move(parsed.options));
  if (!app.init()) return 2;
  return app.run();
}

}  // namespace ka::app
