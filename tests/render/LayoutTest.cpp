// Canvas fitting and anchored layout at phone portrait, landscape and desktop sizes; the widget list
// (nesting, slides, popup veils) and operating widgets with a pointer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Types.h"
#include "platform/core/Engine.h"
#include "platform/input/Input.h"
#include "platform/core/TypeRegistry.h"
#include "platform/ui/PopupComponent.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Widgets.h"
#include "render/Layout.h"
#include "render/UiPointer.h"
#include "support/GameFixture.h"

namespace ka::render {
namespace {

void expectNear(Vec2 a, Vec2 b) {
  EXPECT_NEAR(a.x, b.x, 0.01f);
  EXPECT_NEAR(a.y, b.y, 0.01f);
}

TEST(Layout, CanvasFitsTheReferenceOnEveryAspect) {
  struct Case {
    Vec2 window;
    float scale;
    Vec2 size;
  } cases[] = {
      {{1280, 720}, 1.0f, {1280, 720}},
      {{720, 1280}, 0.5625f, {1280, 2275.56f}},  // phone portrait: taller canvas
      {{2400, 1080}, 1.5f, {1600, 720}},         // phone landscape: wider canvas
      {{1920, 1200}, 1.5f, {1280, 800}},
  };
  for (const auto& c : cases) {
    const Canvas canvas = Canvas::fit(c.window);
    EXPECT_NEAR(canvas.scale, c.scale, 1e-4f);
    expectNear(canvas.size, c.size);
    expectNear(canvas.toPixels(canvas.size), c.window);
  }
}

TEST(Layout, AnchorsPlaceWidgetsAtCornersCentresAndStretches) {
  const Rect portrait = Canvas::fit({720, 1280}).bounds();  // 1280 × 2275.56 reference units
  struct Case {
    const char* what;
    ui::RectLayout layout;
    Rect expected;
  } cases[] = {
      {"top-right corner", {{1, 1}, {1, 1}, {1, 1}, {-20, -20}, {220, 60}}, {{1040, 2195.56f}, {1260, 2255.56f}}},
      {"centre keeps its size",
       {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 100}, {160, 30}},
       {{560, 1222.78f}, {720, 1252.78f}}},
      {"full stretch", {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}}, portrait},
      {"stretch with inset", {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-80, -80}}, {{40, 40}, {1240, 2235.56f}}},
      {"bottom bar", {{0, 0}, {1, 0}, {0.5f, 0}, {0, 20}, {-60, 24}}, {{30, 20}, {1250, 44}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rect r = resolve(c.layout, portrait);
    expectNear(r.min, c.expected.min);
    expectNear(r.max, c.expected.max);
  }
}

TEST(Layout, TheHouseBannerSitsCentredAtTheBottomOrTopOnEveryAspect) {
  const Canvas desk = Canvas::fit({1280, 720});
  EXPECT_EQ(bannerRect(desk, false), (Rect{{320, 0}, {960, 100}}));
  EXPECT_EQ(bannerRect(desk, true), (Rect{{320, 620}, {960, 720}}));
  const Canvas portrait = Canvas::fit({720, 1280});  // 1280 reference units wide
  const Rect p = bannerRect(portrait, false);
  expectNear(p.min, {320, 0});
  expectNear(p.max, {960, 100});
  const Canvas wide = Canvas::fit({2400, 1080});  // 1600 × 720 reference units
  EXPECT_EQ(bannerRect(wide, false), (Rect{{480, 0}, {1120, 100}}));
}

/// Records handler calls.
class Recorder : public Component {
public:
  std::vector<std::string> calls;
  void Clicked(int n) { calls.push_back("click " + std::to_string(n)); }
  void Edited(std::string s) { calls.push_back("edit " + s); }
};

class UiFixture : public test::GameFixture {
protected:
  void SetUp() override {
    ui::registerTypes();
    TypeRegistry::global()
        .add<Recorder>("Recorder")
        .method("Clicked", &Recorder::Clicked)
        .method("Edited", &Recorder::Edited);
    assets.buildList(1);
  }
  void load(const std::string& objects) {
    assets.scene(0, objects);
    open(-1, {test::kNoSystems});
    ASSERT_TRUE(loadScene(0));
  }
  template <class T>
  T* widget(const char* path) {
    auto o = engine->find(path);
    return o ? o->getComponent<T>() : nullptr;
  }
  Recorder& rec() { return *engine->find("Logic")->getComponent<Recorder>(); }
  // Window pixels of a reference point on the 1280×720 canvas (scale 1).
  bool tap(Vec2 at, int id = 0) {
    const bool took = pointer.down(*engine, canvas, id, at);
    pointer.up(*engine, canvas, id, at);
    return took;
  }

