/*
 * Supplies the camera's orbit axes from the first finger, or from the raw mouse axes when no
 * finger is down. Start registers the handler, the camera layer then asks it for an axis by name,
 * and OnDestroy withdraws it.
 */
#include "player/CamTouch1.h"

#include <string>

#include "platform/camera/Camera.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkView.h"
#include "registry/Registry.h"

namespace ka::player {

void CamTouch1::fields(Fields& f) {
  f("TouchSensitivity_x", TouchSensitivity_x);
  f("TouchSensitivity_y", TouchSensitivity_y);
}

void CamTouch1::Start() {
  // Another player's copy must leave the shared slot alone; without a view in the parents the copy
  // counts as local.
  auto* v = gameObject().getComponentInParent<net::NetworkView>();
  if (v && !v->isMine()) return;
  camera::setAxisProvider(*this, [this](std::string_view name) { return HandleAxisInputDelegate(name); });
}

void CamTouch1::OnDestroy() { camera::clearAxisProvider(*this); }

float CamTouch1::HandleAxisInputDelegate(std::string_view axisName) {
  input::InputSystem* in = input::current();
  if (axisName == registry::input::MouseX) {
    if (!in) return 0;
    // The setting divides, so a larger value turns the camera more slowly: a delta of 20 at 10
    // gives 2.
    if (in->touchCount() > 0) return in->touch(0).deltaPosition.x / TouchSensitivity_x;
    return in->axisRaw(registry::input::MouseX);
  }
  if (axisName == registry::input::MouseY) {
    if (!in) return 0;
    if (in->touchCount() > 0) return in->touch(0).deltaPosition.y / TouchSensitivity_y;
    return in->axisRaw(registry::input::MouseY);
  }
  log::error("Input <" + std::string(axisName) + "> not recognyzed.");
  return 0;
}

}  // namespace ka::player
