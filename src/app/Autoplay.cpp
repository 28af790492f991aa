/*
 * Plays the game unattended, from the title through menu, waiting room and levels to the end page,
 * by operating its widgets and a scripted stick. endFrame drives it once a frame: it notices a
 * scene load, lets onSceneChanged reset the per-scene state, then calls the handler of that scene.
 * Handlers report through stage, which adds to the m_summary JSON and may end the run at a
 * requested point. conclude, stop and finish move m_outcome away from Running, release the input,
 * save the summary and ask the engine to quit; endFrame then does nothing more.
 */
#include "app/Autoplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

#include "economy/Shop.h"
#include "economy/Wardrobe.h"
#include "match/GameManager.h"
#include "match/Launcher.h"
#include "match/Goal.h"
#include "match/WinPage.h"
#include "platform/core/GameObject.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "platform/storage/Files.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/UiQuery.h"
#include "player/PlayerControllerMobile.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"
#include "teams/FallBall.h"
#include "teams/TeamRound.h"

namespace ka::app {

namespace {

namespace scene = registry::scene;

// Menu widget paths (assets/scenes/02_Menu.json and friends).
constexpr const char* kEnterButton = "Canvas/EnterButton";
constexpr const char* kNameField = "Canvas/StartPanel/NameField";
constexpr const char* kQuickSlider = "Canvas/QuickPanel/QuickSlider";
constexpr const char* kQuickBots = "Canvas/QuickPanel/QuickBots";
constexpr const char* kQuickName = "Canvas/QuickPanel/QuickRoomName";
constexpr const char* kQuickCreate = "Canvas/QuickPanel/CreateQuick";
constexpr const char* kLeagueSlider = "Canvas/LeaguePanel/LeagueSlider";
constexpr const char* kLeagueBots = "Canvas/LeaguePanel/LeagueBots";
constexpr const char* kLeagueName = "Canvas/LeaguePanel/LeagueRoomName";
constexpr const char* kLeagueCreate = "Canvas/LeaguePanel/CreateLeague";
constexpr const char* kPrivateName = "Canvas/PrivatePanel/PrivateRoomName";
constexpr const char* kJoinButton = "Canvas/PrivatePanel/JoinButton";
constexpr const char* kLobbyButton = "Canvas/StartPanel/LobbyButton";
constexpr const char* kStartButton = "Canvas/StartButton";
constexpr const char* kFinalButton = "Canvas/FinalButton";
constexpr const char* kShopButton = "Canvas/Wallet/ShopButton";
constexpr const char* kWardrobeButton = "Canvas/Wallet/WardrobeButton";
constexpr const char* kShopPanel = "Canvas/ShopPanel";
constexpr const char* kWardrobePanel = "Canvas/WardrobePanel";
constexpr const char* kBuyPanel = "Canvas/BuyPanel";
constexpr const char* kBuyConfirm = "Canvas/BuyPanel/Dialog/Confirm";
constexpr const char* kCoinLabel = "Canvas/Wallet/Coins";
/// Seconds between the taps in the shop and the wardrobe: a person looks before the next tap.
constexpr double kShopPace = 0.4;

/// A route point counts as reached this close (ground distance).
constexpr float kReachRadius = 1.5f;
/// Progress is checked this often; less than kMinProgress toward the target means "blocked": jump.
constexpr double kProgressPeriod = 0.75;
// Together with the 0.75 s period this means closing in at less than about 0.67 units a second.
constexpr float kMinProgress = 0.5f;
constexpr double kJumpHold = 0.2;
/// A target not reached in this long is given up for the next one (a detour beats standing still).
constexpr double kTargetPatience = 20;
/// Real seconds between join and create attempts: the server's clock is real time.
constexpr double kRetryPeriod = 0.5;
// Degrees in one radian: multiply to turn atan2's result into degrees, divide to get back to
// radians for sin and cos.
constexpr float kDegrees = 57.29578f;

// Empty when the room has no mode property or holds something other than a string there.
std::string roomMode(const net::Room& room) {
  auto it = room.customProperties.find(std::string(registry::roomProp::M));
  if (it == room.customProperties.end()) return "";
  const std::string* mode = std::get_if<std::string>(&it->second);
  return mode ? *mode : "";
}

// Height is left out, so a point above or below the avatar counts as reached once it stands under
// or over it.
float groundDistance(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

/// Selects the field's text and types over it, as a person replaces a name.
bool typeOver(Engine& engine, const char* path, const std::string& text) {
  // The old text is cleared without notifying, so the field's change handler does not see an empty
  // value before the new text is typed. Returns false if the field is missing or cannot be
  // operated.
  ui::UiQuery ui(engine);
  auto* field = ui.find<ui::InputField>(path);
  if (!field || !field->canOperate()) return false;
  field->setTextWithoutNotify("");
  return ui.type(path, text);
}

// Null without an input system, or when its source is not a scripted one; callers must check.
input::ScriptedSource* scriptedInput() {
  input::InputSystem* in = input::current();
  return in ? in->scripted() : nullptr;
}

/// The local client's own avatar in this scene, or null.
GameObject* ownAvatar(Engine& engine) {
  // Other players' avatars carry the same tag, so ownership of the network view decides.
  for (const auto& obj : engine.findAllWithTag(registry::tag::Player)) {
    if (!obj || !obj->activeInHierarchy()) continue;
    auto* view = obj->getComponent<net::NetworkView>();
    if (view && view->isMine()) return obj.get();
  }
  return nullptr;
}

}  // namespace

// The summary starts with the settings and the result "running", which stays until conclude, stop
// or finish replaces it. A summary saved halfway therefore says that the run had not ended.
Autoplay::Autoplay(AutoplaySettings settings) : m_settings(std::move(settings)) {
  m_summary = {{"result", "running"},           {"mode", m_settings.league ? "League" : "Quick"},
               {"players", m_settings.players}, {"bots", m_settings.bots},
               {"name", m_settings.name},       {"stages", nlohmann::json::array()}};
}

// Uses the steady clock, so neither the pace of game time nor a change of the system's time
// affects it.
double Autoplay::realSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_realStart).count();
}

