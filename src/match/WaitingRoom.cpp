#include "match/WaitingRoom.h"

#include <string>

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

void WaitingRoomScript::Start() {
  auto& net = net::network();
  net.setAutomaticallySyncScene(true);
  net.instantiate(PlayerTemplate.name, gameObject().position(), Quat(1, 0, 0, 0));
  if (net.isMasterClient()) {
    startRoutine(enableStartButton());
  } else if (StartButton) {
    StartButton->gameObject().setActive(false);
  }
  auto* view = gameObject().getComponent<net::NetworkView>();
  if (view && view->isMine()) {
    auto& store = storage::prefs();
    store.setInt(pref::Event.name, store.getInt(pref::Event.name, pref::Event.defaultValue) + 1);
    if (engine().activeSceneIndex() >= registry::scene::kFirstCountedLevel && EventText)
      EventText->text = std::to_string(store.getInt(pref::Event.name, pref::Event.defaultValue));
  }
  if (auto sm = engine().find(registry::object::SpecialManager))
    adHandler = refTo(sm->getComponent<gameservices::AdsManager>());
}

Routine WaitingRoomScript::enableStartButton() {
  if (!StartButton) co_return;
  StartButton->gameObject().setActive(true);
  StartButton->interactable = false;
  co_await wait(kStartDelay);
  if (StartButton) StartButton->interactable = true;
}

void WaitingRoomScript::Update() {
  timer -= engine().time().deltaTime;
  if (timer <= 0) {
    if (loading) loading->setActive(false);
    if (cam) cam->setActive(false);
    if (ctf) ctf->setActive(true);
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
  net.client().setRoomVisible(false);
  net.client().setRoomOpen(false);
  const auto& props = net.client().room().customProperties;
  auto it = props.find(std::string(registry::roomProp::M));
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
  if (loading2) loading2->setActive(false);
}

void WaitingRoomScript::disconnect() {
  startRoutine(disconnectCover());
  net::network().disconnect();
}

Routine WaitingRoomScript::disconnectCover() {
  if (cam) cam->setActive(true);
  if (loading3) loading3->setActive(true);
  co_await wait(5.0f);
  if (loading3) loading3->setActive(false);
}

void WaitingRoomScript::OnDisconnected(net::DisconnectCause) { net::network().loadLevel(registry::scene::kMainMenu); }

}  // namespace ka::match
