// SDL events turned into the input layer's state: keyboard axes and key codes, the mouse as one
// finger, SDL fingers as touches, and pointers taken by widgets kept out of the touch list.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <memory>

#include "platform/audio/Audio.h"
#include "platform/core/Engine.h"
#include "platform/core/TypeRegistry.h"
#include "platform/input/Input.h"
#include "platform/services/Services.h"
#include "platform/ui/PopupComponent.h"
#include "platform/ui/Ui.h"
#include "render/SdlInput.h"
#include "services/ServiceAdapters.h"
#include "services/Services.h"
#include "support/GameFixture.h"

namespace ka::render {
namespace {

// Builds SDL events by hand and passes them to the input source, then reads the result from the
// input system, the widgets, the adverts or the sound recorder. The usual order is handle, then
// frame, then check, because axes, keys and touches are read after the engine has advanced. Text
// focus and application pausing are the exception: they are checked straight after handle. The
// fixture gives each test a 1280×720 window holding one button.
SDL_Event key(Uint32 type, SDL_Keycode sym) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  return e;
}

SDL_Event mouseButton(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  // Zero stands for an ordinary mouse. SDL marks mouse events that it makes from touches with
  // SDL_TOUCH_MOUSEID instead.
  e.button.which = 0;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// Leaves the relative movement fields at zero, so the movement the tests expect has to come from
// the difference between positions.
SDL_Event mouseMotion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.which = 0;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

// SDL gives finger positions as fractions of the window, from 0 to 1 with y downwards, unlike the
// mouse's pixels.
SDL_Event finger(Uint32 type, SDL_FingerID id, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}

class SdlInputTest : public test::GameFixture {
protected:
  void SetUp() override {
    ui::registerTypes();
    input::registerTypes();
    assets.buildList(1);
    // The button covers the 200×200 units in the bottom-right corner: x 1080 to 1280 and, with y
    // up, 0 to 200.
    assets.scene(0, R"([{"name":"Jump","components":[{"type":"Button","fields":{"anchorMin":[1,0,0],
      "anchorMax":[1,0,0],"pivot":[1,0,0],"size":[200,200,0]}}]}])");
    open(-1, {test::kNoSystems});
    auto src = std::make_unique<SdlInputSource>(*engine);
    // Keep the plain pointer before the move below, which leaves src empty.
    source = src.get();
    source->setWindowSize({1280, 720});
    // At 1280×720 the canvas scale is 1, so a pixel equals a reference unit and positions in the
    // tests need no conversion.
    source->setCanvas(Canvas::fit({1280, 720}));
    system = &input::InputSystem::install(*engine, std::move(src));
    ASSERT_TRUE(loadScene(0));
  }

  // Neither pointer owns its object. The source was handed over to the input system at install, so
  // it must not be deleted here.
  SdlInputSource* source = nullptr;
  input::InputSystem* system = nullptr;
};

// Each row presses, checks, releases and checks again, so no key stays down to disturb the next
// row.
TEST_F(SdlInputTest, KeysBecomeAxesAndTheGamesKeyCodes) {
  struct Case {
    SDL_Keycode sym;
    const char* axis;
    float value;
    int code;  ///< key code the input layer reports, 0 for none checked
  } cases[] = {
      {SDLK_w, "Vertical", 1, 0},
      {SDLK_UP, "Vertical", 1, 0},
      {SDLK_s, "Vertical", -1, 0},
      {SDLK_DOWN, "Vertical", -1, 0},
      {SDLK_d, "Horizontal", 1, 0},
      {SDLK_RIGHT, "Horizontal", 1, 0},
      {SDLK_a, "Horizontal", -1, 0},
      {SDLK_LEFT, "Horizontal", -1, 0},
      {SDLK_SPACE, nullptr, 0, input::kKeyJump},
      {SDLK_q, nullptr, 0, input::kKeyPunch},
      {SDLK_ESCAPE, nullptr, 0, input::kKeyBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.sym));
    source->handle(key(SDL_KEYDOWN, c.sym));
    frame();
    if (c.axis) {
      EXPECT_EQ(system->axisRaw(c.axis), c.value);
    }
    if (c.code) {
      EXPECT_TRUE(system->keyDown(c.code));
      EXPECT_TRUE(system->keyHeld(c.code));
    }
    source->handle(key(SDL_KEYUP, c.sym));
    frame();
    if (c.axis) {
      EXPECT_EQ(system->axisRaw(c.axis), 0);
    }
    if (c.code) {
      EXPECT_TRUE(system->keyUp(c.code));
    }
  }
  // Opposite keys cancel.
  source->handle(key(SDL_KEYDOWN, SDLK_a));
  // A and Right belong to different key pairs but feed the same axis: -1 and +1 add up to 0.
  source->handle(key(SDL_KEYDOWN, SDLK_RIGHT));
  frame();
  EXPECT_EQ(system->axisRaw("Horizontal"), 0);
}

