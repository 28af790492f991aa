#include "teams/TeamRound.h"

#include <algorithm>
#include <cmath>

#include "bots/BotMovement.h"
#include "match/GameManager.h"
#include "match/Goal.h"
#include "match/SpecialEffects.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/Collider.h"
#include "player/PlayerControllerMobile.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"
#include "teams/FallBall.h"

namespace ka::teams {

namespace tag = registry::tag;

namespace {

/// The peer that decides for the room; a peer outside any room decides for itself.
bool decides() {
  auto* n = net::networkOrNull();
  return !n || !n->inRoom() || n->isMasterClient();
}

}  // namespace

// ---- ServiceTeams ----

void ServiceTeams::fields(Fields& f) {
  f("names", names);
  f("codes", codes);
}

void ServiceTeams::Awake() {
  if (names.size() != codes.size()) {
    log::error("ServiceTeams on '" + gameObject().path() + "': " + std::to_string(names.size()) + " names but " +
               std::to_string(codes.size()) + " codes; every team needs a name and a code");
    return;
  }
  std::vector<net::Team> list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (codes[i] < 0 || codes[i] > 255) {
      log::error("ServiceTeams on '" + gameObject().path() + "': team '" + names[i] + "' has code " +
                 std::to_string(codes[i]) + ", outside 0..255");
      return;
    }
    list.push_back({names[i], static_cast<std::uint8_t>(codes[i])});
  }
  if (auto* n = net::networkOrNull()) n->client().setTeams(std::move(list));
}

// ---- TeamCheck ----

void TeamCheck::fields(Fields& f) { f("RedTeam", RedTeam); }

void TeamCheck::Start() {
  for (auto* p : engine().findObjectsOfType<player::PlayerControllerMobile>())
    if (contains(p->gameObject())) assign(p->gameObject());
  for (auto* b : engine().findObjectsOfType<bots::BOT_Movement>())
    if (contains(b->gameObject())) assign(b->gameObject());
}

bool TeamCheck::contains(const GameObject& obj) const {
  auto* box = gameObject().getComponent<BoxCollider>();
  if (!box) return false;
  const Vec3 local = gameObject().inverseTransformPoint(obj.position()) - box->center;
  const Vec3 half = box->size * 0.5f;
  return std::abs(local.x) <= half.x && std::abs(local.y) <= half.y && std::abs(local.z) <= half.z;
}

void TeamCheck::OnTriggerEnter(Collider& other) { assign(other.gameObject()); }

void TeamCheck::assign(GameObject& contestant) const {
  if (contestant.compareTag(tag::Player)) {
    if (auto* p = contestant.getComponent<player::PlayerControllerMobile>()) p->RedTeam = RedTeam;
  } else if (contestant.compareTag(tag::Bot)) {
    if (auto* b = contestant.getComponent<bots::BOT_Movement>()) b->RedTeam = RedTeam;
  }
}

// ---- goals ----

void TeamGoal::fields(Fields& f) {
  f("TD", TD);
  f("teams", teams.name);
  f("teamsCode", teams.code);
  f("score", score);
}

void TeamGoal::OnTriggerEnter(Collider& other) {
  if (!other.gameObject().compareTag(tag::Ball)) return;
  tempCol = refTo(&other);
  // The master decides each goal for the room and every peer counts and rewards it from "goalUpdate":
  // a copy of the ball shown entering on one peer only (a late snapshot, a bounce off the post that
  // another peer saw differently) changes nobody's count or score.
  if (!decides()) return;
  if (TD && TD->roundsEnded() > 0) return;  // after the whistle nothing counts
  if (sameGoal()) return;
  m_countedAt = time().time;
  if (auto* v = gameObject().getComponent<net::NetworkView>()) {
    v->rpc(std::string(registry::rpc::goalUpdate.name), net::proto::RpcTarget::All);
  } else {
    log::warning("goal '" + gameObject().path() + "' has no NetworkView; the goal is not counted");
  }
}

void TeamGoal::goalUpdate() {
  if (TD) count(*TD);
  reward();
  GameObject* ball = tempCol ? &tempCol->gameObject() : nullptr;
  if (!ball) {
    // The peer that simulates the ball must put it back even if its own copy never reached this goal,
    // or its snapshots would carry every other copy back to where the goal was scored.
    Ref<FallBall_Movement> fb = FallBall_Movement::instance.get();
    auto* v = fb.alive() ? fb->gameObject().getComponent<net::NetworkView>() : nullptr;
    if (v && v->isMine()) ball = &fb->gameObject();
  }
  if (ball) FallBall_Movement::kickOff(*ball);
}

bool TeamGoal::sameGoal() const { return time().time - m_countedAt < kSameGoalSeconds; }

void TeamGoal::reward() {
  const std::string team = localTeam();
  if (team.empty() || team != teams.name) return;
  log::info(rewardLine());
  registry::addScore(net::network().client(), score);
}

void GoalBlue::count(TeamDelete& td) {
  td.rightcount += 1;
  if (td.rightGoaltxt) td.rightGoaltxt->setText(std::to_string(td.rightcount));
}

void GoalRed::count(TeamDelete& td) {
  td.leftcount += 1;
  if (td.leftGoaltxt) td.leftGoaltxt->setText(std::to_string(td.leftcount));
}

// ---- TeamDelete ----

