// Animator: transitions on floats, bools, triggers and exit time, freezing while disabled,
// tolerance of unknown parameters, refusal of broken controllers, and the game's shipped controllers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/anim/Animator.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "registry/Registry.h"
#include "support/TempAssets.h"

namespace ka::anim {
namespace {

// Idle <-> Run on Speed, Idle <-> Jump on a bool, Busy (no trigger use) on a bool, Hit on a trigger
// from Idle only, leaving at the end of its half-second clip.
constexpr const char* kController = R"({
  "parameters": [
    {"name": "Speed", "type": "float"},
    {"name": "jump", "type": "bool"},
    {"name": "busy", "type": "bool"},
    {"name": "Hit", "type": "trigger"}
  ],
  "states": [
    {"name": "Idle", "length": 1},
    {"name": "Run", "length": 1},
    {"name": "Jump", "length": 1},
    {"name": "Busy", "length": 1},
    {"name": "HitState", "length": 0.5, "loop": false, "speed": 2}
  ],
  "transitions": [
    {"from": "Idle", "to": "Jump", "conditions": [{"parameter": "jump", "mode": "true"}]},
    {"from": "Idle", "to": "Run", "conditions": [{"parameter": "Speed", "mode": "greater", "threshold": 0.1}]},
    {"from": "Idle", "to": "Busy", "conditions": [{"parameter": "busy", "mode": "true"}]},
    {"from": "Idle", "to": "HitState", "conditions": [{"parameter": "Hit", "mode": "trigger"}]},
    {"from": "Run", "to": "Idle", "conditions": [{"parameter": "Speed", "mode": "less", "threshold": 0.1}]},
    {"from": "Jump", "to": "Idle", "conditions": [{"parameter": "jump", "mode": "false"}]},
    {"from": "Busy", "to": "Idle", "conditions": [{"parameter": "busy", "mode": "false"}]},
    {"from": "HitState", "to": "Idle", "exitTime": 1}
  ],
  "defaultState": "Idle"
})";

// Gives each test its own temporary assets, where kController is stored as controller "T", and a
// fresh engine reading from them. No scene is loaded here, so a test that needs one loads it
// itself.
class AnimatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    registerTypes();
    assets.buildList(1);
    assets.scene(0, "[]");
    assets.write("anim/T.json", kController);
    makeEngine(assets.dir());
  }
  // Kept apart from SetUp so that a derived fixture can point the engine at another directory and
  // still use spawn and frames.
  void makeEngine(const std::filesystem::path& dir) {
    EngineConfig cfg;
    cfg.assetsDir = dir;
    engine = std::make_unique<Engine>(cfg);
  }
  // The controller is given by bare name: "T" stands for anim/T.json. The returned reference
  // outlives the local handle, so it is usable only while the engine keeps the object. The default
  // state is entered by setController itself, before any frame runs.
  Animator& spawn(const std::string& controller) {
    auto obj = engine->createObject("Body");
    auto& a = obj->addComponent<Animator>();
    a.setController(controller);
    return a;
  }
  void frames(int n, float dt = 0.1f) {
    for (int i = 0; i < n; ++i) engine->frame(dt);
  }

  test::TempAssets assets;
  // Declared after assets and therefore destroyed first, so the engine is gone before the
  // temporary assets are.
  std::unique_ptr<Engine> engine;
};

// All steps share one animator, and each row starts from the state the row before it left behind,
// so reordering rows changes what they test.
TEST_F(AnimatorTest, FloatAndBoolConditionsDriveTheStates) {
  Animator& a = spawn("T");
  EXPECT_EQ(a.currentStateName(), "Idle");
  struct Step {
    const char* param;
    float value;
    const char* expected;
  };
  // Thresholds are strict: exactly 0.1 neither enters nor leaves Run.
  const std::vector<Step> steps = {
      {"Speed", 0.1f, "Idle"}, {"Speed", 0.11f, "Run"}, {"Speed", 0.1f, "Run"}, {"Speed", 0.0f, "Idle"},
      {"jump", 1, "Jump"},     {"Speed", 7, "Jump"},    {"jump", 0, "Idle"},    {"Speed", 7, "Run"},
  };
  // One frame per row also pins down one transition per frame: "jump" 0 must give Idle although
  // Speed is already 7, and only the next row's frame reaches Run. The first row needs a
  // comparison in float as well, because 0.1f widened to double is slightly above 0.1 and would
  // enter Run.
  for (const Step& s : steps) {
    if (std::string(s.param) == "Speed") {
      a.setFloat(s.param, s.value);
    } else {
      // The table stores bools as floats; anything but 0 means true.
      a.setBool(s.param, s.value != 0);
    }
    frames(1);
    EXPECT_EQ(a.currentStateName(), s.expected) << s.param << " = " << s.value;
  }
  EXPECT_TRUE(a.isInState("Run"));
  EXPECT_FALSE(a.isInState("Idle"));
  EXPECT_FLOAT_EQ(a.getFloat("Speed"), 7);
}

