// The touch-input layer: per-frame snapshots from an input source (scripted, later SDL), the on-screen
// stick and buttons, named axes, key codes and the touch list. Game-thread only; the system owns its source.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Engine.h"
#include "platform/core/Math.h"
#include "platform/input/Bindings.h"

namespace ka::input {

/// Scale of pointer movement into the "Mouse X"/"Mouse Y" axes: pixels × 0.1.
constexpr float kPointerAxisScale = 0.1f;

enum class TouchPhase { Began, Moved, Stationary, Ended };

/// One finger. Positions are screen pixels with the origin at the bottom-left, y up.
struct Touch {
  int fingerId = 0;
  Vec2 position{0, 0};
  /// Movement since the previous frame (zero on the frame it began or ended).
  Vec2 deltaPosition{0, 0};
  TouchPhase phase = TouchPhase::Began;
};

/// What a source reports for one frame: the state of the devices at that moment.
struct RawInput {
  /// Keyboard-style axes in -1..1 ("Horizontal", "Vertical").
  std::map<std::string, float, std::less<>> axes;
  std::set<int> keysHeld;
  /// Fingers down now, by id, with their positions.
  std::map<int, Vec2> touches;
  Vec2 mousePosition{0, 0};
  std::set<int> mouseButtonsHeld;
  /// When set, drives every on-screen stick directly (autoplay, tests) instead of a finger.
  bool stickOverride = false;
  Vec2 stick{0, 0};
  /// The screen the on-screen controls sit on: its size in pixels and the pixels per unit of their
  /// placement (the UI's scale). Sources without a window keep the 1280 × 720 reference.
  Vec2 screen{1280, 720};
  float controlScale = 1;
};

/// Where an on-screen control with `anchor` (fractions of the screen, 0,0 bottom-left) and `center`
/// (units from that point) sits on `screen`, in pixels.
Vec2 controlCenter(Vec3 anchor, Vec3 center, Vec2 screen, float scale);

/// Where the frame's input comes from. Read once per frame, at the start of the frame.
class InputSource {
public:
  virtual ~InputSource() = default;
  /// Fills `out` (already cleared) with the devices' state now.
  virtual void read(RawInput& out) = 0;
};

/// A source that reports what it was told: tests and the autoplay driver.
class ScriptedSource final : public InputSource {
public:
  void read(RawInput& out) override { out = m_state; }

  void setAxis(std::string_view name, float value) { m_state.axes[std::string(name)] = value; }
  void holdKey(int keyCode) { m_state.keysHeld.insert(keyCode); }
  void releaseKey(int keyCode) { m_state.keysHeld.erase(keyCode); }
  /// Puts a finger down or moves it.
  void putTouch(int fingerId, Vec2 position) { m_state.touches[fingerId] = position; }
  void liftTouch(int fingerId) { m_state.touches.erase(fingerId); }
  void moveMouse(Vec2 position) { m_state.mousePosition = position; }
  void holdMouseButton(int button, bool held);
  /// Deflects the on-screen stick (each axis -1..1) until `releaseStick`.
  void setStick(Vec2 value);
  void releaseStick();
  /// The screen the controls sit on (a window the source does not read itself).
  void setScreen(Vec2 pixels, float controlScale) {
    m_state.screen = pixels;
    m_state.controlScale = controlScale;
  }
  /// Lets go of everything (the screen stays).
  void clear() {
    const RawInput before = m_state;
    m_state = RawInput{};
    m_state.screen = before.screen;
    m_state.controlScale = before.controlScale;
  }

private:
  RawInput m_state;
};

/// The on-screen movement stick. Its value comes from the source's override or from the finger that
/// went down within `grabRadius` of `center`; each axis can be blocked, and a blocked axis reads 0.
/// Distances are in units of the UI's scale (pixels of the 1280 × 720 reference).
class OnScreenStick : public Component {
public:
  OnScreenStick() { setHooks(0); }
  /// Point of the screen the centre is measured from, as fractions (z ignored): 0,0 bottom-left.
  Vec3 anchor{0, 0, 0};
  /// Units from the anchor point (z ignored).
  Vec3 center{160, 160, 0};
  /// Finger distance that gives full deflection.
  float movementRange = 60;
  /// A finger that goes down this close to the centre takes the stick.
  float grabRadius = 120;
  bool blockHorizontal = false;
  bool blockVertical = false;

  void fields(Fields& f) override;
  void OnDisable() override;
  /// Blocks (true) or releases (false) each axis.
  void BlockAxis(bool horizontal, bool vertical) {
    blockHorizontal = horizontal;
    blockVertical = vertical;
  }
  void BlockBoth() { BlockAxis(true, true); }
  void UnblockBoth() { BlockAxis(false, false); }

