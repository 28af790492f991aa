// Lifecycle order, routines, destruction and liveness, scene loads and class-wide values.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"
#include "support/TempAssets.h"

namespace ka {
namespace {

// The tests drive an Engine one frame at a time with hand-picked time steps and check which
// component hooks ran and in what order. Recorder components append to this shared list. A test
// clears it just before the step it measures, and comparing the whole list also proves that no
// other hook ran. The fixture registers the component types and writes temporary assets before
// each test, which then builds its own engine and loads scenes or creates objects from code. Other
// tests cover routines, references, searches, per-engine values, system lookup and refused loads.
std::vector<std::string> g_hooks;

/// Records its hooks as "<name>.<hook>".
class Recorder : public Component {
public:
  // A label passed through addComponent is in place before Awake, so even the first hooks carry
  // it. Where a test assigns label afterwards, Awake and OnEnable have already been recorded as
  // "r", so the list must be cleared before measuring.
  explicit Recorder(std::string l = "r") : label(std::move(l)) {}
  std::string label;
  bool spawnInUpdate = false;
  // The names given here are the keys used under "fields" in the scene JSON. Loaded values are set
  // before Awake, which is why a loaded object records "a.Awake" and not "r.Awake".
  void fields(Fields& f) override {
    f("label", label);
    f("spawnInUpdate", spawnInUpdate);
  }
  void Awake() override { g_hooks.push_back(label + ".Awake"); }
  void OnEnable() override { g_hooks.push_back(label + ".OnEnable"); }
  void Start() override { g_hooks.push_back(label + ".Start"); }
  void FixedUpdate() override { g_hooks.push_back(label + ".FixedUpdate"); }
  void Update() override {
    g_hooks.push_back(label + ".Update");
    if (spawnInUpdate) {
      // Cleared first so that one request makes one child, not one in every later frame.
      spawnInUpdate = false;
      auto o = engine().createObject("child");
      o->addComponent<Recorder>("late");
    }
  }
  void LateUpdate() override { g_hooks.push_back(label + ".LateUpdate"); }
  void OnDisable() override { g_hooks.push_back(label + ".OnDisable"); }
  void OnDestroy() override { g_hooks.push_back(label + ".OnDestroy"); }
};

class Singleton : public Component {
public:
  static inline ClassWide<Ref<Singleton>> instance;
  int value = 0;
  void fields(Fields& f) override { f("value", value); }
  void Awake() override {
    // A Ref can outlive its component, so liveness is tested: an instance left by a destroyed
    // component does not block a new one.
    if (instance.get().alive()) {
      // Destruction waits for the end of a frame, so this object goes on existing after the call.
      // The return keeps it from taking over instance or being marked to survive loads.
      engine().destroy(gameObject());
      return;
    }
    instance = refTo(this);
    engine().dontDestroyOnLoad(gameObject());
  }
};

class Timed : public Component {
public:
  std::vector<std::uint64_t> frames;
  // Records the frame number at each resumption. The second wait counts from the frame on which
  // the first one ended, not from the start of the routine.
  Routine waitOne() {
    co_await wait(1.0f);
    frames.push_back(engine().time().frameCount);
    co_await wait(0.5f);
    frames.push_back(engine().time().frameCount);
  }
  // The offset of 1000 tells a delayed call from a routine step in the same list: a ping on frame
  // 4 is stored as 1004.
  void ping() { frames.push_back(1000 + engine().time().frameCount); }
};

// Runs before each test against the one global registry, so the same names are added repeatedly.
// Timed also registers the names that startRoutine and invoke look up; Menu and UpdateOnly are
// absent because they are added only from code.
void registerTypes() {
  auto& r = TypeRegistry::global();
  r.add<Recorder>("Recorder");
  r.add<Singleton>("Singleton");
  r.add<Timed>("Timed").routine("waitOne", &Timed::waitOne).method("ping", &Timed::ping);
}

class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    registerTypes();
    g_hooks.clear();
    assets.buildList(3);
    assets.scene(0, "[]");
  }
  std::unique_ptr<Engine> makeEngine() {
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    auto e = std::make_unique<Engine>(cfg);
    // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions need a function returning
    // void.
    EXPECT_TRUE(e->loadProjectSettings());
    return e;
  }
  test::TempAssets assets;
};