  Canvas canvas = Canvas::fit({1280, 720});
  UiPointer pointer;
};

// Play sits centred at (640, 400), 200×60; Panel/Inner is nested in a 400×200 panel at the bottom-left.
const char* kScene = R"([
  {"name":"Logic","components":[{"type":"Recorder"}]},
  {"name":"Canvas","children":[
    {"name":"Play","components":[{"type":"Button","fields":{"offset":[0,40,0],"size":[200,60,0],
      "onClick":[{"target":"@Logic","component":"Recorder","method":"Clicked","arg":1}]}}]},
    {"name":"Panel","components":[{"type":"Panel","fields":{"anchorMin":[0,0,0],"anchorMax":[0,0,0],"pivot":[0,0,0],
      "size":[400,200,0]}}],
     "children":[{"name":"Inner","components":[{"type":"Toggle","fields":{"anchorMin":[1,1,0],"anchorMax":[1,1,0],
       "pivot":[1,1,0],"size":[50,50,0],"isOn":false}}]}]},
    {"name":"Volume","components":[{"type":"Slider","fields":{"offset":[0,-100,0],"size":[400,30,0],"maxValue":10}}]},
    {"name":"Name","components":[{"type":"InputField","fields":{"offset":[0,-200,0],"size":[300,50,0],
      "onEndEdit":[{"target":"@Logic","component":"Recorder","method":"Edited"}]}}]},
    {"name":"Drawer","components":[{"type":"AnimatedView","fields":{"size":[100,100,0],"slideFrom":[0,-300,0]}}]}
  ]},
  {"name":"Popups","components":[{"type":"PopupComponent"}],"children":[
    {"name":"Quit","active":false,"children":[
      {"name":"Ok","components":[{"type":"Button","fields":{"offset":[0,-150,0],"size":[120,50,0],
        "onClick":[{"target":"@Logic","component":"Recorder","method":"Clicked","arg":2}]}}]}]}]}
])";

TEST_F(UiFixture, NestedWidgetsSlidingViewsAndPopupVeilsAreListedInDrawOrder) {
  load(kScene);
  auto items = collectUi(*engine, canvas);
  auto find = [&](ui::Widget* w) -> const UiItem* {
    for (const auto& it : items)
      if (it.widget == w) return &it;
    return nullptr;
  };
  const UiItem* inner = find(widget<ui::Toggle>("Canvas/Panel/Inner"));
  ASSERT_NE(inner, nullptr);
  expectNear(inner->rect.min, {350, 150});  // top-right of its 400×200 parent, not of the canvas
  for (const auto& it : items) EXPECT_NE(it.kind, UiItem::Kind::Dim);  // no popup shown yet

  auto* drawer = widget<ui::AnimatedView>("Canvas/Drawer");
  drawer->show();
  items = collectUi(*engine, canvas);
  expectNear(find(drawer)->rect.min, {590, 310 - 300});  // at progress 0 the whole slide is left

  engine->find("Popups")->getComponent<ui::PopupComponent>()->ShowPopup("Quit");
  items = collectUi(*engine, canvas);
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[items.size() - 2].kind, UiItem::Kind::Dim);
  EXPECT_EQ(items.back().widget, widget<ui::Button>("Popups/Quit/Ok"));
}

TEST_F(UiFixture, ButtonsFireOnReleaseInsideAndShowThePressedLookWhileHeld) {
  load(kScene);
  auto* play = widget<ui::Button>("Canvas/Play");
  ASSERT_TRUE(pointer.down(*engine, canvas, 0, {640, 400}));
  EXPECT_TRUE(play->pressed);
  EXPECT_TRUE(rec().calls.empty());  // nothing until the finger lifts
  pointer.up(*engine, canvas, 0, {640, 400});
  EXPECT_FALSE(play->pressed);
  EXPECT_EQ(rec().calls, std::vector<std::string>{"click 1"});

  pointer.down(*engine, canvas, 0, {640, 400});
  pointer.up(*engine, canvas, 0, {100, 700});  // slid off: cancelled
  EXPECT_FALSE(play->pressed);
  EXPECT_EQ(rec().calls.size(), 1u);

  play->interactable = false;
  EXPECT_FALSE(tap({640, 400}));  // a disabled button lets the finger through to the game
  EXPECT_FALSE(play->pressed);
  EXPECT_EQ(rec().calls.size(), 1u);
}

