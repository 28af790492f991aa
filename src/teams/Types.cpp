/*
 * Enters the folder's components in the global type registry under string names, and binds by name
 * the methods that remote calls and handlers invoke.
 */
#include "platform/core/TypeRegistry.h"
#include "registry/Registry.h"
#include "teams/FallBall.h"
#include "teams/ScoreBoards.h"
#include "teams/TeamRound.h"
#include "teams/Teams.h"

namespace ka::teams {

void registerTypes() {
  auto& reg = TypeRegistry::global();
  reg.add<FallBall_Movement>("FallBall_Movement").method("GoalSpawn", &FallBall_Movement::GoalSpawn);
  reg.add<ServiceTeams>("ServiceTeams");
  reg.add<TeamCheck>("TeamCheck");
  // goalUpdate is declared in TeamGoal, so its address has type void (TeamGoal::*)(); the cast
  // turns it into a member pointer of the registered class.
  reg.add<GoalBlue>("GoalBlue")
      .method(registry::rpc::goalUpdate.name, static_cast<void (GoalBlue::*)()>(&TeamGoal::goalUpdate));
  reg.add<GoalRed>("GoalRed").method(registry::rpc::goalUpdate.name,
                                     static_cast<void (GoalRed::*)()>(&TeamGoal::goalUpdate));
  reg.add<TeamDelete>("TeamDelete");
  reg.add<ScoreStrip>("ScoreStrip").method("updateScore", &ScoreStrip::updateScore);
  reg.add<ScoreUpdater>("ScoreUpdater").method("updateScore", &ScoreUpdater::updateScore);
  reg.add<ScoreBoardNew>("ScoreBoardNew");
  reg.add<Scoreboard>("Scoreboard");
}

}  // namespace ka::teams
