/*
 * Runs the room where players gather before a match. Start spawns the local player's avatar, and
 * the master stamps the room with the time waiting began, so the start button's delay counts from
 * that stamp and carries over to a new master. startGame closes the room and loads a level
 * according to the room's mode. Update meanwhile takes down the loading cover and refreshes the
 * player count, and a lost connection leads back to the main menu.
 */
#include "match/WaitingRoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "match/Launcher.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "platform/storage/Preferences.h"
#include "registry/Registry.h"
#include "services/ServiceAdapters.h"

namespace ka::match {

namespace pref = registry::pref;

void WaitingRoomScript::fields(Fields& f) {
  f("PlayerTemplate", PlayerTemplate);
  f("StartButton", StartButton);
  f("timer", timer);
  f("loading", loading);
  f("cam", cam);
  f("ctf", ctf);
  f("PlayerCount", PlayerCount);
  f("loading2", loading2);
  f("loading3", loading3);
  f("EventText", EventText);
}

namespace {

/// Server time in whole milliseconds, wrapping like the 32-bit property that carries it.
std::uint32_t serverMs(const net::Client& client) {
  // Goes through 64 bits because converting an out-of-range double straight to 32 bits is
  // undefined. At 4294968 seconds the 4294968000 ms wrap to 704.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(client.serverTime() * 1000.0)));
}

/// Seconds since the room's waiting room began, 0 when the room does not say (yet).
float secondsSinceRoomStart(const net::NetworkSystem& net) {
  if (!net.inRoom()) return 0;
  const auto& props = net.client().room().customProperties;
  auto it = props.find(std::string(registry::roomProp::WaitingSince));
  if (it == props.end() || !std::holds_alternative<std::int32_t>(it->second)) return 0;
  // The property is signed, so late clock values are stored as negatives and the cast restores
  // them. A stamp of -296 becomes 4294967000; with the clock at 704 the difference is 1000 ms, or
  // 1 second.
  const auto since = static_cast<std::uint32_t>(std::get<std::int32_t>(it->second));
  // Unsigned difference: right across the wrap of the 32-bit millisecond clock.
  const std::uint32_t elapsed = serverMs(net.client()) - since;
  // A start "in the future" (clock estimates differ by a round trip) counts as now.
  if (elapsed > 0x80000000u) return 0;
  return static_cast<float>(elapsed) / 1000.0f;
}

}  // namespace

void WaitingRoomScript::Awake() {
  if (StartButton) StartButton->interactable = false;
}

void WaitingRoomScript::Start() {
  auto& net = net::network();
  net.setAutomaticallySyncScene(true);
  net.instantiate(PlayerTemplate.name, gameObject().position(), Quat(1, 0, 0, 0));
  if (net.isMasterClient()) {
    // Written only when absent, so a later master entering this scene does not restart the wait.
    if (net.inRoom() && !net.client().room().customProperties.count(std::string(registry::roomProp::WaitingSince))) {
      net.client().setRoomProperties(
          {{std::string(registry::roomProp::WaitingSince), static_cast<std::int32_t>(serverMs(net.client()))}});
    }
    setUpStartButton();
  } else if (StartButton) {
    // Hidden rather than removed: setUpStartButton shows it again if this client becomes master.
    StartButton->gameObject().setActive(false);
  }
  auto* view = gameObject().getComponent<net::NetworkView>();
  if (view && view->isMine()) {
    auto& store = storage::prefs();
    // On the first visit the default is read, so default + 1 is stored. The count rises in any
    // scene, while the text is filled only from kFirstCountedLevel on.
    store.setInt(pref::Event.name, store.getInt(pref::Event.name, pref::Event.defaultValue) + 1);
    if (engine().activeSceneIndex() >= registry::scene::kFirstCountedLevel && EventText)
      EventText->text = std::to_string(store.getInt(pref::Event.name, pref::Event.defaultValue));
  }
  if (auto sm = engine().find(registry::object::SpecialManager))
    adHandler = refTo(sm->getComponent<gameservices::AdsManager>());
}

void WaitingRoomScript::setUpStartButton() {
  // Start and OnMasterClientSwitched can both get here; the flag keeps a second call from
  // disabling the button again and starting another delay.
  if (m_startButtonSetUp || !StartButton) return;
  m_startButtonSetUp = true;
  StartButton->gameObject().setActive(true);
  StartButton->interactable = false;
  // A stamp 4 seconds old leaves kStartDelay - 4 to wait, and one older than the delay gives 0
  // instead of a negative wait. Without a stamp the full delay applies.
  startRoutine(enableStartButton(std::max(0.0f, kStartDelay - secondsSinceRoomStart(net::network()))));
}

Routine WaitingRoomScript::enableStartButton(float delay) {
  co_await wait(delay);
  if (StartButton) StartButton->interactable = true;
}

void WaitingRoomScript::OnMasterClientSwitched(const net::Player&) {
  // The callback does not say that this client is the new master, so that is checked here.
  if (net::network().isMasterClient()) setUpStartButton();
}

void WaitingRoomScript::Update() {
  timer -= engine().time().deltaTime;
  if (timer <= 0) {
    if (loading) loading->setActive(false);
    if (cam) cam->setActive(false);
    if (ctf) ctf->setActive(true);
    // 1e13 seconds is over 300,000 years, so this block does not run a second time.
    timer = 1e13f;
  }
  auto& net = net::network();
  if (PlayerCount && net.inRoom()) {
    PlayerCount->text = "Players in room: " + std::to_string(net.playerCount()) + " / " +
                        std::to_string(net.client().room().maxPlayers);
  }
}

void WaitingRoomScript::OnPlayerEnteredRoom(const net::Player&) { playerXValue = playerXValue + 1; }

void WaitingRoomScript::startGame() {
  auto& net = net::network();
  if (!net.isMasterClient()) return;
  // The room is hidden and closed before the level load is requested, so that nobody joins a match
  // already starting.
  net.client().setRoomVisible(false);
  net.client().setRoomOpen(false);
  const auto& props = net.client().room().customProperties;
  auto it = props.find(std::string(registry::roomProp::M));
  // A missing property and one that is not a string both give null, and then neither branch below
  // is taken.
  const std::string* mode = it == props.end() ? nullptr : std::get_if<std::string>(&it->second);
  if (mode && *mode == registry::roomProp::League) {
    net.loadLevel(registry::scene::kFirstLeagueLevel);
  } else if (mode && *mode == registry::roomProp::Quick) {
    Ref<Launcher> menu = Launcher::instance.get();
    if (menu.empty()) {
      log::warning("Quick match without a menu: no level chosen");
      return;
    }
    net.loadLevel(menu->sceneNum);
  }
  // Any other mode (the random-join fallback room has none): the room stays closed, nothing loads.
}

void WaitingRoomScript::LoadingDummy() { startRoutine(loadingCover()); }

Routine WaitingRoomScript::loadingCover() {
  gameservices::ads().hideBanner();
  if (loading2) loading2->setActive(true);
  co_await wait(5.0f);
  // Checked again because the object may have gone during the five seconds.
  if (loading2) loading2->setActive(false);
}

void WaitingRoomScript::disconnect() {
  // The cover is started first, since disconnecting leads to OnDisconnected and a scene load,
  // after which there is nothing left to cover.
  startRoutine(disconnectCover());
  net::network().disconnect();
}

Routine WaitingRoomScript::disconnectCover() {
  if (cam) cam->setActive(true);
  if (loading3) loading3->setActive(true);
  co_await wait(5.0f);
  if (loading3) loading3->setActive(false);
}

// The cause is ignored: leaving through disconnect() and losing the connection both end in the
// main menu.
void WaitingRoomScript::OnDisconnected(net::DisconnectCause) { net::network().loadLevel(registry::scene::kMainMenu); }

}  // namespace ka::match