TEST_F(UiFixture, AShownPopupSwallowsTapsOnWhatLiesBelowIt) {
  load(kScene);
  engine->find("Popups")->getComponent<ui::PopupComponent>()->ShowPopup("Quit");
  EXPECT_TRUE(tap({640, 400}));  // taken by the veil, not by Play
  EXPECT_TRUE(rec().calls.empty());
  EXPECT_TRUE(tap({640, 210}));
  EXPECT_EQ(rec().calls, std::vector<std::string>{"click 2"});
}

// The popups made first (as the persistent ones are, before any scene's widgets), then a scene with
// a full-screen cover and a button right where the popup's button is.
const char* kPopupsFirst = R"([
  {"name":"Logic","components":[{"type":"Recorder"}]},
  {"name":"Popups","components":[{"type":"PopupComponent"}],"children":[
    {"name":"Quit","active":false,"children":[
      {"name":"Card","components":[{"type":"Panel","fields":{"size":[400,300,0]}}],"children":[
        {"name":"Ok","components":[{"type":"Button","fields":{"size":[120,50,0],
          "onClick":[{"target":"@Logic","component":"Recorder","method":"Clicked","arg":2}]}}]}]}]}]},
  {"name":"Cover","components":[{"type":"Panel","fields":{"anchorMin":[0,0,0],"anchorMax":[1,1,0]}}]},
  {"name":"Under","components":[{"type":"Button","fields":{"size":[120,50,0],
    "onClick":[{"target":"@Logic","component":"Recorder","method":"Clicked","arg":1}]}}]}
])";

TEST_F(UiFixture, PopupsMadeFirstStillDrawOnTopAndTakeTapsFirst) {
  load(kPopupsFirst);
  auto index = [&](const std::vector<UiItem>& items, ui::Widget* w) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].widget == w) return static_cast<int>(i);
    return -1;
  };
  auto* cover = widget<ui::Panel>("Cover");
  auto* under = widget<ui::Button>("Under");
  EXPECT_TRUE(tap({640, 360}));
  EXPECT_EQ(rec().calls, std::vector<std::string>{"click 1"});  // no popup: the scene's button

  engine->find("Popups")->getComponent<ui::PopupComponent>()->ShowPopup("Quit");
  const auto items = collectUi(*engine, canvas);
  const int veil = index(items, nullptr);
  const int card = index(items, widget<ui::Panel>("Popups/Quit/Card"));
  const int ok = index(items, widget<ui::Button>("Popups/Quit/Card/Ok"));
  ASSERT_GE(veil, 0);
  EXPECT_EQ(items[static_cast<std::size_t>(veil)].kind, UiItem::Kind::Dim);
  EXPECT_LT(index(items, cover), index(items, under));  // the scene's own order is kept
  EXPECT_GT(veil, index(items, under));                 // the veil over every scene widget
  EXPECT_EQ(card, veil + 1);
  EXPECT_EQ(ok, static_cast<int>(items.size()) - 1);

  EXPECT_TRUE(tap({640, 360}));  // the popup's button, not the scene's one under it
  EXPECT_EQ(rec().calls, (std::vector<std::string>{"click 1", "click 2"}));
  EXPECT_TRUE(tap({100, 100}));  // the veil swallows the rest
  EXPECT_EQ(rec().calls.size(), 2u);
}

// A name tag: world text with a label under it, spawned after a full-screen cover.
TEST_F(UiFixture, ANameTagsLabelBelongsToTheWorldNotToTheInterface) {
  load(R"([
    {"name":"Cover","components":[{"type":"Panel","fields":{"anchorMin":[0,0,0],"anchorMax":[1,1,0]}}]},
    {"name":"Avatar","children":[
      {"name":"NameTag","position":[0,2.5,0],"components":[{"type":"WorldText","fields":{"text":"Pat"}}],
       "children":[{"name":"Label","components":[{"type":"Text","fields":{"text":"Pat"}}]}]}]}
  ])");
  ASSERT_NE(widget<ui::Text>("Avatar/NameTag/Label"), nullptr);
  EXPECT_TRUE(inWorld(*engine->find("Avatar/NameTag")));
  EXPECT_FALSE(inWorld(*engine->find("Cover")));
  const auto items = collectUi(*engine, canvas);
  ASSERT_EQ(items.size(), 1u);  // the cover alone: nothing of the tag is drawn over it
  EXPECT_EQ(items[0].widget, widget<ui::Panel>("Cover"));
}

