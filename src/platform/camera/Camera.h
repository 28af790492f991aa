// The camera layer: camera components (the active one is Camera::main()), the free-look orbit rig,
// and the program-wide axis provider slot through which the rig reads "Mouse X" / "Mouse Y".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/Component.h"
#include "platform/core/GameObject.h"

namespace ka::camera {

/// A view into the scene from its object's pose. The renderer draws through Camera::main().
class Camera : public Component {
public:
  float fieldOfView = 60;  ///< vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  /// Among active, enabled cameras the highest depth is the main one (first created on a tie).
  float depth = 0;

  Camera();
  void fields(Fields& f) override;

  /// The current engine's main camera, or null. Valid for this frame only; keep a Ref to hold it.
  static Camera* main();
};

/// Orbits its object around `follow` and aims it at `lookAt` each LateUpdate (after the targets
/// moved in Update). Reads "Mouse X" (turns the heading) and "Mouse Y" (tilts the pitch) through
/// readAxis. The axes are per-frame movements, so a unit of axis turns by `xSpeed` / `ySpeed`
/// degrees whatever the frame rate.
///
/// Placement: pivot = follow position + (0, height, 0); the object sits `radius` away from the
/// pivot behind the heading and `pitch` degrees above it, and looks at `lookAt`'s position
/// (the pivot when `lookAt` is gone). Its own heading therefore follows `heading` when both
/// targets are the same object. Nothing moves while `follow` is empty or destroyed.
class FreeLookRig : public Component {
public:
  Ref<GameObject> follow;
  Ref<GameObject> lookAt;
  float radius = 6;
  float height = 1.5f;
  float xSpeed = 3;  ///< degrees of heading per unit of "Mouse X"
  float ySpeed = 2;  ///< degrees of pitch per unit of "Mouse Y"; positive Mouse Y lowers the pitch
  float yMin = -10;  ///< pitch range, degrees
  float yMax = 60;
  float heading = 0;  ///< current orbit heading (0 = camera looks along +z)
  float pitch = 20;   ///< current orbit pitch, kept within [yMin, yMax]

  FreeLookRig();
  void fields(Fields& f) override;
  void LateUpdate() override;

  void setFollow(Ref<GameObject> target) { follow = std::move(target); }
  void setLookAt(Ref<GameObject> target) { lookAt = std::move(target); }

  /// Applies axis input (in axis units) and places the object; LateUpdate calls it with readAxis.
  void step(float axisX, float axisY);
  /// Places the object for the current heading and pitch without input.
  void place();
};

/// The axis function: axis name in, value out.
using AxisProvider = std::function<float(std::string_view)>;

/// Puts `fn` into this peer's axis slot, replacing whatever was there. `owner` is the component
/// that answers; the slot never calls it once it is destroyed. The owner must call
/// clearAxisProvider(*this) from its OnDestroy (readAxis also drops a dead owner on its own).
void setAxisProvider(Component& owner, AxisProvider fn);
/// Empties the slot if `owner` installed the provider in it; a later installer is left alone.
void clearAxisProvider(const Component& owner);
/// Whether the slot holds a provider whose owner is alive.
bool hasAxisProvider();
/// The provider's value for `name`; 0 when the slot is empty or its owner is gone.
float readAxis(std::string_view name);

/// Registers the components of this layer with the type registry.
void registerTypes();

}  // namespace ka::camera
