// Widgets built from design data: handler bindings, slider snapping and events, text limits,
// popups by name, animated views and layout fields.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"
#include "platform/ui/PopupComponent.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiQuery.h"
#include "platform/ui/Widgets.h"
#include "support/GameFixture.h"

namespace ka::ui {
namespace {

/// Records every handler call as text.
class Listener : public Component {
public:
  std::vector<std::string> calls;
  void Play(int level) { calls.push_back("Play " + std::to_string(level)); }
  void Volume(float v) { calls.push_back("Volume " + std::to_string(v)); }
  void Sound(bool on) { calls.push_back(on ? "Sound on" : "Sound off"); }
  void Name(std::string s) { calls.push_back("Name " + s); }
};

// Builds the interface from scene text and drives it through UiQuery. load() must run before
// `query` or listener() is used, since it opens the engine and creates the query.
class UiTest : public test::GameFixture {
protected:
  void SetUp() override {
    registerTypes();
    // Handlers in the scene data name their component and method as text, so a method missing from
    // this registration could not be bound.
    TypeRegistry::global()
        .add<Listener>("Listener")
        .method("Play", &Listener::Play)
        .method("Volume", &Listener::Volume)
        .method("Sound", &Listener::Sound)
        .method("Name", &Listener::Name);
    assets.buildList(1);
  }
  /// Loads `objects` as scene 0 and keeps the engine.
  void load(const std::string& objects) {
    assets.scene(0, objects);
    open(-1, {test::kNoSystems});
    // A failure here leaves only load(), with `query` still null; the calling test carries on.
    ASSERT_TRUE(loadScene(0));
    query = std::make_unique<UiQuery>(*engine);
  }
  // Looks the component up on each call and does not check it, so the loaded scene must contain a
  // "Logic" object with a Listener.
  Listener& listener() { return *engine->find("Logic")->getComponent<Listener>(); }

  std::unique_ptr<UiQuery> query;
};

// A handler with "arg" receives that fixed value, as Play does with 4; one without it receives the
// event's own value, as Volume does. The fill amount of 1.5 and the limit of three characters are
// there to be enforced by the tests.
const char* kMenu = R"([
  {"name":"Logic","components":[{"type":"Listener"}]},
  {"name":"Canvas","children":[
    {"name":"Play","components":[{"type":"Button","fields":{
      "anchorMin":[0,0,0],"anchorMax":[1,0,0],"pivot":[0.5,0,0],"offset":[0,40,0],"size":[300,80,0],
      "onClick":[{"target":"@Logic","component":"Listener","method":"Play","arg":4}]}}]},
    {"name":"Volume","components":[{"type":"Slider","fields":{"minValue":0,"maxValue":10,"wholeNumbers":true,
      "value":3,"onValueChanged":[{"target":"@Logic","component":"Listener","method":"Volume"}]}}]},
    {"name":"Sound","components":[{"type":"Toggle","fields":{"isOn":true,
      "onValueChanged":[{"target":"@Logic","component":"Listener","method":"Sound"}]}}]},
    {"name":"Name","components":[{"type":"InputField","fields":{"characterLimit":3,
      "onValueChanged":[{"target":"@Logic","component":"Listener","method":"Name"}],
      "onEndEdit":[{"target":"@Logic","component":"Listener","method":"Name","arg":"done"}]}}]},
    {"name":"Bar","components":[{"type":"Image","fields":{"fillAmount":1.5,"sprite":"bar","color":"#00ff00"}}]}
  ]}
])";

TEST_F(UiTest, ButtonRunsItsDataBoundHandlerOnlyWhileOperable) {
  load(kMenu);
  auto* play = query->find<Button>("Canvas/Play");
  ASSERT_NE(play, nullptr);
  // The data gives three numbers per vector; the rect is compared on the first two.
  EXPECT_EQ(play->rect.anchorMax, Vec2(1, 0));
  EXPECT_EQ(play->rect.offset, Vec2(0, 40));
  EXPECT_EQ(play->rect.size, Vec2(300, 80));

  EXPECT_TRUE(query->press("Canvas/Play"));
  // Three separate conditions block a press: the interactable flag, an inactive parent and a
  // disabled component. Each is undone before the next, so a refusal has one cause.
  play->interactable = false;
  EXPECT_FALSE(play->press());
  play->interactable = true;
  auto canvas = engine->find("Canvas");
  canvas->setActive(false);
  EXPECT_FALSE(play->press()) << "a hidden button cannot be tapped";
  canvas->setActive(true);
  play->setEnabled(false);
  EXPECT_FALSE(play->press());
  // One entry for the single press that was accepted; the three refused ones must not have reached
  // the handler.
  EXPECT_EQ(listener().calls, (std::vector<std::string>{"Play 4"}));

  log::Capture capture;
  EXPECT_FALSE(query->press("Canvas/Nope"));
  EXPECT_TRUE(capture.contains("no active Button at 'Canvas/Nope'"));
}