TEST_F(EngineTest, SceneLoadWakesAllThenStartsBeforeFirstUpdateInCreationOrder) {
  assets.scene(1, R"([
    {"name":"A","components":[{"type":"Recorder","fields":{"label":"a"}}],
     "children":[{"name":"A1","components":[{"type":"Recorder","fields":{"label":"a1"}}]}]},
    {"name":"B","components":[{"type":"Recorder","fields":{"label":"b"}}]},
    {"name":"Off","active":false,"components":[{"type":"Recorder","fields":{"label":"off"}}]}
  ])");
  auto e = makeEngine();
  // The load runs Awake and OnEnable before it returns, as a pair for each object, with a parent
  // ahead of its children. Start is left to the first frame.
  ASSERT_TRUE(e->loadSceneNow(1));
  EXPECT_EQ(g_hooks,
            (std::vector<std::string>{"a.Awake", "a.OnEnable", "a1.Awake", "a1.OnEnable", "b.Awake", "b.OnEnable"}));
  g_hooks.clear();
  e->frame(0.02f);
  // First frame: no FixedUpdate before Start; Start for all, then Update, then LateUpdate.
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"a.Start", "a1.Start", "b.Start", "a.Update", "a1.Update", "b.Update",
                                               "a.LateUpdate", "a1.LateUpdate", "b.LateUpdate"}));
  g_hooks.clear();
  e->frame(0.02f);
  EXPECT_EQ(g_hooks.front(), "a.FixedUpdate");
  // The inactive object woke only when activated.
  g_hooks.clear();
  // Deactivating the parent reaches A1 as well, parent first, although A1's own active flag is
  // untouched.
  e->find("A")->setActive(false);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"a.OnDisable", "a1.OnDisable"}));
  g_hooks.clear();
  // Walks the full object list because find() does not return inactive objects.
  for (auto& o : e->objects()) {
    if (o->name() == "Off") o->setActive(true);
  }
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"off.Awake", "off.OnEnable"}));
}

TEST_F(EngineTest, ObjectCreatedDuringUpdateStartsNextFrame) {
  auto e = makeEngine();
  auto o = e->createObject("spawner");
  auto& r = o->addComponent<Recorder>();
  r.label = "s";
  r.spawnInUpdate = true;
  g_hooks.clear();
  // The child wakes inside the spawner's Update, but gets no Start, Update or LateUpdate in this
  // frame.
  e->frame(0.01f);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"s.Start", "s.Update", "late.Awake", "late.OnEnable", "s.LateUpdate"}));
  g_hooks.clear();
  // Two frames of 0.01 s add up to one fixed step. Only "s" receives it, since "late" has not
  // started when the fixed pass runs.
  e->frame(0.01f);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"s.FixedUpdate", "late.Start", "s.Update", "late.Update", "s.LateUpdate",
                                               "late.LateUpdate"}));
}

/// Asks for Update only, and loads a scene at once from its first Update when told to.
class UpdateOnly : public Recorder {
public:
  // The mask limits the per-frame passes only: the scene replacement below still delivers
  // OnDisable and OnDestroy to this component.
  UpdateOnly() : Recorder("u") { setHooks(kHookUpdate); }
  int loadNow = -1;
  void Update() override {
    Recorder::Update();
    if (loadNow >= 0) {
      // The load destroys this component while its Update is still running. std::exchange is
      // evaluated before the call, so loadNow is already -1 by then and no member is touched
      // afterwards.
      EXPECT_TRUE(engine().loadSceneNow(std::exchange(loadNow, -1)));
    }
  }
};

