/*
 * Keeps one manager alive across scene loads and holds on it the rounds of a match, split between
 * `scenes` (still to be picked) and `removedScenes` (already picked). pickNextRound moves an entry
 * from the first list to the second, restoreRoundList moves them back, and adoptRoundList rebuilds
 * both from a list of picks, so the two together keep the same entries. The manager also polls the
 * back key and records standings for the end page while a round runs.
 */
#include "match/SpecialEffects.h"

#include <algorithm>
#include <string>

#include "match/WinPage.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "registry/Registry.h"

namespace ka::match {

void SpecialEffects::fields(Fields& f) {
  f("Source", Source);
  f("FallingAudio", FallingAudio);
  f("LollipopAudio", LollipopAudio);
  f("PunchAudio", PunchAudio);
  f("SauseAudio", SauseAudio);
  f("JumpAudio", JumpAudio);
  f("FootBallAudio", FootBallAudio);
  f("WinAudio", WinAudio);
  f("CountDown", CountDown);
  f("FallingEffect", FallingEffect);
  f("LollipopEffect", LollipopEffect);
  f("PunchEffect", PunchEffect);
  f("SauseEffect", SauseEffect);
  f("Win", Win);
  f("JumpEffect", JumpEffect);
  f("scenes", scenes);
  f("removedScenes", removedScenes);
  f("IsLast", IsLast);
  f("inOrder", inOrder);
  f("_popRef", _popRef);
}

void SpecialEffects::Awake() {
  if (!instance.get()) {
    instance = refTo(this);
  } else {
    // The flag makes FixedUpdate and Update return at once, should they still run on this object
    // before it is gone.
    m_duplicate = true;
    engine().destroy(gameObject());
  }
  engine().dontDestroyOnLoad(gameObject());
}

void SpecialEffects::FixedUpdate() {
  if (m_duplicate) return;
  // Raised here but not lowered again: restoreRoundList clears it, and if the restored list still
  // has at most one entry, the next fixed step raises it once more.
  if (scenes.size() <= 1) IsLast = true;
}

void SpecialEffects::Update() {
  // The back key is read once per frame: a fixed step can run zero or several times in a frame.
  if (m_duplicate) return;
  auto* in = input::current();
  if (in && in->keyDown(registry::input::kBackKey)) startRoutine(quitPopup());
  recordRound();
}

void SpecialEffects::recordRound() {
  // The end page's table is taken from the round before it, as it runs: a player who leaves once the
  // round is over (often before a slower peer has even loaded the end page) stays in everyone's table.
  Engine& e = engine();
  const int index = e.activeSceneIndex();
  // Scenes before the first league level and from the end page on leave the table alone, so the
  // end page finds what the last round recorded.
  if (index < registry::scene::kFirstLeagueLevel || index >= registry::scene::kEndPage) return;
  // The load count marks a new round, since loading the same level twice in a row would leave the
  // index equal. The initial value is the largest 64-bit number, so the first round clears the
  // table too.
  if (e.sceneLoadCount() != m_recordedLoad) {
    m_recordedLoad = e.sceneLoadCount();
    WinPage::clearStandings();
  }
  auto* net = net::networkOrNull();
  if (net && net->inRoom()) WinPage::recordStandings(net->client().room(), net->client().localActor());
}

Routine SpecialEffects::quitPopup() {
  co_await wait(0.2f);
  // Tested after the wait, so the reference is judged at the moment it is used.
  if (_popRef) _popRef->ShowPopup(std::string(registry::popup::QuitGame));
}

std::int32_t SpecialEffects::Randomize() {
  if (scenes.empty()) {
    log::warning("Round list is empty; the match goes to the end page");
    result = kEmptyPick;
    return result;
  }
  // The value indexes `scenes` directly, so the upper bound given to range must be exclusive.
  randomIndex = inOrder ? 0 : engine().random().range(0, static_cast<int>(scenes.size()));
  result = scenes[static_cast<std::size_t>(randomIndex)];
  return result;
}

void SpecialEffects::playOnce(const AssetRef& clip) {
  if (Source && !clip.empty()) Source->PlayOneShot(clip);
}

void SpecialEffects::PlayCountDown() {
  if (count && count2) playOnce(CountDown);
}
void SpecialEffects::PlayWin() { playOnce(WinAudio); }
// `falling` is a one-time permit: it starts out false, has to be set before a call can sound, and
// is used up by that call, so repeated calls do not stack the clip.
void SpecialEffects::PlayFalling() {
  if (!falling) return;
  playOnce(FallingAudio);
  falling = false;
}
void SpecialEffects::PlayLollipop() { playOnce(LollipopAudio); }
void SpecialEffects::PlayPunch() { playOnce(PunchAudio); }
void SpecialEffects::PlaySause() { playOnce(SauseAudio); }
void SpecialEffects::FootBall() { playOnce(FootBallAudio); }
void SpecialEffects::PlayJump() { playOnce(JumpAudio); }

std::int32_t pickNextRound(SpecialEffects& manager) {
  bool empty = manager.scenes.empty();
  std::int32_t next = manager.Randomize();
  // An empty list has nothing to move; the end page pick is not a round of the list.
  if (empty) return next;
  manager.removedScenes.push_back(next);
  // Removes the first equal entry, which need not be the one at randomIndex. With scenes 5,6,5 and
  // index 2 the pick is 5 and 6,5 remains, the same entries either way.
  auto it = std::find(manager.scenes.begin(), manager.scenes.end(), next);
  if (it != manager.scenes.end()) manager.scenes.erase(it);
  return next;
}

void restoreRoundList(SpecialEffects& manager) {
  manager.IsLast = false;
  // Picks go to the end of the list: with 7 left and 5,6 picked, the result is 7,5,6. This order
  // matters when `inOrder` is set.
  for (std::size_t i = 0; i < manager.removedScenes.size(); ++i) {
    manager.scenes.push_back(manager.removedScenes[i]);
    log::info(std::to_string(i) + " Scenes removed");
  }
  manager.removedScenes.clear();
}

bool adoptRoundList(SpecialEffects& manager, const std::vector<std::int32_t>& picked) {
  // All matching is done on a copy, so an early return leaves the manager as it was. With scenes
  // 7, removed 5,6 and picked 6, the pool 7,5,6 shrinks to 7,5. A round picked twice must be in
  // the pool twice.
  std::vector<std::int32_t> pool = manager.scenes;
  pool.insert(pool.end(), manager.removedScenes.begin(), manager.removedScenes.end());
  for (std::int32_t p : picked) {
    auto it = std::find(pool.begin(), pool.end(), p);
    if (it == pool.end()) return false;
    pool.erase(it);
  }
  manager.scenes = std::move(pool);
  manager.removedScenes = picked;
  return true;
}

std::string formatRounds(const std::vector<std::int32_t>& rounds) {
  std::string out;
  for (std::int32_t r : rounds) out += (out.empty() ? "" : ",") + std::to_string(r);
  return out;
}

bool parseRounds(const std::string& text, std::vector<std::int32_t>& out) {
  // Empty text is a valid empty list. On a refusal `out` keeps the items read so far, so callers
  // should use it only after true.
  out.clear();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    // Nine digits give at most 999999999, which fits an int, so std::stoi cannot throw here. Signs
    // and spaces are refused as well.
    if (item.empty() || item.size() > 9 || item.find_first_not_of("0123456789") != std::string::npos) return false;
    out.push_back(std::stoi(item));
    at = end + 1;
    // For "5," the comma is at 1 and the size is 2; without this test the loop would end and
    // accept the text.
    if (end + 1 == text.size()) return false;  // a trailing comma
  }
  return true;
}

void restoreRoundList() {
  Ref<SpecialEffects> m = SpecialEffects::instance.get();
  if (!m.empty()) restoreRoundList(*m);
}

}  // namespace ka::match