TEST_F(UiTest, WholeNumberSliderSnapsHalvesToEvenAndReportsOnlyChanges) {
  load(kMenu);
  auto* slider = query->find<Slider>("Canvas/Volume");
  ASSERT_NE(slider, nullptr);
  struct Case {
    float in;
    float expected;
  };
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, 9.5 gives 10 and 0.5 gives 0.
  // Out-of-range input is held to 0..10, so -7 gives 0 and 10.6, which would round to 11, gives
  // 10.
  const Case cases[] = {{2.5f, 2}, {3.5f, 4}, {4.49f, 4}, {-7, 0}, {10.6f, 10}, {9.5f, 10}, {0.5f, 0}};
  for (const Case& c : cases) {
    slider->setValue(c.in);
    EXPECT_EQ(slider->value(), c.expected) << c.in;
  }
  // 3 -> 2 -> 4 -> (4) -> 0 -> 10 -> (10) -> 0: repeated values raise nothing.
  EXPECT_EQ(listener().calls, (std::vector<std::string>{"Volume 2.000000", "Volume 4.000000", "Volume 0.000000",
                                                        "Volume 10.000000", "Volume 0.000000"}));
  listener().calls.clear();
  // Skips the event but not the snapping: 6.5 still becomes 6.
  slider->setValueWithoutNotify(6.5f);
  EXPECT_EQ(slider->value(), 6);
  slider->interactable = false;
  // The refused call must leave the value at 6 and raise nothing.
  EXPECT_FALSE(query->setSlider("Canvas/Volume", 8));
  EXPECT_EQ(slider->value(), 6);
  EXPECT_TRUE(listener().calls.empty());
}

TEST_F(UiTest, SliderClampsTheValueFromTheDataAndKeepsFractionsWithoutWholeNumbers) {
  load(R"([{"name":"S","components":[{"type":"Slider","fields":{"minValue":1,"maxValue":2,"value":7}}]}])");
  auto* s = query->find<Slider>("S");
  // The 7 in the data is above maxValue, so the slider starts at 2.
  EXPECT_EQ(s->value(), 2);
  s->setValue(1.25f);
  EXPECT_EQ(s->value(), 1.25f);
  // drag() takes a fraction of the range, not a value: 1 + 0.5 × (2 - 1) = 1.5.
  EXPECT_TRUE(s->drag(0.5f));
  EXPECT_EQ(s->value(), 1.5f);
}

TEST_F(UiTest, ToggleImageAndInputFieldKeepTheirRules) {
  load(kMenu);
  // The data starts the toggle on, so two taps give off and then on, and leave it on for the
  // unchanged call that follows.
  EXPECT_TRUE(query->tap("Canvas/Sound"));
  EXPECT_TRUE(query->tap("Canvas/Sound"));
  query->find<Toggle>("Canvas/Sound")->setIsOn(true);  // unchanged: no event

  auto* bar = query->find<Image>("Canvas/Bar");
  EXPECT_EQ(bar->fillAmount(), 1) << "the data's 1.5 is kept within 0..1";
  EXPECT_EQ(bar->sprite.name, "bar");
  bar->setFillAmount(-0.2f);
  EXPECT_EQ(bar->fillAmount(), 0);

  // The limit counts characters, not bytes: \xC3\xA9 is one character in UTF-8, so the kept text
  // is three characters in four bytes and the "l" is dropped.
  EXPECT_TRUE(query->type("Canvas/Name", "Jo\xC3\xA9l"));  // four characters, limit three
  auto* name = query->find<InputField>("Canvas/Name");
  EXPECT_EQ(name->text(), "Jo\xC3\xA9");
  name->setText("abcdef");
  EXPECT_EQ(name->text(), "abc");
  // Typing raises one change per accepted character, none for the refused "l", and then the
  // end-edit handler with its fixed "done". setText raises a single change carrying the text
  // already cut to "abc".
  EXPECT_EQ(listener().calls, (std::vector<std::string>{"Sound off", "Sound on", "Name J", "Name Jo", "Name Jo\xC3\xA9",
                                                        "Name done", "Name abc"}));
  name->interactable = false;
  EXPECT_FALSE(name->type("x"));
  EXPECT_EQ(name->text(), "abc");
}

