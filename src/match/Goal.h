// The finish volume of a race level: awards the local finisher, starts every peer's round timer,
// shows the leaderboard, and on the master client ends the round to the next level or the end page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/graphics/Graphics.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/ui/Widgets.h"

namespace ka::match {

/// A trigger volume with a network identity (target of "TimerFunc" and "RibbonDisable"). Reacts
/// only to objects tagged "Player". Every client counts every finisher it sees; only the master
/// decides the end of the round.
class Goal : public net::NetworkCallbacks {
public:
  static constexpr float kRoundSeconds = 90;
  static constexpr float kLeaderboardDelay = 3;
  static constexpr float kEndPause = 8;
  static constexpr float kCoverPause = 4;
  static constexpr std::int32_t kAwardStep = 15;

  std::int32_t playerCount = 0;
  std::int32_t reachedGoal = 0;
  PropertyTable _customProperties;
  static inline ClassWide<Ref<Goal>> instance;
  std::int32_t score = 100;
  std::vector<Ref<ui::Text>> NameTexts;
  std::int32_t tempTextCount = 0;
  std::string playerName;
  std::int32_t player = 0;
  std::int32_t sceneManager = 0;
  Ref<ui::AnimatedView> leaderboardRight;
  Ref<ui::AnimatedView> leaderboardLeft;
  Ref<ui::AnimatedView> leaderboardTag;
  Ref<ui::AnimatedView> TimeView;
  Ref<ui::AnimatedView> OutView;
  bool CrossedGoal = false;
  Ref<graphics::ParticleSystem> Win;
  Ref<graphics::ParticleSystem> Win2;
  Ref<GameObject> LBCam;
  Ref<ui::Text> TimerText;
  float Timer = kRoundSeconds;
  bool TimerBool = false;
  Ref<GameObject> TempObj;
  Ref<GameObject> CTF;
  Ref<GameObject> loading2;
  PropertyTable hash;
  Ref<GameObject> Ribbon;

  Goal() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void OnTriggerEnter(Collider& other) override;

  // Remote calls.
  void TimerFunc() { TimerBool = true; }
  void RibbonDisable();

  // User-interface bindings.
  void updatePlayerNames();
  void updateText();

  /// Starts the end-page or next-round routine on the master client; nothing elsewhere.
  void endDecision();
  /// Routines started by the end decision so far (tests).
  int endRoutinesStarted() const { return m_endRoutines; }
  /// Every avatar seen entering, once each, in the order they entered (the race HUD's qualified).
  const std::vector<Ref<GameObject>>& finishers() const { return m_finishers; }

private:
  Routine leaderboardRoutine();
  Routine endRoutine(std::int32_t buildIndex);
  /// In a room the next round is the master's pick, shared as a room property: adopts it once it is
  /// there, or, on the master (also one that took over before the pick arrived), makes and shares it.
  void syncRoundPick();
  int m_endRoutines = 0;
  int m_endRunning = 0;  ///< end routines still waiting
  /// Avatars already counted this round: one that steps out and back in is not counted or paid again.
  std::vector<Ref<GameObject>> m_finishers;
  bool m_picked = false;  ///< `sceneManager` holds this level's pick
  /// The round ended here (timer, or the master's count): a master without a load on its way decides,
  /// also one that takes over, or one whose load the server refused and that is the master again.
  bool m_roundOver = false;
};

/// In a room, a level's next round is the master's pick, shared as a room property: adopts it into the
/// match's round list once it is there for the current scene, or, on the master (also one that took over
/// before the pick arrived), makes and shares it. True once `pick` holds this level's pick.
bool shareRoundPick(std::int32_t& pick);

}  // namespace ka::match
