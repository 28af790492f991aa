// The SDL input source: keyboard keys and axes, the mouse as one finger, SDL finger events as
// touches, and pointer presses on UI widgets (through UiPointer) for the windowed game.
#pragma once

#include <functional>
#include <map>
#include <set>

#include "platform/input/Input.h"
#include "render/UiPointer.h"

union SDL_Event;

namespace ka::render {

/// Finger id the mouse reports as while its left button is held; SDL fingers count up from 1.
constexpr int kMouseFinger = 0;

class SdlInputSource final : public input::InputSource {
public:
  /// `engine` receives UI presses; it must outlive the source.
  explicit SdlInputSource(Engine& engine);

  /// Runs `pump` (the window's event loop, which calls handle) and reports the devices' state.
  void read(input::RawInput& out) override;
  /// Takes one SDL event: keys, text, mouse and finger events, and the window's focus and minimise
  /// events, which pause the app (Engine::setApplicationPaused) until it is back in front; others
  /// are ignored.
  void handle(const SDL_Event& event);

  /// Called at the start of read(): polls SDL and hands events back to handle().
  std::function<void()> pump;
  /// Window size in the units of mouse events; finger events are scaled to it.
  void setWindowSize(Vec2 size) { m_windowSize = size; }
  /// Canvas the UI is laid out on (window pixels).
  void setCanvas(const Canvas& canvas) { m_canvas = canvas; }
  UiPointer& ui() { return m_ui; }

private:
  Vec2 toPixels(float x, float y) const;  ///< window units, y down -> pixels, y up
  void pointerDown(int id, Vec2 px);
  void pointerMove(int id, Vec2 px);
  void pointerUp(int id, Vec2 px);

  Engine& m_engine;
  UiPointer m_ui;
  Canvas m_canvas;
  Vec2 m_windowSize{1280, 720};
  std::set<int> m_keys;                  ///< SDL key codes held
  std::map<long long, int> m_fingerIds;  ///< SDL finger id -> our id
  int m_nextFinger = 1;
  std::map<int, Vec2> m_fingers;  ///< fingers on the game (not taken by a widget)
  Vec2 m_mouse{0, 0};
  std::set<int> m_mouseButtons;
  bool m_unfocused = false;
  bool m_minimised = false;
};

}  // namespace ka::render
