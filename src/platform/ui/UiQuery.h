// Finds widgets by object path and operates them as a finger would: the tool of tests and autoplay.
// Holds no state beyond the engine reference; game-thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/Engine.h"
#include "platform/ui/Widgets.h"

namespace ka::ui {

class UiQuery {
public:
  explicit UiQuery(Engine& engine) : m_engine(engine) {}

  /// The widget T on the active object at `path` ("Canvas/Panel/Play"), or null.
  template <class T>
  T* find(std::string_view path) const {
    auto obj = m_engine.find(path);
    return obj ? obj->getComponent<T>() : nullptr;
  }

  /// Presses the button at `path`; false (with a warning) when there is none, or it did not fire.
  bool press(std::string_view path) const;
  /// Flips the toggle at `path` as a tap would.
  bool tap(std::string_view path) const;
  /// Sets the slider at `path` as a drag would (ignored when not interactable).
  bool setSlider(std::string_view path, float value) const;
  /// Types into the field at `path` character by character and ends the edit.
  bool type(std::string_view path, std::string_view text) const;
  /// The label text at `path` (Text or WorldText), or empty.
  std::string text(std::string_view path) const;
  /// True when an active object exists at `path`.
  bool shown(std::string_view path) const { return static_cast<bool>(m_engine.find(path)); }

private:
  Engine& m_engine;
};

}  // namespace ka::ui