TEST_F(EngineTest, PassesVisitOnlyLiveComponentsThatAskForTheHook) {
  assets.scene(2, R"([{"name":"N","components":[{"type":"Recorder","fields":{"label":"n"}}]}])");
  auto e = makeEngine();
  e->createObject("first")->addComponent<Recorder>("a");
  auto& u = e->createObject("second")->addComponent<UpdateOnly>();
  e->createObject("third")->addComponent<Recorder>("c");
  // Uses up the Start calls, so that the next frame shows the plain passes.
  e->frame(0.02f);
  g_hooks.clear();
  e->frame(0.02f);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"a.FixedUpdate", "c.FixedUpdate", "a.Update", "u.Update", "c.Update",
                                               "a.LateUpdate", "c.LateUpdate"}));

  // A scene replaced in the middle of the update pass: the old scene's later components get no
  // more hooks, and the new scene's wait for their Start on the next frame.
  u.loadNow = 2;
  g_hooks.clear();
  // "c" was created after "u", so its Update was still to come and is dropped, as are the
  // LateUpdate calls of the old scene. Old components go in creation order, each with OnDisable
  // then OnDestroy, before the new scene wakes.
  e->frame(0.02f);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"a.FixedUpdate", "c.FixedUpdate", "a.Update", "u.Update", "a.OnDisable",
                                               "a.OnDestroy", "u.OnDisable", "u.OnDestroy", "c.OnDisable",
                                               "c.OnDestroy", "n.Awake", "n.OnEnable"}));
  g_hooks.clear();
  e->frame(0.02f);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"n.Start", "n.Update", "n.LateUpdate"}));
}

TEST_F(EngineTest, StartWaitsForTheFirstFrameTheComponentIsEnabledAndRunsOnce) {
  auto e = makeEngine();
  auto& r = e->createObject("o")->addComponent<Recorder>("r");
  r.setEnabled(false);  // enabled on creation, disabled before its first frame
  g_hooks.clear();
  e->frame(0.02f);
  EXPECT_TRUE(g_hooks.empty());
  r.setEnabled(true);
  g_hooks.clear();
  // No FixedUpdate appears although 0.02 s passed, because the component had not started when the
  // fixed pass ran.
  e->frame(0.02f);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"r.Start", "r.Update", "r.LateUpdate"}));
  // Switching off and on again after Start must not cause a second Start.
  r.setEnabled(false);
  r.setEnabled(true);
  g_hooks.clear();
  e->frame(0.02f);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"r.FixedUpdate", "r.Update", "r.LateUpdate"}));
}

// Physics reports go only to components whose class handles them, read from the overrides.
struct TriggerWatcher : Component {
  void OnTriggerStay(Collider&) override {}
};
// Adds the contact hook to the trigger hook inherited from its base; the assertion below expects
// both bits, so overrides in base classes count too.
struct DerivedWatcher : TriggerWatcher {
  void OnCollisionExit(const Collision&) override {}
};
struct MoverHit : Component {
  void OnControllerColliderHit(const ControllerColliderHit&) override {}
};
// Checked at compile time. Recorder overrides none of the physics handlers, so its mask is empty;
// a single override such as OnTriggerStay is enough to set the whole trigger bit.
static_assert(physicsHooksOf<Recorder>() == 0);
static_assert(physicsHooksOf<TriggerWatcher>() == kHookTriggers);
static_assert(physicsHooksOf<DerivedWatcher>() == (kHookTriggers | kHookContacts));
static_assert(physicsHooksOf<MoverHit>() == kHookControllerHit);

TEST_F(EngineTest, FixedStepsFollowTheAccumulator) {
  auto e = makeEngine();
  auto o = e->createObject("o");
  o->addComponent<Recorder>().label = "f";
  e->frame(0.001f);  // Start
  g_hooks.clear();
  // Clears the list after counting, so each result covers only the frames since the previous call.
  auto countFixed = [&] {
    int n = static_cast<int>(std::count(g_hooks.begin(), g_hooks.end(), "f.FixedUpdate"));
    g_hooks.clear();
    return n;
  };
  e->frame(0.01f);
  EXPECT_EQ(countFixed(), 0);
  e->frame(0.01f);
  EXPECT_EQ(countFixed(), 1);
  // The counts fit a step of 0.02 s: 0.011 gives none, 0.021 gives one and leaves 0.001, and 0.051
  // gives two and leaves about 0.011.
  e->frame(0.05f);
  EXPECT_EQ(countFixed(), 2);

  // A scene load drops the 0.01 s left over: the new scene's steps fall on the same frames however
  // long the scene before it ran (a menu waiting on the network for real time).
  assets.scene(1, "[]");
  // Keeps the recorder alive through the load so it can go on counting. With the remainder kept,
  // the 0.015 s frame would reach about 0.026 and run a step too early.
  e->dontDestroyOnLoad(*o);
  ASSERT_TRUE(e->loadSceneNow(1));
  e->frame(0.015f);
  EXPECT_EQ(countFixed(), 0);
  e->frame(0.005f);
  EXPECT_EQ(countFixed(), 1);
}

