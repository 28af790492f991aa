// The game window: an SDL2 window with an OpenGL 3.3 core context (functions through libepoxy),
// resizable, optionally full screen, with vsync. One per process; game-thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/core/Math.h"
#include "platform/core/Result.h"

struct SDL_Window;
union SDL_Event;

namespace ka::render {

struct WindowOptions {
  std::string title = "Knockabout";
  int width = 1280;  ///< window size when not full screen
  int height = 720;
  bool fullscreen = false;  ///< the whole display (its size replaces width × height)
  bool hidden = false;
  bool vsync = true;
};

class Window {
public:
  /// Opens the window and makes its context current; an error when there is no display or the GL
  /// context cannot be made.
  static Result<std::unique_ptr<Window>> open(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// Framebuffer size in pixels.
  Vec2 drawableSize() const;
  /// Size in the window system's units (what mouse events use).
  Vec2 windowSize() const;
  /// Takes a window event. True when it changed the drawable size (a resize, going full screen, a
  /// rotated phone); the renderer reads the size every frame, the input's canvas follows it here.
  bool handleEvent(const SDL_Event& event);
  /// Size changes seen so far (each resize, full-screen switch or rotation counts one).
  int sizeChanges() const { return m_sizeChanges; }
  void swap();
  /// Whether the driver accepted a swap interval of 1.
  bool vsync() const { return m_vsync; }
  /// The display's refresh rate in Hz, 0 when unknown.
  int refreshRate() const;
  SDL_Window* handle() const { return m_window; }

private:
  Window() = default;
  SDL_Window* m_window = nullptr;
  void* m_context = nullptr;
  bool m_vsync = false;
  int m_sizeChanges = 0;
  Vec2 m_lastDrawable{0, 0};
};

/// True when a window system is reachable ($DISPLAY or $WAYLAND_DISPLAY set).
bool displayAvailable();

}  // namespace ka::render