TEST_F(UiFixture, SlidersTogglesAndFieldsAreOperatedThroughTheirOwnRules) {
  load(kScene);
  auto* volume = widget<ui::Slider>("Canvas/Volume");
  ASSERT_TRUE(pointer.down(*engine, canvas, 3, {540, 260}));  // a quarter along the 400-wide track
  EXPECT_NEAR(volume->value(), 2.5f, 1e-4f);
  pointer.move(*engine, canvas, 3, {2000, 260});  // dragging past the end clamps
  EXPECT_NEAR(volume->value(), 10.0f, 1e-4f);
  pointer.up(*engine, canvas, 3, {2000, 260});

  auto* inner = widget<ui::Toggle>("Canvas/Panel/Inner");
  tap({375, 175});
  EXPECT_TRUE(inner->isOn());

  auto* name = widget<ui::InputField>("Canvas/Name");
  std::vector<bool> focusCalls;
  pointer.onTextFocus = [&](bool on) { focusCalls.push_back(on); };
  tap({640, 160});
  ASSERT_EQ(pointer.focused(), name);
  pointer.typeText("Zo");
  pointer.typeText("\xc3\xab");  // ë: two bytes, one character
  EXPECT_EQ(name->text(), "Zo\xc3\xab");
  pointer.backspace();
  EXPECT_EQ(name->text(), "Zo");
  tap({10, 710});  // tapping elsewhere ends the edit
  EXPECT_EQ(pointer.focused(), nullptr);
  EXPECT_EQ(rec().calls, std::vector<std::string>{"edit Zo"});
  EXPECT_EQ(focusCalls, (std::vector<bool>{true, false}));
}

// A canvas with a portrait layout next to one without: Hud has a portrait placement under a
// PortraitCanvas; Plain carries one too but its canvas has no portrait layout.
const char* kPortraitScene = R"([
  {"name":"Canvas","components":[{"type":"PortraitCanvas"}],"children":[
    {"name":"Hud","components":[{"type":"Text","fields":{"anchorMin":[0.5,1,0],"anchorMax":[0.5,1,0],
      "pivot":[0.5,1,0],"offset":[0,-20,0],"size":[560,100,0],"portraitOffset":[0,-150,0]}}],
     "children":[{"name":"Value","components":[{"type":"Text","fields":{"anchorMin":[0,0,0],"anchorMax":[0,0,0],
       "pivot":[0,0,0],"size":[100,40,0]}}]}]}]},
  {"name":"Other","children":[
    {"name":"Plain","components":[{"type":"Text","fields":{"size":[300,60,0],"portraitSize":[10,10,0]}}]}]}
])";