// True only when both clocks have passed the limit. If game time runs ten times as fast as real
// time, a 15 s limit is up on the game clock after 1.5 s, yet the server still gets its 15 real
// seconds.
bool Autoplay::waitedSince(const Engine& engine, double since, double sinceReal, double seconds) const {
  return engine.time().time - since > seconds && realSeconds() - sinceReal > seconds;
}

// The stage keys in the order they were recorded, repeats included.
std::vector<std::string> Autoplay::stages() const {
  std::vector<std::string> out;
  for (const auto& s : m_summary["stages"]) out.push_back(s["stage"].get<std::string>());
  return out;
}

// Records one step of progress with its details. It may also end the run through conclude, so a
// caller that goes on afterwards has to look at m_outcome.
void Autoplay::stage(Engine& engine, const std::string& key, const std::string& line, nlohmann::json detail) {
  detail["stage"] = key;
  // Rounded to milliseconds: 12.34567 is stored as 12.346.
  detail["time"] = std::round(engine.time().time * 1000.0) / 1000.0;
  detail["line"] = line;
  m_summary["stages"].push_back(std::move(detail));
  if (m_settings.echo) {
    std::printf("autoplay: %s\n", line.c_str());
    std::fflush(stdout);
  }
  // "room" as the stopping point matches both ways of getting into one.
  const bool room = m_settings.stopAfter == "room" && (key == "room created" || key == "room joined");
  if (m_outcome == Outcome::Running && (room || key == m_settings.stopAfter)) {
    // A wait for a count is reached only when everybody is in.
    if (key == "waiting room" && m_summary["stages"].back().value("count", 0) < m_settings.players) return;
    // Reached for a matching key while the run is still going; the summary already holds the stage
    // that caused it.
    conclude(engine, "stopped after " + key);
  }
}

// Tells whether a stage has been recorded, with the same two special cases as stage: "room"
// matches created or joined, and "waiting room" needs the full player count.
bool Autoplay::reached(const std::string& key) const {
  for (const auto& s : m_summary["stages"]) {
    const std::string k = s.value("stage", "");
    if (k == key || (key == "room" && (k == "room created" || k == "room joined"))) {
      // Too few players in this entry; a later entry may have the full count, so the search goes
      // on.
      if (key == "waiting room" && s.value("count", 0) < m_settings.players) continue;
      return true;
    }
  }
  return false;
}

// The planned end, at the stage named by stopAfter. The first ending wins: the guard keeps a later
// call from replacing the result.
void Autoplay::conclude(Engine& engine, const std::string& result) {
  if (m_outcome != Outcome::Running) return;
  m_outcome = Outcome::Done;
  releaseInput();
  m_summary["result"] = result;
  m_summary["gameSeconds"] = engine.time().time;
  saveSummary();
  engine.quit();
}

// The ending for a run that cannot go on. It stores the reason and the scene, and writes to stderr
// whether or not echo is on.
void Autoplay::stop(Engine& engine, const std::string& why) {
  if (m_outcome != Outcome::Running) return;
  m_outcome = Outcome::Stopped;
  releaseInput();
  m_summary["result"] = "stopped";
  m_summary["reason"] = why;
  m_summary["scene"] = engine.activeSceneIndex();
  m_summary["gameSeconds"] = engine.time().time;
  if (m_settings.echo) {
    std::printf("autoplay: stopped: %s\n", why.c_str());
    std::fflush(stdout);
  }
  std::fprintf(stderr, "knockabout: autoplay stopped in scene %d after %.1f s of game time: %s\n",
               engine.activeSceneIndex(), engine.time().time, why.c_str());
  saveSummary();
  engine.quit();
}

void Autoplay::abandon(Engine& engine, const std::string& why) { stop(engine, why); }

// The ending after the way back to the menu. It relies on endPage having put the score, XP and
// coins in the summary; a value that is absent prints as 0.
void Autoplay::finish(Engine& engine) {
  m_outcome = Outcome::Done;
  releaseInput();
  m_summary["result"] = "end page";
  m_summary["gameSeconds"] = engine.time().time;
  m_summary["realSeconds"] = realSeconds();
  if (m_settings.echo) {
    const auto& s = m_summary;
    std::printf("autoplay: summary score %d xp %d coins %d LevelsPlayed %d levels %zu game %.1f s real %.1f s\n",
                s.value("score", 0), s.value("xp", 0), s.value("coins", 0), s.value("LevelsPlayed", 0), m_levels.size(),
                engine.time().time, realSeconds());
    std::fflush(stdout);
  }
  saveSummary();
  engine.quit();
}

void Autoplay::saveSummary() {
  auto saved = writeSummary();
  // Follows the latest attempt, so a later successful write clears an earlier failure.
  m_summaryUnwritten = !saved;
  // It is written at several stages; one message is enough.
  if (!saved && !m_summaryErrorShown) {
    m_summaryErrorShown = true;
    std::fprintf(stderr, "knockabout: %s\n", saved.error().c_str());
  }
}

// No path set means no summary is wanted, which counts as success.
Result<void> Autoplay::writeSummary() {
  if (m_settings.summaryJson.empty()) return {};
  // m_levels is kept apart during play and copied in just before each write.
  m_summary["levels"] = m_levels;
  if (auto written = storage::writeJsonFile(m_settings.summaryJson, m_summary, 2); !written) {
    return fail("cannot write the autoplay summary: " + written.error());
  }
  return {};
}

// The scripted source holds what it was last given, so the stick and the jump key must be let go
// when the driving stops or the scene changes.
void Autoplay::releaseInput() {
  if (auto* in = scriptedInput()) {
    in->releaseStick();
    in->releaseKey(registry::input::kJumpKey);
  }
}