TEST_F(EngineTest, RoutineResumesOnTheFrameItsWaitEndsAndEndsWithDeactivation) {
  auto e = makeEngine();
  auto o = e->createObject("o");
  auto& t = o->addComponent<Timed>();
  e->frame(1.0f / 60);  // frame 1, time 1/60
  ASSERT_TRUE(t.startRoutine("waitOne"));
  for (int i = 0; i < 100; ++i) e->frame(1.0f / 60);
  // Started at time 1/60 (frame 1): 1 s later is frame 61; 0.5 s after that frame 91.
  EXPECT_EQ(t.frames, (std::vector<std::uint64_t>{61, 91}));
  EXPECT_EQ(e->routineCount(), 0u);

  t.frames.clear();
  t.startRoutine("waitOne");
  t.startRoutine("waitOne");  // overlapping routines run independently
  EXPECT_EQ(e->routineCount(), 2u);
  // Seventy frames pass the 60-frame first wait but not the 30-frame second one, so each routine
  // has recorded once and is still waiting.
  for (int i = 0; i < 70; ++i) e->frame(1.0f / 60);
  EXPECT_EQ(t.frames.size(), 2u);
  o->setActive(false);
  EXPECT_EQ(e->routineCount(), 0u);
  o->setActive(true);
  // Long enough for the remaining half-second waits to end, had the routines survived.
  for (int i = 0; i < 100; ++i) e->frame(1.0f / 60);
  EXPECT_EQ(t.frames.size(), 2u) << "a routine ended by deactivation must not come back";
}

TEST_F(EngineTest, RoutineSurvivesDisablingTheComponentAndDelayedCallsRun) {
  auto e = makeEngine();
  auto o = e->createObject("o");
  auto& t = o->addComponent<Timed>();
  e->frame(0.1f);
  t.startRoutine("waitOne");
  t.invoke("ping", 0.25f);
  // Disabling the component is not deactivating its object: both the routine and the delayed call
  // carry on.
  t.setEnabled(false);
  for (int i = 0; i < 20; ++i) e->frame(0.1f);
  // Frame 1 at time 0.1: the call at >= 0.35 is frame 4; the routine at 1.1 (frame 11) and 1.6 (16).
  EXPECT_EQ(t.frames, (std::vector<std::uint64_t>{1004, 11, 16}));
}

TEST_F(EngineTest, DestroyTakesEffectAtFrameEndAndRefsStayReadable) {
  auto e = makeEngine();
  auto o = e->createObject("o");
  auto child = e->createObject("c", o.get());
  auto& r = child->addComponent<Recorder>();
  r.label = "c";
  Ref<Recorder> ref = refTo(&r);
  e->frame(0.01f);
  g_hooks.clear();
  // Called between frames, so it takes effect at the end of the next one. The child is destroyed
  // along with its parent.
  e->destroy(*o);
  EXPECT_TRUE(ref.alive()) << "destruction waits for the end of the frame";
  e->frame(0.01f);
  EXPECT_FALSE(ref.alive());
  EXPECT_FALSE(o.alive());
  EXPECT_EQ(ref->label, "c") << "a destroyed component's fields stay readable";
  auto end = std::find(g_hooks.begin(), g_hooks.end(), "c.OnDisable");
  ASSERT_NE(end, g_hooks.end());
  EXPECT_EQ(*(end + 1), "c.OnDestroy");
  EXPECT_FALSE(e->find("o"));

  auto later = e->createObject("later");
  e->destroy(*later, 0.5f);
  // Four frames make 0.4 s, short of the 0.5 s delay; the fifth reaches it.
  for (int i = 0; i < 4; ++i) e->frame(0.1f);
  EXPECT_TRUE(later.alive());
  e->frame(0.1f);
  EXPECT_FALSE(later.alive());
}

