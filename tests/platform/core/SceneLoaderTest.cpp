// Design data: fields, references, handler bindings, templates and strict refusal of broken files.
#include <gtest/gtest.h>

#include "platform/core/Engine.h"
#include "platform/core/Event.h"
#include "platform/core/Log.h"
#include "platform/core/SceneLoader.h"
#include "platform/core/TypeRegistry.h"
#include "support/TempAssets.h"

namespace ka {
namespace {

// Writes small scene and template files into a temporary asset folder, loads them through a real
// Engine and inspects the objects that come out. Panel and Holder are the components the JSON
// names: Panel has fields of many kinds and handlers that log their calls, while Holder refers to
// a Panel by its component type. The fixture registers both before the engine loads anything, then
// starts in scene 0, whose lone object Keep shows whether a later load replaced the scene or left
// it alone.
class Panel : public Component {
public:
  float speed = 1;
  std::int32_t count = 0;
  std::string label;
  Color tint;
  Vec3 offset{};
  Ref<GameObject> target;
  std::vector<Ref<GameObject>> points;
  TemplateRef spawn;
  Event onClick;
  // Not bound in fields(), so scene data cannot set it; the handlers append here in call order.
  std::vector<std::string> calls;

  // The strings are the JSON keys and must match exactly: "sped" is refused. A key may be left
  // out, as in Row, whose Panel gives only "target".
  void fields(Fields& f) override {
    f("speed", speed);
    f("count", count);
    f("label", label);
    f("tint", tint);
    f("offset", offset);
    f("target", target);
    f("points", points);
    f("spawn", spawn);
    f("onClick", onClick);
  }
  void Select(int level) { calls.push_back("Select " + std::to_string(level)); }
  // std::to_string prints a float with six decimals, so 0.5 is logged as "SetVolume 0.500000".
  void SetVolume(float v) { calls.push_back("SetVolume " + std::to_string(v)); }
};

class Holder : public Component {
public:
  // The data names an object, not a component: "@Menu" resolves to the Panel on Menu, and the load
  // fails if that object has none.
  Ref<Panel> panel;
  void fields(Fields& f) override { f("panel", panel); }
};

class SceneLoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The registry is global and SetUp runs before each test, so these names are registered again
    // every time.
    TypeRegistry::global().add<Panel>("Panel").method("Select", &Panel::Select).method("SetVolume", &Panel::SetVolume);
    TypeRegistry::global().add<Holder>("Holder");
    assets.buildList(3);
    assets.scene(0, R"([{"name":"Keep"}])");
    // The references run both ways: the root's Holder names the child, and the child's Panel names
    // the root with "@.".
    assets.write("templates/Row.json", R"({"name":"Row","components":[{"type":"Holder","fields":{"panel":"@Inner"}}],
      "children":[{"name":"Inner","components":[{"type":"Panel","fields":{"target":"@."}}]}]})");
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    engine = std::make_unique<Engine>(cfg);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
    // settings and scene 0.
    ASSERT_TRUE(engine->loadProjectSettings());
    ASSERT_TRUE(engine->loadSceneNow(0));
  }
  test::TempAssets assets;
  std::unique_ptr<Engine> engine;
};

// Menu refers to Canvas, which comes later in the file, and Button refers back to Menu, so
// resolving must not depend on file order.
TEST_F(SceneLoaderTest, FieldsReferencesAndHandlersComeFromTheData) {
  assets.scene(1, R"([
    {"name":"Menu","tag":"Player","layer":"UI","position":[1,2,3],"components":[
      {"type":"Panel","fields":{"speed":2.5,"count":3,"label":"hi","tint":"#ff000080","offset":[0,1,0],
        "target":"@Canvas/Button","points":["@Canvas","@Canvas/Button"],"spawn":"Row",
        "onClick":[{"target":"@Menu","component":"Panel","method":"Select","arg":4},
                   {"target":"@Menu","component":"Panel","method":"SetVolume"},
                   {"target":"@Canvas","component":"GameObject","method":"SetActive","arg":false}]}}]},
    {"name":"Canvas","children":[{"name":"Button","components":[{"type":"Holder","fields":{"panel":"@Menu"}}]}]}
  ])");
  ASSERT_TRUE(engine->loadSceneNow(1));
  auto menu = engine->find("Menu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->tag(), "Player");
  EXPECT_EQ(menu->layer(), 5);
  EXPECT_EQ(menu->position(), Vec3(1, 2, 3));
  auto* p = menu->getComponent<Panel>();
  EXPECT_FLOAT_EQ(p->speed, 2.5f);
  EXPECT_EQ(p->count, 3);
  EXPECT_EQ(p->label, "hi");
  // The last byte of "#ff000080" is alpha: 0x80 is 128, so 128 / 255, about 0.502.
  EXPECT_NEAR(p->tint.a, 128 / 255.0f, 1e-6);
  EXPECT_EQ(p->target.get(), engine->find("Canvas/Button").get());
  ASSERT_EQ(p->points.size(), 2u);
  EXPECT_EQ(p->points[0]->name(), "Canvas");
  EXPECT_EQ(p->spawn.name, "Row");
  EXPECT_EQ(engine->find("Canvas/Button")->getComponent<Holder>()->panel.get(), p);
  // Select has its own "arg" and gets 4 whatever is passed here; SetVolume has none and gets the
  // 0.5. The third handler passes its own false to Canvas.
  p->onClick.invoke(Value(0.5f));
  EXPECT_EQ(p->calls, (std::vector<std::string>{"Select 4", "SetVolume 0.500000"}));
  EXPECT_FALSE(engine->find("Canvas")) << "the object-level SetActive handler hid the panel";
  EXPECT_FALSE(engine->find("Keep")) << "the old scene is gone";
}

