/*
 * Turns one snapshot of the devices per frame into touches, stick deflection, held keys and axes.
 * Each frame starts by reading the source, then derives pointer movement and touches, and only
 * then updates sticks and buttons, which depend on those touches. The previous frame's pointer,
 * fingers and keys are kept to detect changes, so beginFrame must run exactly once per frame,
 * before game code asks for input.
 */
#include "platform/input/Input.h"

#include <algorithm>
#include <cmath>

#include "platform/core/GameObject.h"
#include "platform/core/TypeRegistry.h"

namespace ka::input {
namespace {

float distance2(Vec2 a, Vec2 b) {
  const Vec2 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y);
}

Vec2 flat(const Vec3& v) { return {v.x, v.y}; }

}  // namespace

// On a 1920 × 1080 screen at scale 1.5, anchor (1, 0) and center (-160, 160) give 1920 - 240 =
// 1680 across and 240 up.
Vec2 controlCenter(Vec3 anchor, Vec3 center, Vec2 screen, float scale) {
  return flat(anchor) * screen + flat(center) * scale;
}

void ScriptedSource::holdMouseButton(int button, bool held) {
  if (held) {
    m_state.mouseButtonsHeld.insert(button);
  } else {
    m_state.mouseButtonsHeld.erase(button);
  }
}

// Clamps each axis separately, so (1, 1) stays as it is, whereas a finger's deflection is limited
// to length 1. A value of (0, 0) still overrides fingers until releaseStick.
void ScriptedSource::setStick(Vec2 value) {
  m_state.stickOverride = true;
  m_state.stick = {std::clamp(value.x, -1.0f, 1.0f), std::clamp(value.y, -1.0f, 1.0f)};
}

void ScriptedSource::releaseStick() {
  m_state.stickOverride = false;
  m_state.stick = {0, 0};
}

// ---- components ----

void OnScreenStick::fields(Fields& f) {
  f("anchor", anchor);
  f("center", center);
  f("movementRange", movementRange);
  f("grabRadius", grabRadius);
  f("blockHorizontal", blockHorizontal);
  f("blockVertical", blockVertical);
}

void OnScreenStick::OnDisable() {
  // A hidden stick lets go; it does not resume a half-finished drag when shown again.
  m_value = {0, 0};
  m_finger = -1;
}

Vec2 OnScreenStick::value() const { return {blockHorizontal ? 0.0f : m_value.x, blockVertical ? 0.0f : m_value.y}; }

void OnScreenButton::fields(Fields& f) {
  f("keyCode", keyCode);
  f("anchor", anchor);
  f("center", center);
  f("radius", radius);
}

// ---- system ----

InputSystem::InputSystem(std::unique_ptr<InputSource> source) : m_source(std::move(source)) {
  // beginFrame reads the source without a null check, so there must be one.
  if (!m_source) m_source = std::make_unique<ScriptedSource>();
}

InputSystem& InputSystem::install(Engine& engine, std::unique_ptr<InputSource> source) {
  return engine.addSystem(std::make_unique<InputSystem>(std::move(source)));
}

void InputSystem::beginFrame(Engine& engine) {
  m_raw = RawInput{};
  m_source->read(m_raw);

  // No movement on the first frame: there is no earlier pointer position to measure from.
  m_mouseDelta = m_firstFrame ? Vec2{0, 0} : m_raw.mousePosition - m_mouseBefore;
  m_mouseBefore = m_raw.mousePosition;
  m_firstFrame = false;

  updateTouches();
  // On a touch screen the first finger is the pointer: its drag moves the pointer axes.
  if (m_mouseDelta.x == 0 && m_mouseDelta.y == 0 && !m_touches.empty()) m_mouseDelta = m_touches.front().deltaPosition;

  // The lists hold raw pointers, so they are rebuilt whenever the engine or its structure version
  // changes, before any of them is used.
  if (m_listsEngine != &engine || m_listsVersion != engine.structureVersion()) {
    m_sticks = engine.findObjectsOfType<OnScreenStick>();
    m_buttons = engine.findObjectsOfType<OnScreenButton>();
    m_listsEngine = &engine;
    m_listsVersion = engine.structureVersion();
  }

  m_stick.reset();
  for (OnScreenStick* stick : m_sticks) {
    if (!stick->enabled()) continue;
    updateStick(*stick);
    // Every enabled stick is updated, but only the first one feeds the axes.
    if (m_stick.empty()) m_stick = refTo(stick);
  }

  // Must happen before the new keys are gathered: keyDown and keyUp compare the two sets. A key
  // held by both a keyboard and a button appears once, so letting go of one of them is not a key
  // up.
  m_heldBefore = std::move(m_held);
  m_held = m_raw.keysHeld;
  for (OnScreenButton* button : m_buttons) {
    if (!button->enabled()) continue;
    button->m_fingerOn = false;
    if (button->radius > 0) {
      for (const Touch& t : m_touches) {
        const Vec2 c = controlCenter(button->anchor, button->center, m_raw.screen, m_raw.controlScale);
        // An ended touch still carries its last position and would press the button for an extra
        // frame if it were not skipped. Radius 80 at scale 1.5 reaches 120 pixels.
        if (t.phase != TouchPhase::Ended && distance2(t.position, c) <= button->radius * m_raw.controlScale) {
          button->m_fingerOn = true;
        }
      }
    }
    if (button->pressed()) m_held.insert(button->keyCode);
  }
}