TEST_F(UiFixture, PortraitWindowsUseThePortraitLayoutOfCanvasesThatHaveOne) {
  load(kPortraitScene);
  auto itemOf = [&](const std::vector<UiItem>& items, const char* path) {
    for (const auto& it : items)
      if (it.widget == widget<ui::Text>(path)) return it;
    ADD_FAILURE() << path << " not listed";
    return UiItem{};
  };
  struct Case {
    const char* what;
    Vec2 window;
    Rect hud, value, plain;  ///< in window pixels
    float unit;
  } cases[] = {
      {"landscape: the landscape layout",
       {1280, 720},
       {{360, 600}, {920, 700}},
       {{360, 600}, {460, 640}},
       {{490, 330}, {790, 390}},
       1},
      {"square counts as landscape",
       {720, 720},
       {{202.5f, 652.5f}, {517.5f, 708.75f}},
       {{202.5f, 652.5f}, {258.75f, 675}},
       {{275.63f, 343.13f}, {444.38f, 376.88f}},
       1},
      // 720 × 1280: the portrait design at one pixel a unit; the plain canvas shrinks to fit as before.
      {"portrait: its own placement",
       {720, 1280},
       {{80, 1030}, {640, 1130}},
       {{80, 1030}, {180, 1070}},
       {{275.63f, 623.13f}, {444.38f, 656.88f}},
       1280.0f / 720},
      {"tall phone",
       {1080, 2400},
       {{120, 2025}, {960, 2175}},
       {{120, 2025}, {270, 2085}},
       {{413.44f, 1174.69f}, {666.56f, 1225.31f}},
       1.5f / 0.84375f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Canvas at = Canvas::fit(c.window);
    const auto items = collectUi(*engine, at);
    const auto px = [&](const UiItem& it) { return Rect{at.toPixels(it.rect.min), at.toPixels(it.rect.max)}; };
    const UiItem hud = itemOf(items, "Canvas/Hud"), value = itemOf(items, "Canvas/Hud/Value");
    expectNear(px(hud).min, c.hud.min);
    expectNear(px(hud).max, c.hud.max);
    expectNear(px(value).min, c.value.min);
    expectNear(px(value).max, c.value.max);
    expectNear(px(itemOf(items, "Other/Plain")).min, c.plain.min);
    expectNear(px(itemOf(items, "Other/Plain")).max, c.plain.max);
    EXPECT_NEAR(hud.unit, c.unit, 1e-4f) << "font sizes scale with the portrait design";
    EXPECT_NEAR(value.unit, c.unit, 1e-4f);
    EXPECT_EQ(itemOf(items, "Other/Plain").unit, 1.0f);
  }
}

TEST_F(UiFixture, OnScreenControlsHoldTheirAnchoredCornerAndScaleWithTheInterface) {
  const struct {
    Vec2 window;
    Vec2 center;
    float k;
  } cases[] = {
      {{1280, 720}, {1165, 150}, 1},        // the reference: one pixel a unit
      {{2560, 1440}, {2330, 300}, 2},       // twice the size, same place
      {{1600, 720}, {1485, 150}, 1},        // a wider window keeps the right edge
      {{720, 1280}, {605, 150}, 1},         // portrait: the portrait design's scale
      {{1080, 2400}, {907.5f, 225}, 1.5f},  // a tall phone
  };
  for (const auto& c : cases) {
    const Canvas at = Canvas::fit(c.window);
    EXPECT_NEAR(at.controlScale(), c.k, 1e-4f);
    expectNear(input::controlCenter({1, 0, 0}, {-115, 150, 0}, at.pixels, at.controlScale()), c.center);
  }
}

// Every scene of the game that can show the house banner, with every object shown (buttons that
// appear later too), on landscape, portrait and other windows: nothing the player can operate lies
// under the banner. Full-window
// veils and blockers and what popups hold (drawn over the banner) are not targets.
class GameScenesLayout : public test::GameFixture {};

TEST_F(GameScenesLayout, NothingThePlayerPressesIsUnderTheBanner) {
  app::registerAllTypes();
  test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
  w.addPeer("solo", -1);
  engine = w.peer(0).engine.get();
  engine->makeCurrent();
  const auto build = nlohmann::json::parse(std::ifstream(std::filesystem::path(KA_ASSETS_DIR) / "build.json"));
  const Vec2 windows[] = {{1280, 720}, {720, 1280}, {2400, 1080}, {1024, 768}, {1080, 2400}};
  int scenes = 0;
  for (const auto& entry : build.at("scenes")) {
    // The level start hides the banner and only the menu asks for it again: the levels and the end
    // page never show it.
    const int index = entry.at("index").get<int>();
    if (index >= 4) continue;
    SCOPED_TRACE(entry.at("file").get<std::string>());
    ASSERT_TRUE(loadScene(index));
    ++scenes;
    for (const auto& o : engine->objects()) o->setActive(true);
    for (Vec2 window : windows) {
      SCOPED_TRACE(std::to_string(int(window.x)) + "x" + std::to_string(int(window.y)));
      const Canvas at = Canvas::fit(window);
      const Rect banner = bannerRect(at, false);
      auto overlaps = [](const Rect& a, const Rect& b) {
        return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
      };
      for (const auto& it : collectUi(*engine, at)) {
        if (it.kind == UiItem::Kind::Dim) break;  // popups from here on
        auto* sel = dynamic_cast<ui::Selectable*>(it.widget);
        if (!sel || it.rect == at.bounds()) continue;
        EXPECT_FALSE(overlaps(it.rect, banner)) << it.widget->gameObject().name() << " is under the banner";
      }
      const Rect bannerPx{at.toPixels(banner.min), at.toPixels(banner.max)};
      for (auto* b : engine->findObjectsOfType<input::OnScreenButton>()) {
        const Vec2 c = input::controlCenter(b->anchor, b->center, at.pixels, at.controlScale());
        const float r = b->radius * at.controlScale();
        EXPECT_FALSE(overlaps(Rect{c - Vec2(r), c + Vec2(r)}, bannerPx))
            << b->gameObject().name() << " is under the banner";
      }
    }
  }
  EXPECT_EQ(scenes, 4) << "boot, title, menu and waiting room";
}

// The menu's shop and wardrobe operated by taps where they are drawn, in a landscape and a portrait
// window: the screens open and switch, the tabs turn the pages, a shop item and the lock over a
// wardrobe item open the buy panel, and a drag over the colour picker picks the body colour.
TEST_F(GameScenesLayout, TheShopScreensWorkByTapInLandscapeAndPortrait) {
  app::registerAllTypes();
  for (Vec2 window : {Vec2(1280, 720), Vec2(720, 1280)}) {
    SCOPED_TRACE(std::to_string(int(window.x)) + "x" + std::to_string(int(window.y)));
    test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
    w.addPeer("solo", -1);
    engine = w.peer(0).engine.get();
    engine->makeCurrent();
    w.peer(0).prefs->setInt("DialogueAlreadyShown", 1);  // no welcome popup over the menu
    ASSERT_TRUE(loadScene(2));
    step();
    const Canvas at = Canvas::fit(window);
    UiPointer pointer;
    // The centre of the widget of `path` (window pixels), or the origin when it is not drawn.
    auto centre = [&](const std::string& path) {
      auto obj = engine->find(path);
      for (const auto& it : collectUi(*engine, at))
        if (obj && &it.widget->gameObject() == obj.get()) return at.toPixels(it.rect.center());
      ADD_FAILURE() << path << " is not drawn";
      return Vec2(0, 0);
    };
    auto tap = [&](const std::string& path) {
      const Vec2 px = centre(path);
      pointer.down(*engine, at, 0, px);
      pointer.up(*engine, at, 0, px);
    };
    const auto shown = [&](const char* path) { return static_cast<bool>(engine->find(path)); };
    tap("Canvas/Wallet/ShopButton");
    ASSERT_TRUE(shown("Canvas/ShopPanel"));
    tap("Canvas/ShopPanel/Card/Tabs/Hats");
    EXPECT_TRUE(shown("Canvas/ShopPanel/Card/Pages/Hats"));
    tap("Canvas/ShopPanel/Card/Pages/Hats/Slot52/Item");
    EXPECT_TRUE(shown("Canvas/BuyPanel")) << "the item offers itself";
    tap("Canvas/BuyPanel/Dialog/Cancel");
    EXPECT_FALSE(shown("Canvas/BuyPanel"));
    tap("Canvas/Wallet/WardrobeButton");
    EXPECT_FALSE(shown("Canvas/ShopPanel"));
    ASSERT_TRUE(shown("Canvas/WardrobePanel"));
    tap("Canvas/WardrobePanel/Card/Tabs/Hats");
    step();
    // The lock lies over the item's own button: a tap on a piece not bought offers it.
    tap("Canvas/WardrobePanel/Card/Pages/Hats/Slot53/Item");
    EXPECT_TRUE(shown("Canvas/BuyPanel"));
    tap("Canvas/BuyPanel/Dialog/Cancel");
    const Vec2 picker = centre("Canvas/WardrobePanel/Card/Colour/Picker");
    pointer.down(*engine, at, 1, picker);
    pointer.up(*engine, at, 1, picker);
    EXPECT_TRUE(w.peer(0).prefs->hasKey("LookColorR")) << "the picked colour is kept";
    tap("Canvas/WardrobePanel/Card/Header/Close");
    EXPECT_FALSE(shown("Canvas/WardrobePanel"));
    EXPECT_TRUE(shown("Canvas/QuickPanel"));
  }
}

TEST(ColorPickerMath, HsvRoundTripsThroughTheEnginesConversion) {
  for (Vec3 hsv : {Vec3(0.0f, 1, 1), Vec3(0.33f, 0.5f, 0.8f), Vec3(0.9f, 0.25f, 0.4f), Vec3(0.6f, 0, 0.5f)}) {
    const Vec3 back = rgbToHsv(math::hsvToRgb(hsv.x, hsv.y, hsv.z));
    if (hsv.y > 0) {
      EXPECT_NEAR(back.x, hsv.x, 1e-3f);
    }
    EXPECT_NEAR(back.y, hsv.y, 1e-3f);
    EXPECT_NEAR(back.z, hsv.z, 1e-3f);
  }
}

}  // namespace
}  // namespace ka::render