// Order matters here: first the overall time limit, then a scene change, then joining a room, and
// last the handler of the current scene, which relies on the state the earlier steps have set.
void Autoplay::endFrame(Engine& engine) {
  if (m_outcome != Outcome::Running) return;
  if (engine.time().time > m_settings.timeout) {
    stop(engine, "timeout after " + std::to_string(static_cast<int>(m_settings.timeout)) + " s of game time");
    return;
  }
  const int index = engine.activeSceneIndex();
  // A round can load the level it is in again; count loads, not index changes.
  if (index != m_scene || engine.sceneLoadCount() != m_sceneLoads) {
    const int before = m_scene;
    m_scene = index;
    m_sceneLoads = engine.sceneLoadCount();
    // The start is noted on both clocks, because waitedSince compares both.
    m_sceneStart = engine.time().time;
    m_sceneStartReal = realSeconds();
    onSceneChanged(engine, before);
    // onSceneChanged can end the run, and no handler may act after that.
    if (m_outcome != Outcome::Running) return;
  }
  auto* net = net::networkOrNull();
  // Acts on the change from outside to inside a room, so roomJoined runs once for each entry.
  // Without a network system the remembered state stays as it was.
  if (net && net->inRoom() && !m_wasInRoom) roomJoined(engine);
  if (net) m_wasInRoom = net->inRoom();

  if (index == scene::kTitle) {
    // A person taps the title screen's only button; one press is enough, the load follows.
    if (engine.time().time - m_sceneStart > 0.5 && m_tries == 0) {
      // m_tries serves as the "already pressed" mark here; onSceneChanged sets it back to 0 for
      // the next scene.
      ui::UiQuery(engine).press(kEnterButton);
      m_tries = 1;
    }
  } else if (index == scene::kMainMenu) {
    menu(engine);
  } else if (index == scene::kWaitingRoom) {
    waitingRoom(engine);
  } else if (index == scene::kEndPage) {
    // The end page is tested before the level range below, so it is not driven as a level whatever
    // its index.
    endPage(engine);
  } else if (index >= scene::kFirstLeagueLevel) {
    recordLooks(engine);
    // Recording a look can reach the stopping point and end the run, hence the check before
    // driving.
    if (m_outcome == Outcome::Running) level(engine);
  }
}

// Notes how the other players' avatars look on this client, from the pieces and colour received
// over the network. It runs each frame in a level, but adds a stage only when a look differs from
// the last one noted.
void Autoplay::recordLooks(Engine& engine) {
  for (economy::Dummy3* d : engine.findObjectsOfType<economy::Dummy3>()) {
    auto* view = d->getComponent<net::NetworkView>();
    // Leaves out objects without the player tag, this client's own avatar, and avatars whose
    // pieces have not arrived.
    if (!d->gameObject().compareTag(registry::tag::Player) || !view || view->isMine() || !d->piecesReceived()) continue;
    nlohmann::json pieces = nlohmann::json::array();
    std::string line = "look of " + view->ownerNickname() + ": pieces";
    std::vector<std::int32_t> shown;
    for (const economy::Item3& piece : d->characterData.characterSkins)
      if (piece.itemObject.alive() && piece.itemObject->activeSelf()) shown.push_back(piece.ID);
    // Sorted, so the same set of pieces compares equal whatever order the character lists them in.
    std::sort(shown.begin(), shown.end());
    for (std::int32_t id : shown) {
      pieces.push_back(id);
      line += " " + std::to_string(id);
    }
    // Stays null until the colour has arrived. Its arrival then makes the look differ, and the
    // stage is recorded again with the colour.
    nlohmann::json color = nullptr;
    if (const auto c = d->bodyColor(); c && d->colorReceived()) {
      color = {c->r, c->g, c->b};
      char rgb[64];
      std::snprintf(rgb, sizeof rgb, " colour %.3g %.3g %.3g", static_cast<double>(c->r), static_cast<double>(c->g),
                    static_cast<double>(c->b));
      line += rgb;
    }
    nlohmann::json look = {{"pieces", pieces}, {"color", color}};
    // Indexing creates a missing entry as null, which does not equal any look, so the first one
    // seen is recorded.
    nlohmann::json& seen = m_summary["looks"][view->ownerNickname()];
    if (seen == look) continue;
    seen = look;
    stage(engine, "look seen", line);
  }
}

// Sets up the state for the scene just entered. `before` is the scene left behind, which tells a
// normal return to the menu from an unexpected one.
void Autoplay::onSceneChanged(Engine& engine, int before) {
  releaseInput();
  // The title, the menu and the end page share these counters, so they must start afresh in each
  // scene.
  m_tries = 0;
  m_nextTry = 0;
  const int index = m_scene;
  // Coming back from the waiting room or later is right only once the end page has been recorded
  // (m_paid). Otherwise the client was thrown out, and the run stops.
  if (index == scene::kMainMenu && before >= scene::kWaitingRoom) {
    if (m_paid) {
      stage(engine, "back in menu", "back in menu");
      finish(engine);
    } else {
      stop(engine, "sent back to the menu from scene " + std::to_string(before) + " (disconnected?)");
    }
    return;
  }
  // Arriving from an earlier scene: the menu steps begin with the name.
  if (index == scene::kMainMenu) {
    m_menuStep = MenuStep::Name;
  } else if (index == scene::kWaitingRoom) {
    // No player count equals -1, so the first count seen in the room is reported.
    m_shownCount = -1;
    m_startPressed = false;
  } else if (index == scene::kEndPage) {
    // The goal counts were copied while the football level ran; they are stored on leaving it,
    // whether the end page or another level follows.
    if (before == scene::kFootball) recordTeamGoals();
    m_sawEndPage = true;
  } else if (index >= scene::kFirstLeagueLevel) {
    if (before == scene::kFootball) recordTeamGoals();
    // The next level loaded although this client had not finished the last one, so the round ended
    // without it.
    if (before >= scene::kFirstLeagueLevel && !m_finished)
      stage(engine, "round over", "round over before the finish in level " + std::to_string(before));
    // Counts rounds, not distinct levels: playing the same level twice gives two rounds and two
    // entries in m_levels.
    ++m_levelsLoaded;
    m_levels.push_back(index);
    m_countdownDone = false;
    m_finished = false;
    // An empty route makes drive build a new one from this scene's points, and lets playFootball
    // report its start once.
    m_route.clear();
    m_target = 0;
    stage(engine, "level loaded", "level " + std::to_string(index) + " loaded",
          {{"level", index}, {"round", m_levelsLoaded}});
  }
}