TEST_F(AnimatorTest, TriggerIsConsumedOnlyByTheTransitionItFires) {
  Animator& a = spawn("T");
  frames(1);
  // Busy has no transition that uses the trigger: it stays set.
  a.setBool("busy", true);
  frames(1);
  ASSERT_EQ(a.currentStateName(), "Busy");
  a.setTrigger("Hit");
  // Several frames give a wrongly expiring trigger the chance to disappear before it is checked.
  frames(3);
  EXPECT_EQ(a.currentStateName(), "Busy");
  EXPECT_TRUE(a.getTrigger("Hit"));
  // Back in Idle the waiting trigger fires and is used up.
  a.setBool("busy", false);
  // This frame is spent on Busy to Idle. The trigger is already set, but its transition starts
  // from Idle and so has to wait for the following frame.
  frames(1);
  ASSERT_EQ(a.currentStateName(), "Idle");
  frames(1);
  EXPECT_EQ(a.currentStateName(), "HitState");
  EXPECT_FALSE(a.getTrigger("Hit"));
  // resetTrigger withdraws a trigger before anything uses it.
  frames(5);
  // HitState lasts 0.5 s / speed 2 = 0.25 s, so five frames of 0.1 s are enough to leave it.
  // Staying in Idle afterwards also shows that the used trigger does not fire again.
  ASSERT_EQ(a.currentStateName(), "Idle");
  a.setTrigger("Hit");
  a.resetTrigger("Hit");
  frames(1);
  EXPECT_EQ(a.currentStateName(), "Idle");
}

TEST_F(AnimatorTest, ExitTimeWaitsForTheClipScaledByBothSpeeds) {
  // Steps of 1/8 s keep the clip times exact.
  Animator& a = spawn("T");
  a.setSpeed(0.5f);  // with the state's speed 2 the 0.5 s clip lasts 0.5 s of game time
  frames(1, 0.125f);
  a.setTrigger("Hit");
  frames(1, 0.125f);
  ASSERT_EQ(a.currentStateName(), "HitState");
  // The frame that takes the transition does not advance the new state, so the clip starts at
  // exactly 0.
  EXPECT_FLOAT_EQ(a.normalizedTime(), 0);
  // Each frame plays 0.125 * 0.5 * 2 = 0.125 s of the 0.5 s clip, a quarter of it. Three frames
  // give 0.75, and the fourth reaches the exit time of 1.
  frames(3, 0.125f);
  EXPECT_EQ(a.currentStateName(), "HitState");
  EXPECT_FLOAT_EQ(a.normalizedTime(), 0.75f);
  frames(1, 0.125f);
  EXPECT_EQ(a.currentStateName(), "Idle");
}

TEST_F(AnimatorTest, LoopingStateOffersAFractionalExitTimeOncePerLoop) {
  // There is no defaultState here, so the animator starts in the first state listed, Walk. The
  // transition needs its exit time and its condition together.
  assets.write("anim/Loop.json", R"({
    "parameters": [{"name": "go", "type": "bool"}],
    "states": [{"name": "Walk", "length": 1}, {"name": "Stop", "length": 1}],
    "transitions": [{"from": "Walk", "to": "Stop", "exitTime": 0.5,
                     "conditions": [{"parameter": "go", "mode": "true"}]}]
  })");
  Animator& a = spawn("Loop");
  frames(5, 0.125f);  // 0.625 loops: past the exit point while "go" is still false
  a.setBool("go", true);
  // A plain check for "at or past 0.5" would leave Walk on the first of these frames. The exit
  // point has to be crossed while "go" is true, which next happens at 1.5.
  frames(6, 0.125f);  // up to 1.375: the next exit point has not come yet
  EXPECT_EQ(a.currentStateName(), "Walk");
  frames(1, 0.125f);  // reaches 1.5
  EXPECT_EQ(a.currentStateName(), "Stop");
}

TEST_F(AnimatorTest, DisabledAnimatorFreezesButTakesParameters) {
  Animator& a = spawn("T");
  frames(3);
  // Taken after some frames, so that a reset to 0 on disabling would be noticed as well as
  // continued playback.
  float t = a.normalizedTime();
  a.setEnabled(false);
  a.setFloat("Speed", 5);
  frames(3);
  EXPECT_EQ(a.currentStateName(), "Idle");
  EXPECT_FLOAT_EQ(a.normalizedTime(), t);
  EXPECT_FLOAT_EQ(a.getFloat("Speed"), 5);
  a.setEnabled(true);
  // The value set while disabled is still there, so the first enabled frame takes Idle to Run.
  frames(1);
  EXPECT_EQ(a.currentStateName(), "Run");
}

