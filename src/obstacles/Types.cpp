/*
 * Registers the obstacle components under text names, along with the methods and routines that can
 * be reached by name.
 */
#include "obstacles/Course.h"
#include "obstacles/Movers.h"
#include "obstacles/Obstacles.h"
#include "obstacles/Spawners.h"
#include "obstacles/StepStones.h"
#include "obstacles/TileManager.h"
#include "platform/core/TypeRegistry.h"

namespace ka::obstacles {

void registerTypes() {
  auto& reg = TypeRegistry::global();
  reg.add<Course>("Course")
      .method("CourseSeed", &Course::CourseSeed)
      .method("CourseRemove", &Course::CourseRemove)
      .method("CourseRow", &Course::CourseRow);
  // TileBreak is a coroutine returning Routine, so it is added with routine() and not method().
  reg.add<TileManager>("TileManager")
      .method("generateFunc", &TileManager::generateFunc)
      .method("TileArrange", &TileManager::TileArrange)
      .method("DumpTiles", &TileManager::DumpTiles)
      .routine("TileBreak", &TileManager::TileBreak);
  reg.add<FallingTileRpc>("FallingTileRpc");
  // This name has to match the one StepStones::Start sends, or the remote call would not reach
  // Generate.
  reg.add<StepStones>("StepStones").method("Generate", &StepStones::Generate);
  reg.add<HoleinWall>("HoleinWall");
  // Only the two concrete pools are registered; their base ObstaclePool has a protected
  // constructor that needs an interval.
  reg.add<PoolManager>("PoolManager");
  reg.add<PoolManager_BB>("PoolManager_BB");
  reg.add<TinCanManager>("TinCanManager");
  reg.add<bucketBallManager>("bucketBallManager");
  reg.add<conveyorBelt>("conveyorBelt").method("ActivateRandomObject", &conveyorBelt::ActivateRandomObject);
  reg.add<GameManager2>("GameManager2");
  reg.add<ReferenceScript>("ReferenceScript").method("ManageMethod", &ReferenceScript::ManageMethod);
  reg.add<Rotator>("Rotator");
  reg.add<ScrollUV>("ScrollUV");
  reg.add<SCS>("SCS");
  reg.add<RandomAnimations>("RandomAnimations");
  reg.add<Slime>("Slime");
}

}  // namespace ka::obstacles