  /// Deflection with blocked axes at 0.
  Vec2 value() const;
  /// Deflection as driven, before blocking.
  Vec2 rawValue() const { return m_value; }

private:
  friend class InputSystem;
  Vec2 m_value{0, 0};
  int m_finger = -1;  ///< finger holding the stick, -1 when none
};

/// An on-screen button bound to a key code: while pressed, that key reads as held.
class OnScreenButton : public Component {
public:
  OnScreenButton() { setHooks(0); }
  std::int32_t keyCode = kKeyJump;
  /// Point of the screen the centre is measured from, as fractions (z ignored): 0,0 bottom-left.
  Vec3 anchor{0, 0, 0};
  /// Units from the anchor point (z ignored); a finger within `radius` units presses it. Radius 0:
  /// pressed by code only.
  Vec3 center{1120, 160, 0};
  float radius = 0;

  void fields(Fields& f) override;
  void OnDisable() override { m_held = false; }
  /// Pointer down / up from the UI or a test.
  void setHeld(bool held) { m_held = held; }
  void PointerDown() { m_held = true; }
  void PointerUp() { m_held = false; }
  /// Held by code or by a finger this frame.
  bool pressed() const { return m_held || m_fingerOn; }

private:
  friend class InputSystem;
  bool m_held = false;
  bool m_fingerOn = false;
};

/// Turns the source's frame into what game code asks for. Owns its source.
class InputSystem final : public EngineSystem {
public:
  explicit InputSystem(std::unique_ptr<InputSource> source);
  /// Adds an InputSystem to `engine`; with no source, a ScriptedSource.
  static InputSystem& install(Engine& engine, std::unique_ptr<InputSource> source = nullptr);

  void beginFrame(Engine& engine) override;

  InputSource& source() { return *m_source; }
  /// The source as a ScriptedSource, or null when it is another kind.
  ScriptedSource* scripted() { return dynamic_cast<ScriptedSource*>(m_source.get()); }

  /// "Horizontal"/"Vertical": the active stick's axis (0 while blocked), or the keyboard axis when
  /// no stick is shown or it rests at 0 on that axis. "Mouse X"/"Mouse Y": pointer movement this
  /// frame × 0.1 (the first finger's when the mouse did not move). Other names read the source's axis, 0 when unknown.
  float axisRaw(std::string_view name) const;
  bool keyHeld(int keyCode) const { return m_held.count(keyCode) != 0; }
  /// Held now and not held in the previous frame.
  bool keyDown(int keyCode) const { return keyHeld(keyCode) && !m_heldBefore.count(keyCode); }
  /// Not held now and held in the previous frame.
  bool keyUp(int keyCode) const { return !keyHeld(keyCode) && m_heldBefore.count(keyCode); }
  std::size_t touchCount() const { return m_touches.size(); }
  /// Touches in finger-id order, fingers lifted this frame last-reported with phase Ended.
  const Touch& touch(std::size_t i) const { return m_touches.at(i); }
  const std::vector<Touch>& touches() const { return m_touches; }
  bool mouseButtonHeld(int button) const;
  Vec2 mousePosition() const { return m_raw.mousePosition; }
  /// The screen's size in pixels as the source reported it this frame (1280 × 720 without a window).
  Vec2 screen() const { return m_raw.screen; }

private:
  void updateTouches();
  void updateStick(OnScreenStick& stick);

  std::unique_ptr<InputSource> m_source;
  RawInput m_raw;
  Vec2 m_mouseBefore{0, 0};
  Vec2 m_mouseDelta{0, 0};
  bool m_firstFrame = true;
  std::set<int> m_held;
  std::set<int> m_heldBefore;
  std::map<int, Vec2> m_fingersBefore;
  std::vector<Touch> m_touches;
  Ref<OnScreenStick> m_stick;  ///< first active stick this frame
  // findObjectsOfType results, kept while the engine's structure version stays the same.
  const Engine* m_listsEngine = nullptr;
  std::uint64_t m_listsVersion = 0;
  std::vector<OnScreenStick*> m_sticks;
  std::vector<OnScreenButton*> m_buttons;
};

/// The current engine's input system, or null when it has none.
InputSystem* current();

/// Registers OnScreenStick (handlers BlockAxis, BlockBoth, UnblockBoth) and OnScreenButton
/// (PointerDown, PointerUp).
void registerTypes();

}  // namespace ka::input