TEST_F(SdlInputTest, TheMouseIsOneFingerWithPerFrameMovementAndYUp) {
  source->handle(mouseButton(SDL_MOUSEBUTTONDOWN, 100, 20));
  frame();
  ASSERT_EQ(system->touchCount(), 1u);
  EXPECT_EQ(system->touch(0).fingerId, kMouseFinger);
  // SDL counts y from the top and the game from the bottom: 720 - 20 = 700.
  EXPECT_EQ(system->touch(0).position, Vec2(100, 700));
  EXPECT_EQ(system->touch(0).phase, input::TouchPhase::Began);
  source->handle(mouseMotion(130, 60));
  frame();
  // x moves 130 - 100 = 30. The flipped y goes from 700 to 660, so moving down the window gives
  // -40.
  EXPECT_EQ(system->touch(0).deltaPosition, Vec2(30, -40));
  EXPECT_EQ(system->touch(0).phase, input::TouchPhase::Moved);
  source->handle(mouseButton(SDL_MOUSEBUTTONUP, 130, 60));
  frame();
  // A released finger stays listed for one frame with phase Ended, so the game can react to it,
  // and is gone after the next frame.
  ASSERT_EQ(system->touchCount(), 1u);
  EXPECT_EQ(system->touch(0).phase, input::TouchPhase::Ended);
  frame();
  EXPECT_EQ(system->touchCount(), 0u);
  // Moving without a button is pointer movement only.
  source->handle(mouseMotion(200, 60));
  frame();
  EXPECT_EQ(system->touchCount(), 0u);
  EXPECT_EQ(system->mousePosition(), Vec2(200, 660));
}

TEST_F(SdlInputTest, FingersAreTouchesAndAFingerOnAWidgetIsNot) {
  source->handle(finger(SDL_FINGERDOWN, 777, 0.25f, 0.5f));
  // Lands at x 0.95 × 1280 = 1216 and, counted from the bottom, y 0.05 × 720 = 36, inside the
  // button.
  source->handle(finger(SDL_FINGERDOWN, 778, 0.95f, 0.95f));  // on the Jump button, bottom-right
  frame();
  ASSERT_EQ(system->touchCount(), 1u);
  EXPECT_EQ(system->touch(0).position, Vec2(320, 360));
  auto* jump = engine->find("Jump")->getComponent<ui::Button>();
  EXPECT_TRUE(jump->pressed);
  source->handle(finger(SDL_FINGERMOTION, 777, 0.5f, 0.5f));
  frame();
  // From 0.25 to 0.5 of a 1280-pixel width is 320 pixels.
  EXPECT_EQ(system->touch(0).deltaPosition, Vec2(320, 0));
  source->handle(finger(SDL_FINGERUP, 778, 0.95f, 0.95f));
  source->handle(finger(SDL_FINGERUP, 777, 0.5f, 0.5f));
  frame();
  EXPECT_FALSE(jump->pressed);
  // One more frame lets the ended touch leave the list.
  frame();
  EXPECT_EQ(system->touchCount(), 0u);
}

TEST_F(SdlInputTest, TypingIntoAFieldDoesNotMoveTheAvatar) {
  assets.scene(0, R"([{"name":"Name","components":[{"type":"InputField","fields":{"size":[300,50,0]}}]}])");
  // Replaces the scene loaded by the fixture. The new field sits in the middle of the window,
  // where the click at (640, 360) lands.
  ASSERT_TRUE(engine->loadSceneNow(0));
  source->handle(mouseButton(SDL_MOUSEBUTTONDOWN, 640, 360));
  source->handle(mouseButton(SDL_MOUSEBUTTONUP, 640, 360));
  // Must hold before going on: without a focused field, W would steer and the rest would test
  // nothing.
  ASSERT_NE(source->ui().focused(), nullptr);
  // Typing a letter in SDL yields a key event and a text event, so both are sent. The first must
  // not reach the axis, and the second must reach the field.
  source->handle(key(SDL_KEYDOWN, SDLK_w));
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  SDL_strlcpy(text.text.text, "w", sizeof text.text.text);
  source->handle(text);
  frame();
  EXPECT_EQ(system->axisRaw("Vertical"), 0);
  EXPECT_EQ(engine->find("Name")->getComponent<ui::InputField>()->text(), "w");
  source->handle(key(SDL_KEYDOWN, SDLK_RETURN));
  EXPECT_EQ(source->ui().focused(), nullptr);
}

