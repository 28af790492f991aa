/*
 * Adds up the drag of the held primary button into a yaw and a pitch, and rebuilds the model's
 * local rotation from both while the button is down.
 */
#include "player/CharRotater.h"

#include <algorithm>

#include "platform/core/GameObject.h"
#include "platform/core/Math.h"
#include "platform/input/Input.h"
#include "registry/Registry.h"

namespace ka::player {

void CharRotater::fields(Fields& f) {
  f("minX", minX);
  f("maxX", maxX);
  f("minY", minY);
  f("maxY", maxY);
  f("sensX", sensX);
  f("sensY", sensY);
  f("rotationY", rotationY);
  f("rotationX", rotationX);
}

void CharRotater::Update() {
  input::InputSystem* in = input::current();
  if (!in || !in->mouseButtonHeld(0)) return;
  const float dt = time().deltaTime;
  // An axis value of 0.5 at 100 degrees per second over a 0.02 s frame adds 1 degree.
  rotationX += in->axisRaw(registry::input::MouseX) * sensX * dt;
  // max then min: a designer who swaps the limits gets maxY, never undefined behaviour.
  rotationY = std::min(std::max(rotationY + in->axisRaw(registry::input::MouseY) * sensY * dt, minY), maxY);
  gameObject().setLocalRotation(math::euler(-rotationY, rotationX, 0));
}

}  // namespace ka::player
