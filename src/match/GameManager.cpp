/*
 * Sets up a level and counts it down to the start signal. Start spawns the local avatar and then,
 * on the master client, fills the remaining places with bots. Update drives CountDown each frame;
 * it turns LevelVCaM off for the last five seconds and, at zero, turns the finish objects on and
 * the spawn point parent off. Awake keeps the first live instance, and a later one marks itself so
 * that Start and CountDown do nothing on it. OnDisconnected loads the menu and clears the score.
 */
#include "match/GameManager.h"

#include "match/Launcher.h"
#include "match/SpecialEffects.h"
#include "match/WaitingRoom.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/Math.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "platform/storage/Preferences.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"
#include "services/ServiceAdapters.h"

namespace ka::match {

namespace pref = registry::pref;

void GameManager::fields(Fields& f) {
  f("PlayerTemplate", PlayerTemplate);
  f("BotTemplate", BotTemplate);
  f("Spawnpoints", Spawnpoints);
  f("Spawnpoints_Parent", Spawnpoints_Parent);
  f("Ball", Ball);
  f("finPoints", finPoints);
  f("finPoints1", finPoints1);
  f("finPoints2", finPoints2);
  f("CTF", CTF);
  f("PARENT_finishPoints", PARENT_finishPoints);
  f("timerText", timerText);
  f("StartCamera", StartCamera);
  f("LevelVCaM", LevelVCaM);
  f("PlayerVCaM", PlayerVCaM);
  f("timer", timer);
  f("botNames", botNames);
  f("EventText", EventText);
  f("Loading", Loading);
  f("moveStick", moveStick);
  f("EventPanel", EventPanel);
}

void GameManager::Awake() {
  if (instance.get()) {
    m_duplicate = true;
    engine().destroy(gameObject());
    return;
  }
  instance = refTo(this);
}

// A negative index gives null, like an empty list. With 12 points, index 14 becomes 2. The entry
// found may itself be an empty reference, so callers check the result.
GameObject* GameManager::spawnPoint(std::int32_t index) const {
  if (Spawnpoints.empty() || index < 0) return nullptr;
  auto n = static_cast<std::int32_t>(Spawnpoints.size());
  if (index >= n) {
    log::warning("Spawn index " + std::to_string(index) + " wraps around " + std::to_string(n) + " spawn points");
    index %= n;
  }
  return Spawnpoints[static_cast<std::size_t>(index)].get();
}

void GameManager::Start() {
  if (m_duplicate) return;
  gameservices::ads().hideBanner();
  // A level left during its last five seconds never reopened the sound gate; every level starts open.
  SpecialEffects::count2 = true;
  auto& net = net::network();
  net.setAutomaticallySyncScene(true);
  const int players = net.playerCount();
  // With 3 players botCount is 9 and currentPlayerCount 3, so the bots take spawn indices 3 to 11.
  // With 12 players botCount is 0 and the bot loop is skipped.
  botCount = kContestants - players;
  currentPlayerCount = players;

  const Quat none(1, 0, 0, 0);
  GameObject* own = spawnPoint(WaitingRoomScript::playerXValue);
  net.instantiate(PlayerTemplate.name, own ? own->position() : gameObject().position(), none);

  Ref<Launcher> menu = Launcher::instance.get();
  // Each peer runs Start, so without the master check every peer would add its own set of bots.
  if (!menu.empty() && menu->BotsBool && net.isMasterClient() && botCount >= 1) {
    for (int i = 0; i < botCount; ++i) {
      if (currentPlayerCount >= static_cast<std::int32_t>(Spawnpoints.size())) {
        log::warning("Not enough spawn points for the bots");
        break;
      }
      GameObject* at = Spawnpoints[static_cast<std::size_t>(currentPlayerCount)].get();
      // Room objects: if the master goes, the bots pass to the next one instead of leaving with it.
      auto bot = net.instantiate(BotTemplate.name, at ? at->position() : gameObject().position(), none, true);
      // With 3 players the first bot takes botNames[2]. A count of 0 gives -1, which becomes a
      // huge unsigned value and fails the bounds check, so that bot is not renamed.
      auto nameIndex = static_cast<std::size_t>(currentPlayerCount - 1);
      if (bot && nameIndex < botNames.size()) {
        bot->setName(botNames[nameIndex]);
        // Other peers' copies come named by the template: the buffered call names them too, late
        // joiners included. It runs here at once as well, on the name just given.
        if (auto* view = bot->getComponent<net::NetworkView>()) {
          view->rpc(std::string(registry::rpc::BotNameRpc.name), net::proto::RpcTarget::AllBuffered,
                    {botNames[nameIndex]});
        }
      }
      ++currentPlayerCount;
    }
  }

  auto* view = gameObject().getComponent<net::NetworkView>();
  // The event is counted just on the peer that owns this object's view. Disconnect_Button stores
  // 0, so the next count shows 1.
  if (view && view->isMine()) {
    auto& store = storage::prefs();
    std::int32_t events = store.getInt(pref::Event.name, pref::Event.defaultValue) + 1;
    store.setInt(pref::Event.name, events);
    if (EventText) EventText->text = std::to_string(events);
  }

  if (net.inRoom()) {
    const auto& props = net.client().room().customProperties;
    auto it = props.find(std::string(registry::roomProp::M));
    const std::string* mode = it == props.end() ? nullptr : std::get_if<std::string>(&it->second);
    if (mode && *mode == registry::roomProp::Quick && EventPanel) EventPanel->setActive(false);
  }
}

void GameManager::CountDown() {
  if (m_duplicate) return;
  // Parking at 9000 puts timer above this limit, so it stops falling and neither block below runs
  // again.
  if (timer < 8000) timer -= engine().time().deltaTime;
  if (timerText) timerText->text = std::to_string(math::roundToInt(timer));
  if (timer <= 5) {
    if (LevelVCaM) LevelVCaM->setActive(false);
    if (timerText) timerText->gameObject().setActive(true);
    SpecialEffects::count = true;
    Ref<SpecialEffects> fx = SpecialEffects::instance.get();
    if (fx) fx->PlayCountDown();
    // Step 3 repeats every frame of the last five seconds; closing the gate makes the sound play once.
    SpecialEffects::count2 = false;
  }
  // Must come after the block above, which also runs in the frame that reaches zero: this one
  // hides the text again and reopens the sound gate.
  if (timer <= 0) {
    timer = kParked;
    SpecialEffects::count2 = true;
    if (CTF) CTF->setActive(true);
    if (timerText) timerText->gameObject().setActive(false);
    if (PARENT_finishPoints) PARENT_finishPoints->setActive(true);
    if (Spawnpoints_Parent) Spawnpoints_Parent->setActive(false);
  }
}

void GameManager::LeaveRoom() { net::network().client().leaveRoom(true); }

void GameManager::Disconnect_Button() {
  startRoutine(loadingCover());
  net::network().disconnect();
  storage::prefs().setInt(pref::Event.name, 0);
}

Routine GameManager::loadingCover() {
  if (Loading) Loading->setActive(true);
  co_await wait(2.0f);
  if (Loading) Loading->setActive(false);
}

void GameManager::OnDisconnected(net::DisconnectCause) {
  auto& net = net::network();
  net.loadLevel(registry::scene::kMainMenu);
  restoreRoundList();
  // Goal adds to this score, so it goes back to 0 before another match.
  registry::setScore(net.client(), 0);
}

}  // namespace ka::match