TEST_F(SdlInputTest, ATapOnTheShownHouseBannerIsTheAdvertsClick) {
  // The file has the eight-byte PNG signature followed by filler, not real picture data; the
  // banner is still expected to reach the Shown state.
  assets.write("images/banner_a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  auto& sys = services::ServicesSystem::install(*engine, assets.dir() / "data");
  services::LocalAdvertSdk* sdk = sys.localAdverts();
  ASSERT_NE(sdk, nullptr);
  int clicks = 0;
  services::BannerEvents events;
  events.clicked = [&] { ++clicks; };
  sdk->setClientCallbacks(true);
  sdk->subscribeBannerEvents(events);
  sdk->init("5e3a91c7");
  sdk->loadBanner(services::BannerSize::Standard, services::BannerPosition::Bottom);
  frame();
  frame();
  ASSERT_EQ(sdk->banner().state, services::BannerState::Shown);
  // This is x 640 and about 22 units above the bottom edge, within the centred banner.
  source->handle(finger(SDL_FINGERDOWN, 5, 0.5f, 0.97f));  // bottom centre: on the banner
  source->handle(finger(SDL_FINGERUP, 5, 0.5f, 0.97f));
  frame();
  frame();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(system->touchCount(), 0u) << "the banner took the tap";
  source->handle(finger(SDL_FINGERDOWN, 6, 0.1f, 0.5f));  // elsewhere: an ordinary touch
  frame();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(system->touchCount(), 1u);
}

SDL_Event windowEvent(Uint8 event) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = event;
  return e;
}

TEST_F(SdlInputTest, AWindowInTheBackgroundOrMinimisedPausesSoundAndAdverts) {
  auto& sound = audio::AudioSystem::install(*engine);
  engine->createObject("Ads")->addComponent<gameservices::MyAppStart>();
  frame();
  // The expected state is the one after the event, given all the steps before it, so the rows
  // depend on their order.
  struct Step {
    Uint8 event;
    bool paused;
  };
  // Focus and minimise are separate reasons: the app resumes only once neither holds.
  const Step steps[] = {
      {SDL_WINDOWEVENT_FOCUS_LOST, true}, {SDL_WINDOWEVENT_FOCUS_GAINED, false}, {SDL_WINDOWEVENT_MINIMIZED, true},
      {SDL_WINDOWEVENT_FOCUS_LOST, true}, {SDL_WINDOWEVENT_RESTORED, true},      {SDL_WINDOWEVENT_FOCUS_GAINED, false},
      {SDL_WINDOWEVENT_MOVED, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.event));
    source->handle(windowEvent(s.event));
    EXPECT_EQ(engine->applicationPaused(), s.paused);
    EXPECT_EQ(sound.recorder()->allPaused(), s.paused);
  }
  const auto& calls = gameservices::ads().calls();
  // The seven steps hold four real changes, two pauses and two resumes. Losing focus while already
  // minimised must not be announced again.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pause true"), 2) << "each change once";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pause false"), 2);
  EXPECT_EQ(logs().count("Application paused: True"), 2);

  // The player's sound switch outlasts a pause and resume of the app.
  sound.setPaused(true);
  // Minimising adds the app's reason to be silent and restoring removes it, which leaves only the
  // player's switch.
  source->handle(windowEvent(SDL_WINDOWEVENT_MINIMIZED));
  source->handle(windowEvent(SDL_WINDOWEVENT_RESTORED));
  EXPECT_TRUE(sound.recorder()->allPaused());
  sound.setPaused(false);
  // With the app active again, clearing the switch is enough to bring the sound back.
  EXPECT_FALSE(sound.recorder()->allPaused());
}

}  // namespace
}  // namespace ka::render