// Two copies are made so that a reference leading into the wrong copy would show.
TEST_F(SceneLoaderTest, TemplateReferencesResolveInsideTheCopy) {
  auto a = engine->instantiate("Row", Vec3(5, 0, 0), Quat(1, 0, 0, 0));
  auto b = engine->instantiate("Row");
  ASSERT_TRUE(a && b);
  auto* pa = a->getComponent<Holder>()->panel.get();
  auto* pb = b->getComponent<Holder>()->panel.get();
  EXPECT_EQ(&pa->gameObject(), a->findChild("Inner"));
  EXPECT_EQ(&pb->gameObject(), b->findChild("Inner"));
  EXPECT_EQ(pa->target.get(), a.get());
  // Inner's data gives no position, so it sits where its root was placed.
  EXPECT_EQ(a->findChild("Inner")->position(), Vec3(5, 0, 0));
}

TEST_F(SceneLoaderTest, BrokenFilesAreRefusedWithAMessageNamingTheFault) {
  struct Case {
    const char* objects;
    // Matched as a substring, so a case can pin the whole message or just the part it is about.
    const char* expected;
  };
  const Case cases[] = {
      {R"([{"name":"A","children":[{"name":"B","components":[{"type":"Panel","fields":{"speed":"fast"}}]}]}])",
       "scenes/s1.json: object 'A/B': component Panel: field 'speed': expected a number"},
      {R"([{"name":"A","components":[{"type":"Panel","fields":{"sped":1}}]}])", "field 'sped'"},
      {R"([{"name":"A","components":[{"type":"Nope"}]}])", "unknown component type 'Nope'"},
      {R"([{"name":"A","tag":"Plyer"}])", "unknown tag 'Plyer'"},
      {R"([{"name":"A","components":[{"type":"Panel","fields":{"target":"@Missing"}}]}])", "no object at '@Missing'"},
      {R"([{"name":"A","components":[{"type":"Holder","fields":{"panel":"@A"}}]}])", "has no Panel"},
      {R"([{"name":"A","components":[{"type":"Panel","fields":{"spawn":"NoSuch"}}]}])", "no template named 'NoSuch'"},
      {R"([{"name":"A","components":[{"type":"Panel","fields":{"onClick":[{"target":"@A","component":"Panel","method":"Fly"}]}}]}])",
       "Panel has no handler 'Fly'"},
      {R"([{"name":"A","colour":1}])", "unknown key 'colour'"},
      {R"([{"name":"A","components":[{"type":"Panel","colour":1}]}])", "object 'A': component key 'colour' is unknown"},
      {R"([{"name":"A","components":[{"fields":{}}]}])", "object 'A': each component needs a \"type\""},
      {R"([{"name":"A","children":[{"name":"B","scale":[1,2]}]}])",
       "object 'A/B': scale: expected [x, y, z], got [1,2]"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so a line logged for an earlier case cannot satisfy this one.
    log::Capture capture;
    assets.scene(1, c.objects);
    // Through the engine: the error comes back in the result and is logged as well.
    Result<void> loaded = engine->loadSceneNow(1);
    ASSERT_FALSE(loaded) << c.objects;
    EXPECT_NE(loaded.error().find(c.expected), std::string::npos) << "got: " << loaded.error();
    EXPECT_TRUE(capture.contains(c.expected));
  }
  // Text cut off in mid-array, given straight to the loader, so this checks the parse error
  // without the engine's load path.
  assets.write("scenes/s1.json", "{\"objects\": [");
  auto broken = engine->loader().buildScene("scenes/s1.json");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("not valid JSON"), std::string::npos);
}

TEST_F(SceneLoaderTest, RefusedSceneLeavesTheCurrentSceneRunning) {
  assets.scene(2, R"([{"name":"A","components":[{"type":"Panel","fields":{"speed":"x"}}]}])");
  log::Capture capture;
  engine->loadScene(2);
  // The outcome is checked after a frame has run; the test gets no result from loadScene, so it
  // reads the refusal from the log.
  engine->frame(0.02f);
  EXPECT_EQ(engine->activeSceneIndex(), 0);
  EXPECT_TRUE(engine->find("Keep"));
  EXPECT_TRUE(capture.contains("not loaded"));
}

}  // namespace
}  // namespace ka
