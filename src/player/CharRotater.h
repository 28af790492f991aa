// Turns a character model (the menu's preview avatar) while the primary pointer drags over the screen.
#pragma once

#include "platform/core/Component.h"

namespace ka::player {

/// Yaw follows the horizontal drag without limit; pitch follows the vertical drag within [minY, maxY].
class CharRotater : public Component {
public:
  float minX = -360;
  float maxX = 360;
  float minY = -45;
  float maxY = 45;
  float sensX = 100;  ///< degrees per second per unit of "Mouse X"
  float sensY = 100;  ///< degrees per second per unit of "Mouse Y"
  float rotationY = 0;
  float rotationX = 0;

  CharRotater() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Update() override;
};

}  // namespace ka::player