// The popups are inactive children of the handler and are addressed by object name. LevelUp alone
// has an AnimatedView, so the other two show without a slide.
const char* kPopups = R"([
  {"name":"PopUpHandler","components":[{"type":"PopupComponent"}],"children":[
    {"name":"Pause","active":false},
    {"name":"LevelUp","active":false,"components":[{"type":"AnimatedView","fields":{"duration":0.5}}]},
    {"name":"QuitGame","active":false}
  ]},
  {"name":"Canvas","children":[
    {"name":"Quit","components":[{"type":"Button","fields":{
      "onClick":[{"target":"@PopUpHandler","component":"PopupComponent","method":"ShowPopup","arg":"QuitGame"}]}}]},
    {"name":"Back","components":[{"type":"Button","fields":{
      "onClick":[{"target":"@PopUpHandler","component":"PopupComponent","method":"HidePopup"}]}}]}
  ]}
])";

TEST_F(UiTest, PopupComponentShowsByNameAndHidesTheLastShown) {
  load(kPopups);
  auto handler = engine->find("PopUpHandler");
  auto* popups = handler->getComponent<PopupComponent>();
  GameObject* pause = handler->findChild("Pause");
  GameObject* quit = handler->findChild("QuitGame");

  popups->ShowPopup("Pause");
  // Goes through the button's data binding, whose fixed argument "QuitGame" becomes the name to
  // show. The direct call above and this one must feed the same last-shown record.
  EXPECT_TRUE(query->press("Canvas/Quit"));
  EXPECT_TRUE(pause->activeSelf());
  EXPECT_TRUE(quit->activeSelf());
  EXPECT_TRUE(query->press("Canvas/Back"));
  EXPECT_FALSE(quit->activeSelf()) << "the last shown popup is hidden";
  EXPECT_TRUE(pause->activeSelf()) << "earlier popups stay";

  log::Capture capture;
  popups->ShowPopup("pause");  // names are exact
  EXPECT_TRUE(capture.contains("no popup named 'pause'"));
  // lastShown() still refers to QuitGame although it has been hidden, so hiding does not clear it.
  EXPECT_EQ(popups->lastShown().get(), quit) << "an unknown name changes nothing";
}

TEST_F(UiTest, AnimatedPopupSlidesInOverItsDuration) {
  load(kPopups);
  auto* popups = engine->find("PopUpHandler")->getComponent<PopupComponent>();
  popups->ShowPopup("LevelUp");
  auto level = engine->find("PopUpHandler/LevelUp");
  ASSERT_TRUE(level);
  auto* view = level->getComponent<AnimatedView>();
  EXPECT_EQ(view->progress(), 0);
  // 0.25 s of a 0.5 s duration is half the slide.
  engine->frame(0.25f);
  EXPECT_NEAR(view->progress(), 0.5f, 1e-5);
  engine->frame(0.25f);
  // Brings the total to 0.75 s, past the duration, so progress must stop at exactly 1 and not
  // reach 1.5.
  engine->frame(0.25f);
  EXPECT_EQ(view->progress(), 1);
  EXPECT_FALSE(view->animating());
  popups->HidePopup();
  // Checked without another frame: hiding takes effect at once, with no slide out.
  EXPECT_FALSE(level->activeSelf());
  // Called on the view itself, show() also activates the object that HidePopup switched off.
  view->show();
  EXPECT_TRUE(level->activeSelf());
  EXPECT_EQ(view->progress(), 0) << "each show restarts the slide";
}

TEST_F(UiTest, BrokenLayoutDataIsRefusedNamingTheField) {
  // Two numbers where the other layouts give three. The steps of load() are spelled out here
  // because load() asserts that the scene loads.
  assets.scene(0, R"([{"name":"A","components":[{"type":"Button","fields":{"size":[10,20]}}]}])");
  open(-1, {test::kNoSystems});
  log::Capture capture;
  EXPECT_FALSE(loadScene(0));
  EXPECT_TRUE(capture.contains("field 'size'"));
}

TEST_F(UiTest, ColorPickerReportsNewColours) {
  load(R"([{"name":"P","components":[{"type":"ColorPicker"}]}])");
  auto* picker = query->find<ColorPicker>("P");
  std::vector<Color> seen;
  // Listens from code instead of scene data; the event's value carries the new colour as a Color.
  picker->onColorChanged.addListener([&](const Value& v) { seen.push_back(std::get<Color>(v)); });
  picker->setColor(Color::red());
  picker->setColor(Color::red());
  // Setting the same red twice must be reported once.
  EXPECT_EQ(seen, (std::vector<Color>{Color::red()}));
}

}  // namespace
}  // namespace ka::ui