void TeamDelete::fields(Fields& f) {
  f("sceneManager", sceneManager);
  f("Spawnpoints", Spawnpoints);
  f("timer", timer);
  f("timerText", timerText);
  f("leaderboardRight", leaderboardRight);
  f("leaderboardLeft", leaderboardLeft);
  f("leaderboardTag", leaderboardTag);
  f("TimeView", TimeView);
  f("OutView", OutView);
  f("LBCam", LBCam);
  f("leftGoaltxt", leftGoaltxt);
  f("rightGoaltxt", rightGoaltxt);
  f("leftcount", leftcount);
  f("rightcount", rightcount);
}

void TeamDelete::Start() {
  startRoutine(spawnpointRoutine());
  auto* n = net::networkOrNull();
  if (n && n->inRoom()) {
    m_picked = match::shareRoundPick(sceneManager);
  } else if (auto& fx = match::SpecialEffects::instance.get(); fx.alive()) {
    sceneManager = match::pickNextRound(*fx);
    m_picked = true;
  }
}

bool TeamDelete::whistleHeard() const {
  auto* n = net::networkOrNull();
  if (!n || !n->inRoom()) return false;
  const auto& client = n->client();
  const auto& props = client.room().customProperties;
  auto at = props.find(std::string(registry::roomProp::TeamRoundOverAt));
  return at != props.end() && asInt(at->second, -1) == static_cast<std::int32_t>(client.sceneGeneration());
}

void TeamDelete::Update() {
  // One round list for the room: every peer takes the master's pick (a master that took over makes it).
  if (!m_picked) m_picked = match::shareRoundPick(sceneManager);
  timer -= time().deltaTime;
  // A client waiting for the master's whistle shows 0, not a count below it.
  if (timerText) timerText->setText(std::to_string(math::roundToInt(std::max(timer, 0.0f))));
  auto* n = net::networkOrNull();
  const bool master = n && n->inRoom() && n->isMasterClient();
  // A client that became the master after the round ended here loads the next round in its place; so
  // does a master whose load was refused (it had been replaced meanwhile) once it is the master again.
  if (master && m_ended > 0 && !m_loading && !n->levelLoadAwaited() && !engine().sceneLoadPending()) {
    m_loading = true;
    startRoutine(nextRoundRoutine());
  }
  const bool whistle = !m_whistled && whistleHeard();
  if (timer > 0 && !whistle) return;
  // In a room the master's countdown ends the round for everyone: a client whose own count ran out
  // first (it loaded the level sooner, or its clock ran ahead) holds at 0 until the master's whistle.
  if (!whistle && !decides()) return;
  m_whistled = true;
  if (master) {
    n->client().setRoomProperties(
        {{std::string(registry::roomProp::TeamRoundOverAt), static_cast<std::int32_t>(n->client().sceneGeneration())}});
  }
  if (timerText) timerText->gameObject().setActive(false);
  ++m_ended;
  startRoutine(tablesRoutine());
  if (master && !m_loading) {
    m_loading = true;
    startRoutine(nextRoundRoutine());
  }
  timer = kRoundSeconds;
}

Routine TeamDelete::spawnpointRoutine() {
  co_await wait(kSpawnpointsSeconds);
  if (Spawnpoints) Spawnpoints->setActive(false);
}

Routine TeamDelete::tablesRoutine() {
  co_await wait(kTablesDelay);
  // The touch controls go as at a finish line: they would cover the tables' rows, and play is over.
  if (Ref<match::GameManager> gm = match::GameManager::instance.get(); gm.alive() && gm->CTF) gm->CTF->setActive(false);
  if (LBCam) LBCam->setActive(true);
  if (leaderboardRight) leaderboardRight->show();
  if (leaderboardLeft) leaderboardLeft->show();
  if (leaderboardTag) leaderboardTag->show();
}

Routine TeamDelete::nextRoundRoutine() {
  co_await wait(kNextRoundDelay);
  auto* n = net::networkOrNull();
  if (!n) co_return;
  // A client that stopped being the master during the wait leaves the load to the one that is now.
  if (n->inRoom() && !n->isMasterClient()) {
    m_loading = false;
    co_return;
  }
  if (!m_picked) m_picked = match::shareRoundPick(sceneManager);
  n->loadLevel(sceneManager);
  // The room loads when the server confirms; if it refuses, the master of that moment decides again.
  m_loading = false;
}

// ---- a player's aim ----

std::string localTeam() {
  auto* n = net::networkOrNull();
  const net::Player* me = n && n->inRoom() ? n->client().localPlayer() : nullptr;
  auto team = me ? n->client().teamOf(*me) : std::nullopt;
  return team ? team->name : std::string();
}

Vec3 footballTarget(const Vec3& player, const Vec3& ball, const Vec3& goal, bool& kick) {
  auto flat = [](Vec3 v) {
    v.y = 0;
    return v;
  };
  Vec3 away = flat(ball - goal);
  const float len = math::length(away);
  away = len > 1e-3f ? away / len : Vec3{0, 0, 1};
  const Vec3 behind = ball + away * 1.5f;
  const float toBall = math::length(flat(ball - player));
  kick = toBall < 2.5f && player.y < ball.y;
  // Lined up when the player is nearer the goal side's back of the ball than the ball's own reach.
  const bool lined = math::length(flat(behind - player)) < 1.2f || glm::dot(flat(player - ball), away) > 0.5f;
  return lined ? goal : behind;
}

}  // namespace ka::teams
