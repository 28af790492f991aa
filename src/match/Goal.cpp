/*
 * Runs the finish of a round: counts the avatars that enter the trigger, scores the local one and
 * moves the room to the next scene. Start, Update and endDecision each try to settle that scene,
 * which peers in a room share through room properties. Each peer counts finishers for itself, but
 * the master client alone starts the end, when enough avatars are in or the timer runs out.
 * endDecision chooses the scene, and endRoutine loads it after two pauses if this client may still
 * do so.
 */
#include "match/Goal.h"

#include <algorithm>

#include "match/SpecialEffects.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/Collider.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"

namespace ka::match {

void Goal::fields(Fields& f) {
  f("playerCount", playerCount);
  f("reachedGoal", reachedGoal);
  f("score", score);
  f("NameTexts", NameTexts);
  f("tempTextCount", tempTextCount);
  f("playerName", playerName);
  f("player", player);
  f("sceneManager", sceneManager);
  f("leaderboardRight", leaderboardRight);
  f("leaderboardLeft", leaderboardLeft);
  f("leaderboardTag", leaderboardTag);
  f("TimeView", TimeView);
  f("OutView", OutView);
  f("CrossedGoal", CrossedGoal);
  f("Win", Win);
  f("Win2", Win2);
  f("LBCam", LBCam);
  f("TimerText", TimerText);
  f("Timer", Timer);
  f("TimerBool", TimerBool);
  f("TempObj", TempObj);
  f("CTF", CTF);
  f("loading2", loading2);
  f("Ribbon", Ribbon);
}

void Goal::Start() {
  auto* n = net::networkOrNull();
  if (n && n->inRoom()) {
    // In a room the pick may not have arrived yet; m_picked then stays false and Update asks again
    // each frame.
    syncRoundPick();
  } else if (auto& fx = SpecialEffects::instance.get(); fx.alive()) {
    sceneManager = pickNextRound(*fx);
    m_picked = true;
  }
  if (n) n->setAutomaticallySyncScene(true);
}

// Returns false while there is no pick for this scene, and the caller must ask again. A published
// list carries the pick as its last entry: 4, 7, 2 gives 2. If the room holds none that fits, the
// master picks and publishes.
bool shareRoundPick(std::int32_t& pick) {
  auto* n = net::networkOrNull();
  auto& fx = SpecialEffects::instance.get();
  if (!n || !n->inRoom() || !fx.alive()) return false;
  auto& client = n->client();
  const auto& props = client.room().customProperties;
  const auto at = props.find(std::string(registry::roomProp::RoundsPickedAt));
  const auto list = props.find(std::string(registry::roomProp::RoundsPicked));
  const auto generation = static_cast<std::int32_t>(client.sceneGeneration());
  // The room may still hold the previous round's list, so the stamp must equal the current scene
  // generation: at generation 3, a list stamped 2 is not taken as this round's pick.
  if (at != props.end() && list != props.end() && asInt(at->second, -1) == generation) {
    std::vector<std::int32_t> picked;
    const std::string* text = std::get_if<std::string>(&list->second);
    if (text && parseRounds(*text, picked) && !picked.empty() && adoptRoundList(*fx, picked)) {
      pick = picked.back();
      return true;
    }
    log::warning("Round list in the room does not fit this match's list; picking here");
  }
  if (!n->isMasterClient()) return false;  // the master's pick is on its way
  // The match's earlier picks come from the room too, so a master that took over continues its list.
  if (list != props.end()) {
    std::vector<std::int32_t> picked;
    const std::string* text = std::get_if<std::string>(&list->second);
    if (text && parseRounds(*text, picked)) adoptRoundList(*fx, picked);
  }
  // Picking comes before publishing, as readers take the last entry of the published list for the
  // pick. List and stamp go out in one call because the stamp vouches for the list.
  pick = pickNextRound(*fx);
  client.setRoomProperties({{std::string(registry::roomProp::RoundsPicked), formatRounds(fx->removedScenes)},
                            {std::string(registry::roomProp::RoundsPickedAt), generation}});
  return true;
}

void Goal::syncRoundPick() {
  if (!m_picked) m_picked = shareRoundPick(sceneManager);
}

void Goal::OnTriggerEnter(Collider& other) {
  GameObject& obj = other.gameObject();
  if (!obj.compareTag(registry::tag::Player)) return;
  // An avatar can enter the trigger more than once; a repeat must not raise reachedGoal or move
  // the score again.
  if (std::any_of(m_finishers.begin(), m_finishers.end(), [&](const Ref<GameObject>& r) { return r.get() == &obj; }))
    return;
  m_finishers.push_back(refTo(&obj));
  auto* v = obj.getComponent<net::NetworkView>();
  if (v && v->isMine()) {
    CrossedGoal = true;
    startRoutine(leaderboardRoutine());
    // The award is read before score moves below, so it depends on the place. If score began at
    // 100 with a step of 10, the first three finishers would be worth 100, 90 and 80, or 100, 110
    // and 120 on the ribbon-rise level.
    if (auto* n = net::networkOrNull()) registry::addScore(n->client(), score);
    TempObj = refTo(&obj);
    if (auto* own = gameObject().getComponent<net::NetworkView>()) {
      own->rpc(std::string(registry::rpc::TimerFunc.name), net::proto::RpcTarget::All);
      const int idx = engine().activeSceneIndex();
      if (idx != registry::scene::kRibbonRiseLevel && idx != registry::scene::kFootball) {
        own->rpc(std::string(registry::rpc::RibbonDisable.name), net::proto::RpcTarget::All);
      }
    }
  }
  reachedGoal += 1;
  if (engine().activeSceneIndex() == registry::scene::kRibbonRiseLevel) {
    score += kAwardStep;
  } else {
    score -= kAwardStep;
  }
  if (Win) Win->Play();
  if (auto& fx = SpecialEffects::instance.get(); fx.alive()) fx->PlayWin();
  if (Win2) Win2->Play();
}

// TempObj is read after the delay, so OnTriggerEnter can set it after starting this routine.
Routine Goal::leaderboardRoutine() {
  co_await wait(kLeaderboardDelay);
  if (CTF) CTF->setActive(false);
  if (TempObj) TempObj->setActive(false);
  if (LBCam) LBCam->setActive(true);
  if (leaderboardRight) leaderboardRight->show();
  if (leaderboardLeft) leaderboardLeft->show();
  if (leaderboardTag) leaderboardTag->show();
}

void Goal::RibbonDisable() {
  if (Ribbon) Ribbon->setActive(false);
}

void Goal::Update() {
  auto* n = net::networkOrNull();
  syncRoundPick();
  // Players the server no longer hears (a dead phone) are not waited for.
  playerCount = n ? n->activePlayerCount() : 0;
  // Outside a room there is nobody to wait for: a count of zero must not end the round every frame.
  if (n && n->inRoom() && n->isMasterClient() && reachedGoal >= playerCount) {
    m_roundOver = true;
    endDecision();
    reachedGoal = 0;
  }
  // The round ended while another client was the master, which went before its load reached the server.
  if (m_roundOver && m_endRunning == 0 && n && n->inRoom() && n->isMasterClient() && !n->levelLoadAwaited() &&
      !engine().sceneLoadPending())
    endDecision();
  // At zero endDecision returns at once on a client that is not the master, but m_roundOver stays
  // set there, so if it becomes master later the check above ends the round.
  if (TimerBool) {
    Timer -= time().deltaTime;
    if (TimerText) TimerText->setText(std::to_string(math::roundToInt(Timer)));
    if (Timer <= 0) {
      m_roundOver = true;
      endDecision();
      TimerBool = false;
      if (!CrossedGoal) {
        if (TimeView) TimeView->show();
        if (OutView) OutView->show();
      }
    }
  }
}

void Goal::endDecision() {
  auto* n = net::networkOrNull();
  if (!n || !n->isMasterClient()) return;
  // Last chance to settle sceneManager before it is used below.
  syncRoundPick();
  bool quick = false;
  if (n->inRoom()) {
    const auto& props = n->client().room().customProperties;
    auto it = props.find(std::string(registry::roomProp::M));
    const std::string* mode = it == props.end() ? nullptr : std::get_if<std::string>(&it->second);
    quick = mode && *mode == registry::roomProp::Quick;
  }
  auto& fx = SpecialEffects::instance.get();
  const bool last = fx.alive() && fx->IsLast;
  ++m_endRoutines;
  ++m_endRunning;
  startRoutine(endRoutine(last || quick ? registry::scene::kEndPage : sceneManager));
}

Routine Goal::endRoutine(std::int32_t buildIndex) {
  co_await wait(kEndPause);
  if (loading2) loading2->setActive(true);
  co_await wait(kCoverPause);
  // The count falls even when no load follows; otherwise Update would take an end for still
  // running and never start another.
  --m_endRunning;
  // A master replaced meanwhile (it went silent) leaves the load to the new one, which decides again.
  if (auto* n = net::networkOrNull(); n && (!n->inRoom() || n->isMasterClient())) n->loadLevel(buildIndex);
}

void Goal::updatePlayerNames() {
  auto* n = net::networkOrNull();
  if (!n || !n->inRoom()) return;
  const auto& players = n->client().room().players;
  // Texts beyond the number of players keep what they showed before.
  for (std::size_t i = 0; i < players.size() && i < NameTexts.size(); ++i) {
    if (NameTexts[i]) NameTexts[i]->setText(players[i].nickname);
  }
}

void Goal::updateText() {
  if (tempTextCount >= 0 && static_cast<std::size_t>(tempTextCount) < NameTexts.size() && NameTexts[tempTextCount]) {
    NameTexts[tempTextCount]->setText(playerName);
  }
}

}  // namespace ka::match
