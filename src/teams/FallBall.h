// The football of the team round: the one ball of the level, its kick-off reset, and the hand-over of
// its physics to whichever peer controls its network identity.
#pragma once

#include <cstdint>

#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/physics/Rigidbody.h"
#include "platform/ui/Widgets.h"

namespace ka::teams {

/// On the ball. Only the peer that controls the ball's network identity simulates it; the others show
/// it where the state sync puts it, with its body kinematic so their physics does not fight the sync.
/// When control arrives the body turns dynamic again with the motion the sync last showed.
class FallBall_Movement : public Component {
public:
  /// Where a goal or `GoalSpawn` puts the ball.
  static constexpr Vec3 kKickOff{-4.93f, 11.33f, 12.5f};

  /// The ball of the current level (a destroyed ball no longer counts as registered).
  static inline ClassWide<Ref<FallBall_Movement>> instance;

  Ref<GameObject> fallBall;
  Ref<ui::Text> leftGoaltxt;
  Ref<ui::Text> rightGoaltxt;
  std::int32_t leftcount = 0;
  std::int32_t rightcount = 0;
  Ref<Rigidbody> rb;
  std::int32_t clientID = 0;

  FallBall_Movement() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  /// Takes the ball out of play at the kick-off point; it stays inactive.
  void GoalSpawn();

  /// Puts `ball` at the kick-off point at rest and active again, on this peer. The sync forgets the
  /// motion before the reset, so a remote copy does not drift back towards the goal it was in.
  static void kickOff(GameObject& ball);

private:
  /// Makes the body follow control: dynamic where this peer simulates the ball, kinematic elsewhere.
  void followControl();
  bool m_simulated = true;
};

}  // namespace ka::teams