TEST_F(AnimatorTest, UnknownOrMistypedParameterWarnsOncePerNameAndIsIgnored) {
  Animator& a = spawn("T");
  // Starts after spawn, so only messages from the parameter calls below are counted.
  log::Capture cap;
  a.setFloat("Nope", 3);
  a.setFloat("Nope", 4);
  EXPECT_FLOAT_EQ(a.getFloat("Nope"), 0);
  a.setTrigger("Speed");  // a float used as a trigger
  a.setTrigger("Speed");
  // A valid call among the bad ones: it must still work, here by leading to Jump.
  a.setBool("jump", true);
  frames(1);
  EXPECT_FLOAT_EQ(a.getFloat("Speed"), 0);
  EXPECT_EQ(a.currentStateName(), "Jump");
  int nope = 0, speed = 0;
  for (auto& e : cap.entries()) {
    ASSERT_EQ(e.level, log::Level::Warning) << e.text;
    // The quotes are part of the search, so only messages that quote the exact parameter name
    // count. Three calls use "Nope", two writes and a read, and together they may log one warning.
    if (e.text.find("\"Nope\"") != std::string::npos) ++nope;
    if (e.text.find("\"Speed\"") != std::string::npos) ++speed;
  }
  EXPECT_EQ(nope, 1);
  EXPECT_EQ(speed, 1);
  // The warning has to name the object too, which spawn calls "Body".
  EXPECT_TRUE(cap.contains("Body"));
}

TEST_F(AnimatorTest, BrokenControllerNamesFileAndFieldAndLeavesAnEmptyAnimator) {
  struct Case {
    const char* json;
    const char* field;
  };
  // Each row pairs a faulty controller with text its error must contain. The misspelt "lenght" is
  // deliberate, since unknown fields are refused. In the "Any" row the error is expected on the
  // conditions, not on "from": "Any" is accepted as a source without being declared, but a
  // transition needs a condition or an exit time.
  const std::vector<Case> cases = {
      {R"({"states": [)", "not valid JSON"},
      {R"({"parameters": []})", "states: missing"},
      {R"({"states": []})", "states: needs at least one state"},
      {R"({"states": [{"name": "A", "length": 0}]})", "states[0].length"},
      {R"({"states": [{"name": "A"}, {"name": "A"}]})", "states[1].name"},
      {R"({"states": [{"name": "A", "lenght": 1}]})", "states[0].lenght: unknown field"},
      {R"({"parameters": [{"name": "p", "type": "int"}], "states": [{"name": "A"}]})", "parameters[0].type"},
      {R"({"states": [{"name": "A"}], "transitions": [{"from": "A", "to": "B", "exitTime": 1}]})", "transitions[0].to"},
      {R"({"states": [{"name": "A"}], "transitions": [{"from": "A", "to": "A",
          "conditions": [{"parameter": "x", "mode": "true"}]}]})",
       "transitions[0].conditions[0].parameter"},
      {R"({"parameters": [{"name": "x", "type": "float"}], "states": [{"name": "A"}],
          "transitions": [{"from": "A", "to": "A", "conditions": [{"parameter": "x", "mode": "true"}]}]})",
       "transitions[0].conditions[0].mode"},
      {R"({"states": [{"name": "A"}], "transitions": [{"from": "Any", "to": "A"}]})", "transitions[0].conditions"},
      {R"({"states": [{"name": "A"}], "defaultState": "Z"})", "defaultState"},
  };
  for (const Case& c : cases) {
    // The same file is overwritten each round while the engine stays, so a refused controller must
    // be read again and not remembered under its name.
    assets.write("anim/Bad.json", c.json);
    log::Capture cap;
    Animator& a = spawn("Bad");
    bool named = false;
    for (auto& e : cap.entries()) {
      // File and field must appear in the same error entry; two separate messages would not help
      // someone find the fault.
      if (e.level == log::Level::Error && e.text.find("Bad.json") != std::string::npos &&
          e.text.find(c.field) != std::string::npos) {
        named = true;
      }
    }
    EXPECT_TRUE(named) << "expected an error naming Bad.json and '" << c.field << "'";
    EXPECT_TRUE(cap.contains("animation controller refused: ")) << c.field;
    EXPECT_EQ(a.controllerData(), nullptr);
    // Setters, a frame and the queries must all be harmless on an animator without a controller.
    a.setFloat("Speed", 7);
    a.setTrigger("Punching");
    frames(1);
    EXPECT_EQ(a.currentStateName(), "");
    EXPECT_FALSE(a.isInState("Idle"));
    EXPECT_FLOAT_EQ(a.normalizedTime(), 0);
  }
  log::Capture cap;
  spawn("Missing");
  EXPECT_TRUE(cap.contains("Missing.json not found; the animator stays empty"));
}