// Stores the room's name and mode in the summary. An absent mode is stored as an empty string and
// shown as "none".
void Autoplay::roomJoined(Engine& engine) {
  auto& net = net::network();
  const net::Room& room = net.client().room();
  const std::string mode = roomMode(room);
  m_summary["room"] = room.name;
  m_summary["roomMode"] = mode;
  // Whoever pressed create made the room (a guest may already be in by the time this frame ends).
  const bool created = m_settings.join.empty();
  const std::string what = created ? "room created" : "room joined";
  stage(engine, what, what + " " + room.name + " mode " + (mode.empty() ? "none" : mode),
        {{"room", room.name}, {"mode", mode}});
}

// A step machine that takes at most one step a frame, so the menu can react to a tap before the
// next step looks at it.
void Autoplay::menu(Engine& engine) {
  ui::UiQuery ui(engine);
  auto& net = net::network();
  const double now = engine.time().time;
  switch (m_menuStep) {
    case MenuStep::Name:
      // The field's change handler stores the name and sets the nickname, as typing does.
      if (now - m_sceneStart < 0.2) return;
      if (!typeOver(engine, kNameField, m_settings.name)) {
        stop(engine, std::string("the menu has no name field at ") + kNameField);
        return;
      }
      // With nothing to buy the shop is left out. Its first step and the time it began are set
      // either way.
      m_menuStep = m_settings.buy.empty() ? MenuStep::Connect : MenuStep::Shop;
      m_shopStep = ShopStep::Open;
      m_shopStepAt = now;
      return;
    case MenuStep::Shop:
      if (shop(engine)) m_menuStep = MenuStep::Connect;
      return;
    case MenuStep::Connect:
      if (!net.isConnected()) {
        // The menu connects once; a failed attempt is final, so say why instead of waiting it out.
        if (const auto& failure = net.client().connectFailure()) {
          stop(engine, failure->describe());
          return;
        }
        // Covers an attempt that neither succeeds nor reports a failure.
        if (waitedSince(engine, m_sceneStart, m_sceneStartReal, 30))
          stop(engine, "not connected to the room server 30 s after the menu opened");
        return;
      }
      stage(engine, "connected", "connected");
      m_menuStep = MenuStep::Configure;
      return;
    case MenuStep::Configure: {
      // The room's creator chooses its size, bots and level, so a joining client goes straight to
      // entering.
      if (!m_settings.join.empty()) {
        m_roomName = m_settings.join;
        m_menuStep = MenuStep::Enter;
        return;
      }
      const char* slider = m_settings.league ? kLeagueSlider : kQuickSlider;
      const char* bots = m_settings.league ? kLeagueBots : kQuickBots;
      const char* nameField = m_settings.league ? kLeagueName : kQuickName;
      if (!ui.setSlider(slider, static_cast<float>(m_settings.players))) {
        stop(engine, std::string("the menu has no player-count slider at ") + slider);
        return;
      }
      // A tap flips the toggle, so it is tapped only when its state differs from the wanted one. A
      // menu without the toggle is accepted.
      if (auto* toggle = ui.find<ui::Toggle>(bots); toggle && toggle->isOn() != m_settings.bots) ui.tap(bots);
      // Level buttons are used for Quick rooms alone; level 2 gives the path
      // "Canvas/QuickPanel/Level2".
      if (!m_settings.league) {
        const std::string levelButton = "Canvas/QuickPanel/Level" + std::to_string(m_settings.level);
        if (!ui.press(levelButton)) {
          stop(engine, "the menu has no level button at " + levelButton);
          return;
        }
      }
      // With no name given, a random number is added to the mode, for example "Quick-4821".
      m_roomName = m_settings.create.empty() ? std::string(m_settings.league ? "League-" : "Quick-") +
                                                   std::to_string(engine.random().range(1000, 10000))
                                             : m_settings.create;
      typeOver(engine, nameField, m_roomName);
      m_menuStep = MenuStep::Enter;
      return;
    }
    case MenuStep::Enter: {
      // Checked before the retry timer, so no further press follows once the client is in.
      if (net.inRoom()) {
        m_menuStep = MenuStep::InRoom;
        return;
      }
      const double real = realSeconds();
      // m_nextTry is 0 on entering the menu, so the first attempt is made at once and the others
      // at least half a second apart.
      if (real < m_nextTry) return;
      m_nextTry = real + kRetryPeriod;
      ++m_tries;
      if (m_settings.fromList) {
        joinFromList(engine);
      } else if (!m_settings.join.empty()) {
        // The room may not exist yet: type its name again and press join until it does.
        typeOver(engine, kPrivateName, m_roomName);
        ui.press(kJoinButton);
        if (m_tries == 1 || m_tries % 20 == 0)
          stage(engine, "joining", "joining " + m_roomName + " (try " + std::to_string(m_tries) + ")");
        // realSeconds counts from m_realStart, not from this step. The second condition gives a
        // client that reached the menu late its 200 tries too, about 100 s.
        if (realSeconds() > 120 && m_tries > 200) stop(engine, "room " + m_roomName + " never became joinable");
      } else {
        if (m_tries > 1 && m_tries % 10 != 0) return;  // one create, then a retry now and then
        // Pressed on tries 1, 10, 20 and so on, about 5 s apart. The limit below is therefore
        // first met on try 50, about 25 s after the first press.
        ui.press(m_settings.league ? kLeagueCreate : kQuickCreate);
        if (m_tries > 40) stop(engine, "room " + m_roomName + " could not be created");
      }
      return;
    }
    case MenuStep::InRoom:
      return;  // the menu itself sends a joined client on to the waiting room
  }
}