void InputSystem::updateTouches() {
  m_touches.clear();
  for (const auto& [id, pos] : m_raw.touches) {
    Touch t;
    t.fingerId = id;
    t.position = pos;
    auto before = m_fingersBefore.find(id);
    if (before == m_fingersBefore.end()) {
      t.phase = TouchPhase::Began;
    } else {
      t.deltaPosition = pos - before->second;
      t.phase = (t.deltaPosition.x != 0 || t.deltaPosition.y != 0) ? TouchPhase::Moved : TouchPhase::Stationary;
    }
    m_touches.push_back(t);
  }
  // A lifted finger is reported once more, where it was last seen.
  for (const auto& [id, pos] : m_fingersBefore) {
    if (m_raw.touches.count(id)) continue;
    Touch t;
    t.fingerId = id;
    t.position = pos;
    t.phase = TouchPhase::Ended;
    m_touches.push_back(t);
  }
  // Saved last, since both loops compare against the previous frame; this is also why a lifted
  // finger is reported only once.
  m_fingersBefore = m_raw.touches;
}

void InputSystem::updateStick(OnScreenStick& stick) {
  if (m_raw.stickOverride) {
    stick.m_value = m_raw.stick;
    stick.m_finger = -1;
    return;
  }
  const float k = m_raw.controlScale;
  const Vec2 centre = controlCenter(stick.anchor, stick.center, m_raw.screen, k);
  if (stick.m_finger >= 0 && !m_raw.touches.count(stick.m_finger)) stick.m_finger = -1;
  if (stick.m_finger < 0) {
    for (const Touch& t : m_touches) {
      // Only a finger that goes down inside the radius takes the stick; one that slides in from
      // elsewhere does not. Once taken, the stick follows that finger at any distance until it
      // lifts.
      if (t.phase == TouchPhase::Began && distance2(t.position, centre) <= stick.grabRadius * k) {
        stick.m_finger = t.fingerId;
        break;
      }
    }
  }
  if (stick.m_finger < 0) {
    stick.m_value = {0, 0};
    return;
  }
  // The fallback of 1 avoids dividing by a zero range. With range 60 at scale 1, a finger 30
  // pixels to the right gives 0.5, and one 120 pixels away gives 2, which is cut to 1 below.
  const float range = (stick.movementRange > 0 ? stick.movementRange : 1.0f) * k;
  Vec2 v = (m_raw.touches.at(stick.m_finger) - centre) / range;
  const float len = std::sqrt(v.x * v.x + v.y * v.y);
  if (len > 1) v /= len;  // full deflection at the rim, same direction beyond it
  stick.m_value = v;
}

float InputSystem::axisRaw(std::string_view name) const {
  if (name == kAxisMouseX) return m_mouseDelta.x * kPointerAxisScale;
  if (name == kAxisMouseY) return m_mouseDelta.y * kPointerAxisScale;
  float keyboard = 0;
  if (auto it = m_raw.axes.find(name); it != m_raw.axes.end()) keyboard = it->second;
  const bool horizontal = name == kAxisHorizontal;
  // The stick is a Ref checked here because it may have been destroyed or hidden since beginFrame
  // chose it.
  if ((horizontal || name == kAxisVertical) && m_stick.alive() && m_stick->isActiveAndEnabled()) {
    const OnScreenStick& s = *m_stick;
    // Blocking stops the player's movement, whatever device it comes from.
    if (horizontal ? s.blockHorizontal : s.blockVertical) return 0;
    const float stickValue = horizontal ? s.rawValue().x : s.rawValue().y;
    // A stick at rest on this axis falls through, so the keyboard still works while the stick is
    // shown.
    if (stickValue != 0) return stickValue;
  }
  return keyboard;
}

bool InputSystem::mouseButtonHeld(int button) const {
  if (m_raw.mouseButtonsHeld.count(button)) return true;
  // On a touch screen a finger down is the primary pointer.
  return button == 0 && !m_raw.touches.empty();
}

InputSystem* current() {
  Engine* e = Engine::current();
  return e ? e->system<InputSystem>() : nullptr;
}

void registerTypes() {
  auto& r = TypeRegistry::global();
  // Named calls convert their arguments, and a missing one becomes false: BlockAxis with just true
  // blocks horizontal and releases vertical.
  r.add<OnScreenStick>("OnScreenStick")
      .method("BlockAxis", &OnScreenStick::BlockAxis)
      .method("BlockBoth", &OnScreenStick::BlockBoth)
      .method("UnblockBoth", &OnScreenStick::UnblockBoth);
  r.add<OnScreenButton>("OnScreenButton")
      .method("PointerDown", &OnScreenButton::PointerDown)
      .method("PointerUp", &OnScreenButton::PointerUp);
}

}  // namespace ka::input