TEST_F(AnimatorTest, SceneDataNamesTheControllerAndSpeed) {
  assets.scene(0, R"([{"name": "Hero", "components": [
    {"type": "Animator", "fields": {"controller": "T", "speed": 2}}]}])");
  ASSERT_TRUE(engine->loadProjectSettings());
  ASSERT_TRUE(engine->loadSceneNow(0));
  auto* a = engine->find("Hero")->getComponent<Animator>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->currentStateName(), "Idle");
  frames(2);
  // Two frames of 0.1 s at speed 2 on a clip of length 1 give 0.4.
  EXPECT_NEAR(a->normalizedTime(), 0.4f, 1e-5f);
}

// The game's own controllers provide every name its components drive.
namespace param = registry::anim;

class ShippedControllerTest : public AnimatorTest, public ::testing::WithParamInterface<const char*> {
protected:
  // Replaces the base SetUp without calling it: no temporary assets are written, and the engine
  // reads the real assets directory.
  void SetUp() override {
    registerTypes();
    makeEngine(KA_ASSETS_DIR);
  }
};

TEST_P(ShippedControllerTest, RunsHitsJumpsPunchesAndGetsUp) {
  log::Capture cap;
  Animator& a = spawn(GetParam());
  ASSERT_NE(a.controllerData(), nullptr);
  a.setFloat(param::FallV.name, 0);
  a.setBool(param::isJumping.name, false);
  a.setBool(param::isPunching.name, false);
  // The streamed message is evaluated only on failure, when the list has an entry, so front() is
  // not called on an empty list.
  EXPECT_EQ(cap.entries().size(), 0u) << cap.entries().front().text;
  EXPECT_EQ(a.currentStateName(), "Idle");

  a.setFloat(param::Speed.name, 7);
  frames(1, 1 / 60.0f);
  EXPECT_EQ(a.currentStateName(), param::Running);

  a.setTrigger(param::Punching.name);
  frames(1, 1 / 60.0f);
  EXPECT_EQ(a.currentStateName(), param::HeadHit);
  frames(50, 1 / 60.0f);
  a.setTrigger(param::Punching.name);  // a second hit restarts the stun
  frames(1, 1 / 60.0f);
  EXPECT_EQ(a.currentStateName(), param::HeadHit);
  // Being in HeadHit proves nothing by itself, as the first hit is still running after 50 frames
  // (0.83 s). The small clip time shows the restart.
  EXPECT_LT(a.normalizedTime(), 0.1f);
  frames(55, 1 / 60.0f);
  EXPECT_EQ(a.currentStateName(), param::HeadHit);
  frames(10, 1 / 60.0f);  // about a second after the second hit
  EXPECT_NE(a.currentStateName(), param::HeadHit);
  // Speed is still 7, so the way out of the stun ends in Running; two frames leave room for a
  // state in between.
  frames(2, 1 / 60.0f);
  EXPECT_EQ(a.currentStateName(), param::Running);

  // The isPunching bool leads to "Punch" and is separate from the Punching trigger, which leads to
  // the hit reaction.
  a.setBool(param::isPunching.name, true);
  frames(1);
  EXPECT_EQ(a.currentStateName(), "Punch");
  a.setBool(param::isPunching.name, false);
  frames(2);
  EXPECT_EQ(a.currentStateName(), param::Running);

  a.setBool(param::isJumping.name, true);
  frames(1);
  EXPECT_EQ(a.currentStateName(), "Jumping");
  // The fall speed is set while still jumping, so it is already in force when isJumping drops and
  // the landing is decided.
  a.setFloat(param::FallV.name, -20);
  frames(1);
  a.setBool(param::isJumping.name, false);
  frames(1);
  EXPECT_EQ(a.currentStateName(), param::GettingUp);
  frames(30);
  EXPECT_NE(a.currentStateName(), param::GettingUp);
}

// Runs the whole sequence once per controller, so both must offer the same parameter and state
// names.
INSTANTIATE_TEST_SUITE_P(Game, ShippedControllerTest, ::testing::Values("Avatar", "Bot"));

}  // namespace
}  // namespace ka::anim
