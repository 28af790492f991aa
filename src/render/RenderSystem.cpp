/*
 * Opens the window, pumps SDL events and draws each engine frame through the renderer. The window
 * opens before the renderer starts, because GL calls need its context. Events are pumped by the
 * attached source's reads or, when none happened since the last frame, by beginFrame; m_pumped
 * carries that between them. fixedStep records poses that render later blends by alpha, and render
 * swaps the window last.
 */
#include "render/RenderSystem.h"

#include <SDL.h>

#include "platform/core/Log.h"
#include "render/SdlInput.h"

namespace ka::render {

Result<std::unique_ptr<RenderSystem>> RenderSystem::create(const std::filesystem::path& assetsDir,
                                                           RenderOptions options) {
  std::unique_ptr<RenderSystem> s(new RenderSystem());
  s->m_options = std::move(options);
  auto window = Window::open(s->m_options.window);
  if (!window) return fail(window.error());
  s->m_window = std::move(window).value();
  s->m_renderer = std::make_unique<Renderer>(assetsDir);
  if (!s->m_renderer->init()) return fail("the renderer cannot start on this OpenGL driver (see the log above)");
  // render subtracts this, so the seconds given to the renderer count from here and not from SDL's
  // start.
  s->m_startSeconds = static_cast<double>(SDL_GetTicks64()) / 1000.0;
  return s;
}

RenderSystem::~RenderSystem() {
  // The callback captures this system, so a source that lives on must not keep it.
  if (m_input) m_input->pump = nullptr;
  m_renderer.reset();  // GL objects go before their context
}

void RenderSystem::attachInput(SdlInputSource* source) {
  // The previous source loses its callback first; otherwise its reads would still run this event
  // loop.
  if (m_input) m_input->pump = nullptr;
  m_input = source;
  if (m_input) m_input->pump = [this] { pumpEvents(); };
}

void RenderSystem::pumpEvents() {
  m_pumped = true;
  // Pointer positions map to the canvas of the current size; a size change among the events takes
  // effect for the events after it.
  auto sizeInput = [this] {
    if (!m_input) return;
    m_input->setWindowSize(m_window->windowSize());
    m_input->setCanvas(Canvas::fit(m_window->drawableSize()));
  };
  sizeInput();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      if (m_engine) m_engine->quit();
      continue;
    }
    if (m_window->handleEvent(e)) {
      sizeInput();
      log::info("render: drawable size " + std::to_string(static_cast<int>(m_window->drawableSize().x)) + "x" +
                std::to_string(static_cast<int>(m_window->drawableSize().y)));
    }
    if (m_input) m_input->handle(e);
  }
}

void RenderSystem::beginFrame(Engine& engine) {
  m_engine = &engine;
  // Without an input source nobody else polls; the window must still answer the window system.
  if (!m_pumped) pumpEvents();
  m_pumped = false;
}

void RenderSystem::fixedStep(Engine& engine, float) { m_poses.record(engine); }

void RenderSystem::render(Engine& engine, float alpha) {
  m_engine = &engine;
  FrameInput in;
  in.drawable = m_window->drawableSize();
  in.alpha = alpha;
  in.poses = &m_poses;
  in.focusedField = m_input ? m_input->ui().focused() : nullptr;
  in.seconds = static_cast<double>(SDL_GetTicks64()) / 1000.0 - m_startSeconds;
  m_renderer->draw(engine, in);
  // The pixels are read before the swap, after which the back buffer's contents are undefined. The
  // flag is set before writing, so a failed write is not tried again next frame.
  if (!m_options.screenshot.empty() && !m_shotTaken && engine.time().time >= m_options.after) {
    m_shotTaken = true;
    const ImageData img = m_renderer->readPixels(in.drawable);
    if (auto written = writePng(m_options.screenshot, img); written) {
      log::info("render: saved " + m_options.screenshot.string());
    } else {
      m_shotFailed = true;
      log::error("render: cannot write the screenshot " + m_options.screenshot.string());
    }
    engine.quit();
  }
  m_window->swap();
}

RenderSystem* current() {
  Engine* e = Engine::current();
  return e ? e->system<RenderSystem>() : nullptr;
}

}  // namespace ka::render