// Joins by tapping the room's row in the browser. The Enter step calls it at its retry pace, and
// each call does one thing: open the lobby, tap the row, or go on waiting.
void Autoplay::joinFromList(Engine& engine) {
  ui::UiQuery ui(engine);
  if (!net::network().client().inLobby()) {
    // "Join lobby" also opens the browser; the lobby's reports then fill it.
    if (m_tries == 1 || m_tries % 20 == 0) {
      // Pressed on the first try and each twentieth after it, roughly every 10 s, while the client
      // is not in the lobby.
      if (!ui.press(kLobbyButton)) stop(engine, std::string("the menu has no lobby button at ") + kLobbyButton);
    }
    return;
  }
  match::Launcher* menu = engine.findObjectOfType<match::Launcher>();
  if (!menu) {
    stop(engine, "the menu has no Launcher to list rooms");
    return;
  }
  for (const Ref<match::RoomScript>& row : menu->_listings) {
    // Skips rows whose object is gone and rows of other rooms.
    if (!row || row->roomInfo().name != m_roomName) continue;
    // One tap, then time for the join to land before tapping again.
    if (realSeconds() - m_rowTapped < 2) return;
    if (auto* button = row->gameObject().getComponent<ui::Button>()) {
      // Noted before the press, so the 2 s pause runs from this tap.
      m_rowTapped = realSeconds();
      stage(engine, "joining", "joining " + m_roomName + " from the room list (try " + std::to_string(m_tries) + ")");
      button->press();
    }
    // The wanted room is listed, so the waiting message and the give-up check below do not apply.
    return;
  }
  if (m_tries == 1 || m_tries % 20 == 0)
    stage(engine, "joining",
          "waiting for " + m_roomName + " in the room list (" + std::to_string(menu->_listings.size()) +
              " rooms listed)");
  if (realSeconds() > 120 && m_tries > 200) stop(engine, "room " + m_roomName + " never showed in the room list");
}

// Goes to the next enumerator, so ShopStep must list its steps in the order they run. The time
// noted starts the pause before the next tap.
void Autoplay::shopStepDone(Engine& engine) {
  m_shopStep = static_cast<ShopStep>(static_cast<int>(m_shopStep) + 1);
  m_shopStepAt = engine.time().time;
}

// Buys the item, then puts it on in the wardrobe, one tap per call. Returns true once the wardrobe
// is closed again, and false while there is more to do or after the run was stopped.
bool Autoplay::shop(Engine& engine) {
  // Game time: the shop does not wait on the server.
  if (engine.time().time - m_shopStepAt < kShopPace) return false;
  ui::UiQuery ui(engine);
  const std::string& id = m_settings.buy;
  const std::string slot = "Slot" + id;
  // Usable only after the Tab step has set m_shopPage. For item 12 on a page called Hats, the shop
  // path is "Canvas/ShopPanel/Card/Pages/Hats/Slot12/Item".
  const auto itemPath = [&](const char* panel) {
    return std::string(panel) + "/Card/Pages/" + m_shopPage + "/" + slot + "/Item";
  };
  // On false the run has already been stopped, so the caller only has to return.
  const auto pressOrStop = [&](const std::string& path, const std::string& what) {
    if (ui.press(path)) return true;
    stop(engine, "the menu has no " + what + " at " + path);
    return false;
  };
  const economy::Item2* item = economy::Database_JSON::NewGetItemByID(id);
  switch (m_shopStep) {
    case ShopStep::Open:
      if (!item) {
        stop(engine, "the item catalogue has no entry " + id + " to buy");
        return false;
      }
      if (pressOrStop(kShopButton, "shop button")) shopStepDone(engine);
      return false;
    case ShopStep::Tab: {
      Ref<GameObject> pages = engine.find(std::string(kShopPanel) + "/Card/Pages");
      m_shopPage.clear();
      // The item's page is found by looking for its slot among the pages' children, not from the
      // catalogue. The wardrobe steps use the same page name for their tab.
      for (GameObject* page : pages ? pages->children() : std::vector<GameObject*>{})
        if (page->findChild(slot)) m_shopPage = page->name();
      if (m_shopPage.empty()) {
        stop(engine, "the shop has no button for item " + id);
        return false;
      }
      if (!pressOrStop(std::string(kShopPanel) + "/Card/Tabs/" + m_shopPage, "shop tab")) return false;
      stage(engine, "shop open", "shop open on " + m_shopPage + ", " + ui.text(kCoinLabel) + " coins",
            {{"page", m_shopPage}});
      shopStepDone(engine);
      return false;
    }
    case ShopStep::Item:
      if (pressOrStop(itemPath(kShopPanel), "shop item")) shopStepDone(engine);
      return false;
    case ShopStep::Confirm:
      // An item that was already owned opens no buy panel, so there is nothing to confirm. The run
      // goes on and wears it.
      if (item->isPurchased && !ui.shown(kBuyPanel)) {
        stage(engine, "bought", "item " + id + " (" + item->itemName + ") was bought before", {{"item", id}});
      } else {
        auto* confirm = ui.find<ui::Button>(kBuyConfirm);
        if (!confirm) {
          stop(engine, std::string("the shop opened no buy panel at ") + kBuyPanel);
          return false;
        }
        // Read before the press, so that the difference afterwards is what the wallet really lost.
        const int coins = storage::prefs().getInt(registry::pref::Coins.name, 0);
        if (!confirm->canOperate()) {
          stop(engine, "cannot buy item " + id + " (" + item->itemName + "): it costs " +
                           std::to_string(item->itemCost) + " coins and the wallet holds " + std::to_string(coins));
          return false;
        }
        ui.press(kBuyConfirm);
        // Looked at straight after the press, which relies on the button's handler completing the
        // purchase within that call.
        if (!item->isPurchased) {
          stop(engine, "the purchase of item " + id + " did not go through (see the log)");
          return false;
        }
        const int left = storage::prefs().getInt(registry::pref::Coins.name, 0);
        stage(engine, "bought",
              "bought item " + id + " (" + item->itemName + ") for " + std::to_string(coins - left) + " coins, " +
                  std::to_string(left) + " left",
              {{"item", id}, {"cost", coins - left}, {"coins", left}});
      }
      shopStepDone(engine);
      return false;
    // The shop has to be closed before the wardrobe button is pressed in the next step.
    case ShopStep::Close:
      if (pressOrStop(std::string(kShopPanel) + "/Card/Header/Close", "shop's close button")) shopStepDone(engine);
      return false;
    case ShopStep::WardrobeOpen:
      if (pressOrStop(kWardrobeButton, "wardrobe button")) shopStepDone(engine);
      return false;
    case ShopStep::WardrobeTab:
      // Uses the page name found in the shop, so both panels must name their pages alike.
      if (pressOrStop(std::string(kWardrobePanel) + "/Card/Tabs/" + m_shopPage, "wardrobe tab")) shopStepDone(engine);
      return false;
    case ShopStep::Wear: {
      if (!pressOrStop(itemPath(kWardrobePanel), "wardrobe item")) return false;
      // The choice read off the preview is what the avatar will wear and send in the level.
      const std::int32_t piece = std::stoi(id);
      // The current selection of each of the nine wardrobe categories. The item is worn if its
      // number is among them, so its category need not be known here.
      const std::int32_t selections[9] = {economy::Dummy3::currentTOP,       economy::Dummy3::currentBOTTOM,
                                          economy::Dummy3::currentOUTFIT,    economy::Dummy3::currentPOUCH,
                                          economy::Dummy3::currentACCESSORY, economy::Dummy3::currentHAT,
                                          economy::Dummy3::currentBAG,       economy::Dummy3::currentMISC,
                                          economy::Dummy3::currentEYE};
      const bool worn = std::find(std::begin(selections), std::end(selections), piece) != std::end(selections);
      // The press worked as a tap but did not change the selection, so the avatar would enter the
      // level without the item.
      if (!worn) {
        stop(engine, "item " + id + " is not worn after its wardrobe button");
        return false;
      }
      stage(engine, "wearing", "wearing item " + id + " (" + item->itemName + ")", {{"item", id}});
      shopStepDone(engine);
      return false;
    }
    case ShopStep::WardrobeClose:
      if (!pressOrStop(std::string(kWardrobePanel) + "/Card/Header/Close", "wardrobe's close button")) return false;
      // The only step that reports the shop as done, which sends the menu on to Connect.
      return true;
  }
  return true;
}