// The searches keep one list of active objects between structure changes: each change below must
// show at once, under a hidden subtree like the avatars' wardrobe pieces.
TEST_F(EngineTest, SearchesFollowActivationTagsCreationAndDestruction) {
  auto e = makeEngine();
  auto root = e->createObject("root");
  auto hidden = e->createObject("hidden", root.get());
  auto piece = e->createObject("piece", hidden.get());
  piece->setTag("Piece");
  piece->addComponent<Recorder>("p");
  hidden->setActive(false);
  // Joins the names in the order found, so one string checks the order and the number of matches
  // together.
  auto names = [&] {
    std::string out;
    for (const Ref<GameObject>& o : e->findAllWithTag("Piece")) out += o->name() + " ";
    return out;
  };
  auto recorders = [&] { return e->findObjectsOfType<Recorder>().size(); };
  EXPECT_EQ(names(), "");
  EXPECT_EQ(recorders(), 0u);
  EXPECT_FALSE(e->find("piece"));

  hidden->setActive(true);
  EXPECT_EQ(names(), "piece ");
  EXPECT_EQ(recorders(), 1u);
  EXPECT_TRUE(e->find("piece"));
  EXPECT_TRUE(e->findWithTag("Piece"));

  auto other = e->createObject("other");
  other->setTag("Piece");
  EXPECT_EQ(names(), "piece other ");
  // Moved to the top level, the piece no longer depends on "hidden", so hiding that object next
  // leaves it findable.
  piece->setParent(nullptr);
  hidden->setActive(false);
  other->setTag("Untagged");
  EXPECT_EQ(names(), "piece ") << "a piece moved out of the hidden subtree stays found";

  piece->setParent(hidden.get());
  EXPECT_EQ(names(), "");
  EXPECT_FALSE(e->findWithTag("Piece"));
  hidden->setActive(true);
  // The object still exists until the frame ends, yet searches must leave it out at once.
  e->destroy(*piece);
  EXPECT_EQ(names(), "") << "an object waiting for destruction is not found";
  e->frame(0.01f);
  EXPECT_EQ(names(), "");
  EXPECT_EQ(recorders(), 0u);
  EXPECT_FALSE(e->find("piece"));
}

TEST_F(EngineTest, SceneLoadKeepsSurvivorsAndReplacesSingletons) {
  assets.scene(1, R"([{"name":"Manager","components":[{"type":"Singleton","fields":{"value":1}}]},
                      {"name":"Level1","components":[{"type":"Recorder","fields":{"label":"l1"}}]}])");
  assets.scene(2, R"([{"name":"Manager","components":[{"type":"Singleton","fields":{"value":2}}]},
                      {"name":"Level2"}])");
  auto e = makeEngine();
  ASSERT_TRUE(e->loadSceneNow(1));
  e->frame(0.02f);
  Ref<Singleton> first = Singleton::instance;
  ASSERT_TRUE(first.alive());
  EXPECT_EQ(first->value, 1);

  ASSERT_TRUE(e->loadScene(2));
  EXPECT_EQ(e->activeSceneIndex(), 1) << "loads happen at the end of the frame";
  g_hooks.clear();
  // The first frame ends with the load, in which the new Manager's Awake asks for its own
  // destruction. The second frame lets that destruction take effect before the managers are
  // counted.
  e->frame(0.02f);
  e->frame(0.02f);
  EXPECT_EQ(e->activeSceneIndex(), 2);
  EXPECT_NE(std::find(g_hooks.begin(), g_hooks.end(), "l1.OnDisable"), g_hooks.end());
  EXPECT_TRUE(first.alive()) << "the surviving manager stays";
  EXPECT_EQ(Singleton::instance.get()->value, 1) << "the second copy destroyed itself";
  EXPECT_TRUE(e->find("Level2"));
  EXPECT_FALSE(e->find("Level1"));
  int managers = 0;
  for (auto& o : e->objects()) managers += o->name() == "Manager";
  EXPECT_EQ(managers, 1);
}

class Menu : public Component {
public:
  static inline ClassWide<Ref<Menu>> instance;
  int sceneNum = 7;
  // Takes over without checking for an earlier instance and does not ask to survive loads, unlike
  // Singleton.
  void Awake() override { instance = refTo(this); }
};

TEST_F(EngineTest, InstanceKeepsPointingAtUnloadedComponentUntilReplaced) {
  auto e = makeEngine();
  ASSERT_TRUE(e->loadSceneNow(0));
  e->createObject("menu")->addComponent<Menu>();
  assets.scene(1, "[]");
  e->loadScene(1);
  e->frame(0.02f);
  ASSERT_FALSE(Menu::instance.get().alive());
  EXPECT_EQ(Menu::instance.get()->sceneNum, 7);
}

