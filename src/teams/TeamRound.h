// The team football round: the service teams of the level, the team volumes that give every contestant
// a side, the two goals with their remote call "goalUpdate", and the round controller with its countdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/net/Client.h"
#include "platform/ui/Widgets.h"

namespace ka {
class Collider;
}

namespace ka::teams {

class TeamDelete;

/// The service teams this level configures (name and one-byte code each), set before any avatar starts.
class ServiceTeams : public Component {
public:
  std::vector<std::string> names;
  std::vector<std::int32_t> codes;

  ServiceTeams() { setHooks(0); }
  void fields(Fields& f) override;
  void Awake() override;
};

/// A trigger volume that gives the avatars and bots entering it the volume's side. A contestant that is
/// already standing in the volume when the volume starts (made by the level start in the same frame,
/// just before its own start-up announces the side) gets the side then, since no physics step has
/// reported its entry yet.
class TeamCheck : public Component {
public:
  bool RedTeam = false;

  TeamCheck() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;
  void OnTriggerEnter(Collider& other) override;

  /// Writes the side into the contestant's controller; objects without one are left alone.
  void assign(GameObject& contestant) const;

private:
  bool contains(const GameObject& obj) const;
};

/// The goal volume shared by `GoalBlue` and `GoalRed`: they differ in the counter they advance and
/// the line they log. Carries a network identity of its own (the target of "goalUpdate").
/// The master decides each goal (its copy of the ball entering, once per kSameGoalSeconds, before the
/// round's end); every peer counts it and rewards its own local player when "goalUpdate" arrives.
class TeamGoal : public Component {
public:
  /// A second entry of the ball this soon after a counted one is the same goal: the ball bouncing on
  /// the line, or a copy shown on its old path before the reset reached it.
  static constexpr double kSameGoalSeconds = 1.5;

  Ref<TeamDelete> TD;
  Ref<Collider> tempCol;
  net::Team teams;
  std::int32_t score = 10;

  TeamGoal() { setHooks(0); }
  void fields(Fields& f) override;
  void OnTriggerEnter(Collider& other) override;
  /// Remote call "goalUpdate": counts the goal and puts the ball back at kick-off.
  void goalUpdate();

protected:
  /// Advances this goal's counter on `TD` and shows it.
  virtual void count(TeamDelete& td) = 0;
  virtual const char* rewardLine() const = 0;

private:
  bool sameGoal() const;
  /// 10 points to the local player when it belongs to the rewarded team.
  void reward();
  double m_countedAt = -1e9;
};

/// Rewards the team named in `teams`; counts into `rightcount`.
class GoalBlue : public TeamGoal {
protected:
  void count(TeamDelete& td) override;
  const char* rewardLine() const override { return "THIS TEAM BLUE"; }
};

/// Rewards the team named in `teams`; counts into `leftcount`.
class GoalRed : public TeamGoal {
protected:
  void count(TeamDelete& td) override;
  const char* rewardLine() const override { return "THIS TEAM RED"; }
};

/// The round controller: picks the next round at start, counts 180 s down, then shows the score tables
/// and, on the master client, loads the picked round. In a room the master's countdown decides the end
/// for every client (room property "TeamRoundOverAt"); no goal counts after it.
class TeamDelete : public Component {
public:
  static constexpr float kRoundSeconds = 180;
  static constexpr float kSpawnpointsSeconds = 5;
  static constexpr float kTablesDelay = 3;
  static constexpr float kNextRoundDelay = 6;

  std::int32_t sceneManager = 0;
  Ref<GameObject> Spawnpoints;
  float timer = kRoundSeconds;
  Ref<ui::Text> timerText;
  Ref<ui::AnimatedView> leaderboardRight;
  Ref<ui::AnimatedView> leaderboardLeft;
  Ref<ui::AnimatedView> leaderboardTag;
  Ref<ui::AnimatedView> TimeView;
  Ref<ui::AnimatedView> OutView;
  Ref<GameObject> LBCam;
  Ref<ui::Text> leftGoaltxt;
  Ref<ui::Text> rightGoaltxt;
  std::int32_t leftcount = 0;
  std::int32_t rightcount = 0;

  TeamDelete() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;

  /// Rounds ended on this peer so far (tests).
  int roundsEnded() const { return m_ended; }

private:
  bool m_picked = false;    ///< `sceneManager` holds this level's pick (the room's, in a room)
  bool m_whistled = false;  ///< this level's round has ended here (once; the countdown may go on)
  bool m_loading = false;   ///< this client's next-round routine is waiting to load
  /// The master has announced the end of this level's round (room property, this scene generation).
  bool whistleHeard() const;
  Routine spawnpointRoutine();
  Routine tablesRoutine();
  Routine nextRoundRoutine();
  int m_ended = 0;
};

/// Name of the local player's service team, empty when it has none (or outside a room).
std::string localTeam();

/// Where a player who wants to score in `goal` runs: round to the ball's far side from the goal, then
/// through the ball towards the goal. `kick` is set when the ball is close enough to kick.
Vec3 footballTarget(const Vec3& player, const Vec3& ball, const Vec3& goal, bool& kick);

}  // namespace ka::teams
