/*
 * Turns SDL events into the held state that the game's input reads. handle() updates sets of keys,
 * mouse buttons and fingers as events arrive, and read() copies them out as a snapshot. Each press
 * is offered to the UI first, and only one the UI declines becomes a game touch, so a press serves
 * one or the other. Positions are kept in pixels with y growing upwards.
 */
#include "render/SdlInput.h"

#include <SDL.h>

namespace ka::render {

SdlInputSource::SdlInputSource(Engine& engine) : m_engine(engine) {}

// SDL measures y down from the top edge, so it is flipped here: in a window 720 high, y = 700
// becomes 20.
Vec2 SdlInputSource::toPixels(float x, float y) const { return {x, m_windowSize.y - y}; }

void SdlInputSource::pointerDown(int id, Vec2 px) {
  if (!m_ui.down(m_engine, m_canvas, id, px)) m_fingers[id] = px;
}

void SdlInputSource::pointerMove(int id, Vec2 px) {
  if (m_ui.owns(id)) m_ui.move(m_engine, m_canvas, id, px);
  else if (auto it = m_fingers.find(id); it != m_fingers.end()) it->second = px;
}

void SdlInputSource::pointerUp(int id, Vec2 px) {
  if (m_ui.owns(id)) m_ui.up(m_engine, m_canvas, id, px);
  m_fingers.erase(id);
}

void SdlInputSource::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN: {
      if (m_ui.focused()) {
        // While a field is being typed into, keys edit it and do not move the avatar.
        const auto sym = e.key.keysym.sym;
        if (sym == SDLK_BACKSPACE) m_ui.backspace();
        else if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER || sym == SDLK_ESCAPE) m_ui.endEdit();
        break;
      }
      // Repeats are skipped so that a key still down when editing ends, such as the Return that
      // ended it, does not start to count as held.
      if (!e.key.repeat) m_keys.insert(e.key.keysym.sym);
      break;
    }
    case SDL_KEYUP:
      // Runs even while a field has focus, so a key pressed before editing began is still
      // released.
      m_keys.erase(e.key.keysym.sym);
      break;
    case SDL_TEXTINPUT:
      m_ui.typeText(e.text.text);
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;  // already seen as a finger
      m_mouse = toPixels(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
      pointerMove(kMouseFinger, m_mouse);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) break;
      m_mouse = toPixels(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
      const int button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
      if (e.type == SDL_MOUSEBUTTONDOWN) m_mouseButtons.insert(button);
      else m_mouseButtons.erase(button);
      // Only the left button acts as a finger; the others show up just in m_mouseButtons.
      if (button == 0) {
        if (e.type == SDL_MOUSEBUTTONDOWN) pointerDown(kMouseFinger, m_mouse);
        else pointerUp(kMouseFinger, m_mouse);
      }
      break;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
      // A flipped wheel reports negated values, so -1 becomes 1 again.
      const float notches = static_cast<float>(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y);
      m_ui.wheel(m_engine, m_canvas, m_mouse, notches);
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      const long long sdlId = static_cast<long long>(e.tfinger.fingerId);
      // Finger coordinates are fractions of the window: in 1280 by 720, (0.25, 0.25) becomes (320,
      // 540).
      const Vec2 px(e.tfinger.x * m_windowSize.x, (1.0f - e.tfinger.y) * m_windowSize.y);
      if (e.type == SDL_FINGERDOWN) {
        const int id = m_nextFinger++;
        m_fingerIds[sdlId] = id;
        pointerDown(id, px);
        break;
      }
      auto it = m_fingerIds.find(sdlId);
      if (it == m_fingerIds.end()) break;
      if (e.type == SDL_FINGERMOTION) {
        pointerMove(it->second, px);
      } else {
        pointerUp(it->second, px);
        m_fingerIds.erase(it);
      }
      break;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Key-up events go to the window that has focus; without this a held key would stick.
          m_keys.clear();
          m_mouseButtons.clear();
          // Kept apart from m_minimised because either alone pauses: a window restored without
          // focus stays paused until it gains focus.
          m_unfocused = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          m_unfocused = false;
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          m_minimised = true;
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SHOWN:
          m_minimised = false;
          break;
        default:
          break;
      }
      // A window in the background or minimised is the app paused: sound and adverts hear it.
      m_engine.setApplicationPaused(m_unfocused || m_minimised);
      break;
    default:
      break;
  }
}

void SdlInputSource::read(input::RawInput& out) {
  // Runs before the copying, so events it passes to handle() count in this read.
  if (pump) pump();
  auto held = [&](SDL_Keycode a, SDL_Keycode b) { return m_keys.count(a) || m_keys.count(b); };
  // Opposite keys cancel (1 - 1 = 0), while D and Right together still give 1.
  out.axes[std::string(input::kAxisHorizontal)] =
      static_cast<float>(held(SDLK_d, SDLK_RIGHT)) - static_cast<float>(held(SDLK_a, SDLK_LEFT));
  out.axes[std::string(input::kAxisVertical)] =
      static_cast<float>(held(SDLK_w, SDLK_UP)) - static_cast<float>(held(SDLK_s, SDLK_DOWN));
  // SDL's key codes for printable keys and Esc are their ASCII codes: Space 32, Q 113, Esc 27.
  for (SDL_Keycode k : m_keys) {
    // Arrow keys have codes far above 127, so they reach the game only through the axes. Keys are
    // added to keysHeld without clearing it first.
    if (k > 0 && k < 128) out.keysHeld.insert(static_cast<int>(k));
  }
  out.touches = m_fingers;
  out.mousePosition = m_mouse;
  out.mouseButtonsHeld = m_mouseButtons;
  out.screen = m_canvas.pixels;
  out.controlScale = m_canvas.controlScale();
}

}  // namespace ka::render