TEST_F(EngineTest, ClassWideValuesBelongToTheirPeer) {
  static ClassWide<int> counter{0};
  auto a = makeEngine();
  auto b = makeEngine();  // b is current now
  counter = 5;
  a->makeCurrent();
  EXPECT_EQ(counter.get(), 0) << "a new peer starts at the initial value";
  counter = 2;
  b->makeCurrent();
  EXPECT_EQ(counter.get(), 5);
  // Running a frame makes that engine current without a makeCurrent call, so the value set for "a"
  // is read again.
  a->frame(0.01f);
  EXPECT_EQ(counter.get(), 2);
}

struct BaseSystem : EngineSystem {};
struct DerivedSystem : BaseSystem {};

// Lookups are remembered, so a system added later must still be found, and an exact type still
// wins over a base class met earlier in the list.
TEST_F(EngineTest, SystemLookupSeesSystemsAddedLater) {
  auto e = makeEngine();
  // These failed lookups come first on purpose: a remembered null must not hide the system added
  // next.
  EXPECT_EQ(e->system<BaseSystem>(), nullptr);
  EXPECT_EQ(e->system<DerivedSystem>(), nullptr);
  DerivedSystem& derived = e->addSystem(std::make_unique<DerivedSystem>());
  EXPECT_EQ(e->system<BaseSystem>(), &derived) << "a derived system answers for its base";
  EXPECT_EQ(e->system<DerivedSystem>(), &derived);
  BaseSystem& base = e->addSystem(std::make_unique<BaseSystem>());
  EXPECT_EQ(e->system<BaseSystem>(), &base) << "the exact type goes first";
  EXPECT_EQ(e->system<DerivedSystem>(), &derived);
  auto other = makeEngine();
  EXPECT_EQ(other->system<BaseSystem>(), nullptr) << "each engine has its own systems";
}

// Each refusal comes back with its reason and is logged once in the same words.
TEST_F(EngineTest, RefusedBuildListOrSceneReturnsTheLoggedReason) {
  const std::string list = (assets.dir() / "build.json").string();
  struct Case {
    const char* buildJson;  ///< null: no file
    std::string expected;
  };
  // Three failures: no file, cut-off JSON, and valid JSON whose scene entry holds nothing but an
  // index.
  const std::vector<Case> cases = {
      {nullptr, "cannot read the build list " + list},
      {"{\"scenes\": [", list + ": "},
      {"{\"scenes\": [{\"index\": 0}]}", list + ": "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(assets.dir() / "build.json");
    if (c.buildJson) assets.write("build.json", c.buildJson);
    // Built directly because makeEngine expects the settings to load.
    Engine e(EngineConfig{assets.dir()});
    log::Capture logs;
    Result<void> loaded = e.loadProjectSettings();
    ASSERT_FALSE(loaded) << c.expected;
    // rfind with position 0 tests for a prefix. Only the start is fixed; the rest of the message
    // is left open.
    EXPECT_EQ(loaded.error().rfind(c.expected, 0), 0u) << loaded.error();
    EXPECT_EQ(logs.count(loaded.error(), log::Level::Error), 1);
  }

  // Replaces the broken list left by the last case, so that makeEngine can succeed.
  assets.buildList(2);
  assets.scene(1, R"([{"name":"A","components":[{"type":"NoSuchType"}]}])");
  auto e = makeEngine();
  log::Capture logs;
  Result<void> unknown = e->loadSceneNow(7);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no scene with build index 7");
  EXPECT_EQ(logs.count("no scene with build index 7", log::Level::Error), 1);
  Result<void> refused = e->loadSceneNow(1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("scene 1 (S1) not loaded: scenes/s1.json: "), std::string::npos) << refused.error();
  EXPECT_EQ(logs.count("scene 1 (S1) not loaded", log::Level::Error), 1);
  EXPECT_TRUE(logs.contains("scenes/s1.json: "));
  // Neither refused load made a scene active, and the engine can still load a good one afterwards.
  EXPECT_EQ(e->activeSceneIndex(), -1);
  EXPECT_TRUE(e->loadSceneNow(0));
}

}  // namespace
}  // namespace ka
