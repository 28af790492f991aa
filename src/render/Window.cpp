#include "render/Window.h"

#include <cstdlib>

#include <SDL.h>
#include <epoxy/gl.h>

namespace ka::render {

bool displayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

Result<std::unique_ptr<Window>> Window::open(const WindowOptions& o) {
  if (!displayAvailable()) {
    return fail("no display ($DISPLAY and $WAYLAND_DISPLAY are unset)");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return fail(std::string("SDL video does not start: ") + SDL_GetError());
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);  // the scene draws into its own framebuffer
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
  if (o.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  flags |= o.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  // Full screen: the window is created at the display's size and place. Without a window manager
  // (Xvfb, a kiosk) nobody resizes a full-screen window, and SDL would report the display's size
  // while the real window, and so the default framebuffer, kept the requested one.
  SDL_Rect place{static_cast<int>(SDL_WINDOWPOS_CENTERED), static_cast<int>(SDL_WINDOWPOS_CENTERED), o.width, o.height};
  if (o.fullscreen) {
    SDL_Rect display;
    if (SDL_GetDisplayBounds(0, &display) == 0 && display.w > 0 && display.h > 0) place = display;
  }
  std::unique_ptr<Window> w(new Window());
  w->m_window = SDL_CreateWindow(o.title.c_str(), place.x, place.y, place.w, place.h, flags);
  // From here on the destructor of `w` closes whatever was made and quits the video subsystem once.
  if (!w->m_window) return fail(std::string("the window cannot be created: ") + SDL_GetError());
  w->m_context = SDL_GL_CreateContext(w->m_window);
  if (!w->m_context) return fail(std::string("no OpenGL 3.3 core context: ") + SDL_GetError());
  SDL_GL_MakeCurrent(w->m_window, w->m_context);
  if (epoxy_gl_version() < 33) return fail("the OpenGL driver offers less than version 3.3");
  w->m_vsync = o.vsync && SDL_GL_SetSwapInterval(1) == 0;
  if (!o.vsync) SDL_GL_SetSwapInterval(0);
  // Text input is switched on by the UI when a field takes focus, not all the time.
  SDL_StopTextInput();
  w->m_lastDrawable = w->drawableSize();
  return w;
}

Window::~Window() {
  if (m_context) SDL_GL_DeleteContext(m_context);
  if (m_window) SDL_DestroyWindow(m_window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

Vec2 Window::drawableSize() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(m_window, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

Vec2 Window::windowSize() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(m_window, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

bool Window::handleEvent(const SDL_Event& e) {
  if (e.type != SDL_WINDOWEVENT || e.window.windowID != SDL_GetWindowID(m_window)) return false;
  if (e.window.event != SDL_WINDOWEVENT_SIZE_CHANGED && e.window.event != SDL_WINDOWEVENT_RESIZED &&
      e.window.event != SDL_WINDOWEVENT_MAXIMIZED && e.window.event != SDL_WINDOWEVENT_RESTORED)
    return false;
  const Vec2 now = drawableSize();
  if (now == m_lastDrawable) return false;
  m_lastDrawable = now;
  ++m_sizeChanges;
  return true;
}

void Window::swap() { SDL_GL_SwapWindow(m_window); }

int Window::refreshRate() const {
  SDL_DisplayMode mode;
  if (SDL_GetWindowDisplayMode(m_window, &mode) != 0) return 0;
  return mode.refresh_rate;
}

}  // namespace ka::render