// Reports the player count as it changes, then presses start if this client is the master and
// enough players are in. The other clients only wait for the level to load.
void Autoplay::waitingRoom(Engine& engine) {
  auto& net = net::network();
  if (!net.inRoom()) return;
  const net::Room& room = net.client().room();
  // Covers players leaving as well as joining.
  if (room.playerCount() != m_shownCount) {
    m_shownCount = room.playerCount();
    stage(engine, "waiting room",
          "waiting room players " + std::to_string(m_shownCount) + "/" + std::to_string(m_settings.players),
          {{"count", m_shownCount}, {"max", room.maxPlayers}});
  }
  // The wanted number comes from the settings, so start may be pressed in a room with places left.
  if (!net.isMasterClient() || m_shownCount < m_settings.players) return;
  ui::UiQuery ui(engine);
  auto* start = ui.find<ui::Button>(kStartButton);
  if (!start || !start->canOperate()) return;  // the button opens 30 s after the room began
  const double now = engine.time().time;
  // The level's load replaces this scene, so still being here 15 s later on both clocks means that
  // it failed.
  if (m_startPressed && waitedSince(engine, m_startPressedAt, m_startPressedAtReal, 15)) {
    stop(engine, "the first level did not load 15 s after start was pressed (see the log)");
    return;
  }
  // One press is enough; from here on the handler only watches the limit above.
  if (m_startPressed) return;
  if (ui.press(kStartButton)) {
    if (!m_startPressed) stage(engine, "start pressed", "start pressed");
    m_startPressed = true;
    m_startPressedAt = now;
    m_startPressedAtReal = realSeconds();
  }
}

// Waits for the countdown, keeps the team goals up to date, then leaves the steering to drive
// until this client has finished.
void Autoplay::level(Engine& engine) {
  Ref<match::GameManager> gm = match::GameManager::instance.get();
  if (!m_countdownDone) {
    // A timer at kParked or above is taken as the end of the countdown.
    if (gm.alive() && gm->timer >= match::GameManager::kParked) {
      m_countdownDone = true;
      stage(engine, "countdown done", "countdown done");
    } else {
      if (waitedSince(engine, m_sceneStart, m_sceneStartReal, 60))
        stop(engine, "the countdown of this level never ended");
      return;
    }
  }
  // Goals still arriving from the master after this client's own whistle count for the level too.
  if (auto* round = engine.findObjectOfType<teams::TeamDelete>()) {
    // Copied each frame because recordTeamGoals runs after the scene has changed, when this round
    // object may no longer be there.
    m_redGoals = round->leftcount;
    m_blueGoals = round->rightcount;
  }
  if (m_finished) return;
  drive(engine);
}

