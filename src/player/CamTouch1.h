// Camera input for the avatar's free-look rig: finger drags become the "Mouse X" / "Mouse Y" orbit
// axes through the camera layer's program-wide axis provider slot.
#pragma once

#include <string_view>

#include "platform/core/Component.h"

namespace ka::player {

/// Installs itself as the axis provider on the copy the local client owns; the last owned avatar
/// to start wins. Clears the slot when destroyed so the camera never calls a dead component.
class CamTouch1 : public Component {
public:
  float TouchSensitivity_x = 10;
  float TouchSensitivity_y = 10;

  CamTouch1() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;
  void OnDestroy() override;

  float HandleAxisInputDelegate(std::string_view axisName);
};

}  // namespace ka::player