// Steers the avatar along the level's route. A scene with a TeamDelete object is a football round
// and goes to playFootball instead.
void Autoplay::drive(Engine& engine) {
  if (auto* round = engine.findObjectOfType<teams::TeamDelete>()) {
    playFootball(engine, *round);
    return;
  }
  const double now = engine.time().time;
  auto* goal = engine.findObjectOfType<match::Goal>();
  // This client has crossed the line: let go of the controls and report the score, which is 0 if
  // there is no local player.
  if (goal && goal->CrossedGoal) {
    m_finished = true;
    releaseInput();
    auto* local = net::network().client().localPlayer();
    const int score = local ? registry::getScore(*local) : 0;
    stage(engine, "finished", "finished level " + std::to_string(m_scene) + " score " + std::to_string(score),
          {{"level", m_scene}, {"score", score}});
    return;
  }
  GameObject* avatar = ownAvatar(engine);
  if (!avatar) {
    // The avatar may appear some time after the level has loaded, so its absence is an error only
    // after 15 s.
    if (now - m_sceneStart > 15) stop(engine, "no avatar of this player in level " + std::to_string(m_scene));
    return;
  }
  input::ScriptedSource* in = scriptedInput();
  if (!in) {
    stop(engine, "the input source cannot be scripted");
    return;
  }
  // Built once per level: the manager's finPoints in their order, without the null ones, then the
  // goal if there is one.
  if (m_route.empty()) {
    Ref<match::GameManager> gm = match::GameManager::instance.get();
    if (gm.alive())
      for (const auto& p : gm->finPoints)
        if (p) m_route.push_back(p->position());
    // Remembered because the end of the route means something else without a goal: nothing there
    // will ever report a finish.
    m_routeHasGoal = goal != nullptr;
    if (goal) m_route.push_back(goal->gameObject().position());
    if (m_route.empty()) {
      stop(engine, "level " + std::to_string(m_scene) + " has neither route points nor a finish volume");
      return;
    }
    m_target = 0;
    m_targetSince = now;
    // Gives the avatar a full period to move before its progress is first judged.
    m_progressCheck = now + kProgressPeriod;
    m_progressDistance = groundDistance(avatar->position(), m_route[0]);
    stage(engine, "driving",
          "driving to the finish over " + std::to_string(m_route.size()) + " points" +
              (goal ? "" : " (this level has no finish volume)"),
          {{"points", m_route.size()}, {"goal", goal != nullptr}});
  }

  const Vec3 pos = avatar->position();
  // Next target: skip points reached, or given up on after a long try.
  while (m_target + 1 < m_route.size() &&
         (groundDistance(pos, m_route[m_target]) < kReachRadius || now - m_targetSince > kTargetPatience)) {
    // The loop stops at the last point, so the final target is kept however long it takes.
    // Resetting the time gives each new target its own 20 s.
    ++m_target;
    m_targetSince = now;
    // Measured anew against the new target. The old, smaller distance would make the next check
    // read as lost ground and cause a needless jump.
    m_progressDistance = groundDistance(pos, m_route[m_target]);
  }
  const Vec3 target = m_route[m_target];
  const float distance = groundDistance(pos, target);
  // Without a goal, arriving at the last point cannot end the level, so the run stops with that
  // reason instead of standing there until the timeout.
  if (!m_routeHasGoal && m_target + 1 == m_route.size() && distance < kReachRadius) {
    stop(engine,
         "reached the end of the route in level " + std::to_string(m_scene) + ", which has no finish volume (Goal)");
    return;
  }
  if (pos.y < -50) {
    // No respawn volume caught the fall: the avatar is gone for this round.
    stop(engine, "the avatar fell out of level " + std::to_string(m_scene) + " and nothing put it back");
    return;
  }

  // The controller turns the stick camera-relative: stick angle = wanted heading - camera heading.
  float camHeading = 0;
  // Without a controller or a camera the heading stays 0, and the stick then points along the
  // world's axes.
  if (auto* pc = avatar->getComponent<player::PlayerControllerMobile>(); pc && pc->Cam)
    camHeading = math::heading(pc->Cam->rotation());
  // With x before z the angle is measured from +z towards +x: a target straight along +x gives 90
  // degrees.
  const float wanted = std::atan2(target.x - pos.x, target.z - pos.z) * kDegrees;
  // The difference goes the short way round. With the camera at 90 and a wanted heading of 0 it is
  // -90, which gives the stick (-1, 0), full left. Sine and cosine keep the stick at full tilt in
  // any direction.
  const float stickAngle = math::deltaAngle(camHeading, wanted) / kDegrees;
  in->setStick(Vec2(std::sin(stickAngle), std::cos(stickAngle)));

  // Jump when the next point is higher, or when the avatar stopped closing in on it.
  bool jump = target.y > pos.y + 0.75f && distance < 6;
  if (now >= m_progressCheck) {
    // From 12.0 to 11.8 in one period is a gain of 0.2, below 0.5, so the avatar jumps; from 12.0
    // to 10.0 it runs on.
    if (m_progressDistance - distance < kMinProgress) jump = true;
    m_progressDistance = distance;
    m_progressCheck = now + kProgressPeriod;
  }
  // The progress check asks for a jump in a single frame; this window keeps the key down for 0.2 s
  // from then. A hold that is still running is not extended.
  if (jump && now >= m_jumpUntil) m_jumpUntil = now + kJumpHold;
  if (now < m_jumpUntil) in->holdKey(registry::input::kJumpKey);
  else in->releaseKey(registry::input::kJumpKey);
}

// Plays a football round until its whistle, steering each frame to the point footballTarget picks
// from the avatar, the ball and the goal.
void Autoplay::playFootball(Engine& engine, const teams::TeamDelete& round) {
  if (round.roundsEnded() > 0) {
    m_finished = true;
    releaseInput();
    auto* local = net::network().client().localPlayer();
    const int score = local ? registry::getScore(*local) : 0;
    stage(engine, "team round over",
          "team round over: red " + std::to_string(round.leftcount) + " blue " + std::to_string(round.rightcount) +
              " score " + std::to_string(score),
          {{"level", m_scene}, {"leftcount", round.leftcount}, {"rightcount", round.rightcount}, {"score", score}});
    return;
  }
  GameObject* avatar = ownAvatar(engine);
  input::ScriptedSource* in = scriptedInput();
  Ref<teams::FallBall_Movement> ball = teams::FallBall_Movement::instance.get();
  // Nothing can be steered without all of these. It waits without a limit of its own, so the run's
  // overall timeout applies.
  if (!avatar || !in || !ball.alive() || !ball->gameObject().activeInHierarchy()) return;
  auto* pc = avatar->getComponent<player::PlayerControllerMobile>();
  // Attack the goal that pays this side: behind the ball as seen from that goal, then through it.
  Vec3 aim = ball->gameObject().position();
  const std::string side = teams::localTeam();
  for (auto* g : engine.findObjectsOfType<teams::TeamGoal>()) {
    // If no goal carries this side's name, the aim stays on the ball itself.
    if (g->teams.name == side) aim = g->gameObject().position();
  }
  if (m_route.empty()) {
    // The point is not steered to. It only makes the route non-empty, so that the stage is
    // reported once per round.
    m_route.push_back(aim);
    stage(engine, "driving", "running for the ball");
  }
  const Vec3 pos = avatar->position();
  bool kick = false;
  // Also sets `kick`, which decides below whether jump is held.
  const Vec3 target = teams::footballTarget(pos, ball->gameObject().position(), aim, kick);
  float camHeading = 0;
  if (pc && pc->Cam) camHeading = math::heading(pc->Cam->rotation());
  const float wanted = std::atan2(target.x - pos.x, target.z - pos.z) * kDegrees;
  // The same camera-relative steering as in drive.
  const float stickAngle = math::deltaAngle(camHeading, wanted) / kDegrees;
  in->setStick(Vec2(std::sin(stickAngle), std::cos(stickAngle)));
  // Holding jump next to the ball kicks it hard.
  if (kick) in->holdKey(registry::input::kJumpKey);
  else in->releaseKey(registry::input::kJumpKey);
}

// Called from onSceneChanged on leaving a football level. Each round adds one entry, in the order
// played.
void Autoplay::recordTeamGoals() {
  // Every peer counts the goals the master announced; the counts as the level is left are the round's.
  m_summary["teamRounds"].push_back({{"leftcount", m_redGoals}, {"rightcount", m_blueGoals}});
  // Cleared so that the next football round does not start from this one's goals.
  m_redGoals = 0;
  m_blueGoals = 0;
}

void Autoplay::recordTable() {
  // The page's final table, as this client shows it: several processes can compare their views.
  nlohmann::json table = nlohmann::json::array();
  for (const match::Standing& s : match::WinPage::FinalTable.get())
    table.push_back({{"place", s.place}, {"name", s.nickname}, {"actor", s.actorNumber}, {"score", s.score}});
  // Replaces the table of an earlier call, so the last one recorded is the one kept.
  m_summary["scores"] = table;
}

// Works in two parts: it first records what the page paid out, once, then waits for the final
// button and presses it until the menu loads.
void Autoplay::endPage(Engine& engine) {
  if (!m_paid) {
    // The page pays before its first frame's update; this runs at the end of the frame that loaded it.
    if (engine.time().time <= m_sceneStart) return;
    auto* page = engine.findObjectOfType<match::WinPage>();
    if (!page) {
      // The page object gets 5 s to appear before its absence counts as an error.
      if (engine.time().time - m_sceneStart > 5) stop(engine, "the end page has no WinPage");
      return;
    }
    // The page pays in its first frame; by the end of that frame the totals are stored.
    const int score = match::WinPage::ScoreVal;
    const int levelsPlayed = storage::prefs().getInt(registry::pref::LevelsPlayed.name, 0);
    m_summary["score"] = score;
    m_summary["xp"] = page->XP;
    m_summary["coins"] = page->Coins;
    m_summary["LevelsPlayed"] = levelsPlayed;
    // These two are the player's stored totals; xp and coins above are what this match paid.
    m_summary["totalXp"] = storage::prefs().getInt(registry::pref::CurrentAtEndPage.name, 0);
    m_summary["totalCoins"] = storage::prefs().getInt(registry::pref::Coins.name, 0);
    recordTable();
    // Also tells onSceneChanged that a return to the menu from here on is the normal end of the
    // run.
    m_paid = true;
    stage(engine, "end page",
          "end page score " + std::to_string(score) + " xp " + std::to_string(page->XP) + " coins " +
              std::to_string(page->Coins) + " LevelsPlayed " + std::to_string(levelsPlayed),
          {{"score", score}, {"xp", page->XP}, {"coins", page->Coins}, {"LevelsPlayed", levelsPlayed}});
    // Saved at once, so the results are on disk even if the run does not get back to the menu.
    saveSummary();
    return;
  }
  ui::UiQuery ui(engine);
  if (!ui.shown(kFinalButton)) {
    // Until the button is shown there is nothing to press, and after 30 s the run gives up on it.
    if (engine.time().time - m_sceneStart > 30) stop(engine, "the end page never showed its final button");
    return;
  }
  // A person reads the page for a few real seconds, in which late scores still reach the table.
  if (!m_finalPressed && !waitedSince(engine, m_sceneStart, m_sceneStartReal, kReadTableSeconds)) return;
  const double real = realSeconds();
  // After the first press the button is pressed again every 3 real seconds for as long as the page
  // is still there.
  if (m_finalPressed && real < m_nextTry) return;
  if (ui.press(kFinalButton)) {
    if (!m_finalPressed) {
      // Replaces the table taken at the payout. Later presses do not record it again.
      recordTable();  // the table as it stands when the player leaves it
      saveSummary();
      stage(engine, "final button", "final button pressed");
    }
    m_finalPressed = true;
    m_nextTry = real + 3;
  }
}

}  // namespace ka::app
