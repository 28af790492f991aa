// The range sensor: nearest by exact tag, ignore list effective at the next query, equal
// distances resolved by detection order, layers, its own object and the rescan schedule.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/GameObject.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/sensor/RangeSensor.h"
#include "support/GameFixture.h"

namespace ka::test {
namespace {

class RangeSensorTest : public GameFixture {
public:
  RangeSensor* sensor = nullptr;

  void SetUp() override {
    physics::registerTypes();
    openBlank(kPhysics);
    sensor::registerTypes();
    GameObject& bot = object("bot", {0, 0, 0});
    bot.addComponent<SphereCollider>();  // its own collider is never reported
    sensor = &bot.addComponent<RangeSensor>();
    sensor->radius = 5;
    step();  // started: FixedUpdate refreshes from the next frame on
  }
  /// A small trigger route point.
  GameObject& point(const std::string& name, const Vec3& pos, const std::string& tag = "Route") {
    GameObject& o = box(name, pos, {0.2f, 0.2f, 0.2f}, true);
    o.setTag(tag);
    return o;
  }
  std::string nearest(std::string_view tag) {
    Ref<GameObject> r = sensor->nearestWithTag(tag);
    return r.empty() ? "" : r->name();
  }
};

TEST_F(RangeSensorTest, NearestWithTheExactTagAndNotIgnored) {
  point("far", {4, 0, 0});
  point("near", {0, 0, 2});
  point("decoy", {1, 0, 0}, "RouteX");  // closer, but the tag differs
  point("outside", {8, 0, 0});
  step();
  EXPECT_EQ(sensor->detected().size(), 3u) << "own object and out-of-range points are not detected";
  EXPECT_EQ(nearest("Route"), "near");
  EXPECT_EQ(nearest("RouteX"), "decoy");
  EXPECT_EQ(nearest("Rout"), "");
  EXPECT_EQ(nearest("Player"), "");
  // Several tags in one pass give each tag's own answer.
  const std::string_view tags[] = {"RouteX", "Player", "Route", "RouteX"};
  Ref<GameObject> found[4];
  sensor->nearestWithTags(tags, found);
  EXPECT_EQ(found[0].get(), engine->find("decoy").get());
  EXPECT_TRUE(found[1].empty());
  EXPECT_EQ(found[2].get(), engine->find("near").get());
  EXPECT_EQ(found[3].get(), engine->find("decoy").get());

  // Reached: ignored from the very next query, without waiting for a refresh.
  sensor->ignoreList().push_back(engine->find("near"));
  EXPECT_EQ(nearest("Route"), "far");
  sensor->ignoreList().push_back(engine->find("far"));
  EXPECT_EQ(nearest("Route"), "");
  sensor->ignoreList().clear();
  EXPECT_EQ(nearest("Route"), "near");
  // A list of the same length naming another object counts too.
  sensor->ignoreList().push_back(engine->find("near"));
  EXPECT_EQ(nearest("Route"), "far");
  sensor->ignoreList()[0] = engine->find("far");
  EXPECT_EQ(nearest("Route"), "near");
  sensor->ignoreList().clear();

  // Gone objects are skipped even before the next refresh.
  engine->find("near")->setActive(false);
  EXPECT_EQ(nearest("Route"), "far");
}

TEST_F(RangeSensorTest, EqualDistancesGoToTheFirstDetected) {
  GameObject& early = point("createdFirst", {9, 0, 0});  // outside for now
  point("createdSecond", {0, 0, 3});
  step();
  ASSERT_EQ(nearest("Route"), "createdSecond");

  early.setPosition({3, 0, 0});  // same distance, detected later
  step();
  ASSERT_EQ(sensor->detected().size(), 2u);
  EXPECT_EQ(sensor->detected()[0]->name(), "createdSecond");
  EXPECT_EQ(nearest("Route"), "createdSecond");

  // Leaving and coming back puts it at the end of the detection order.
  engine->find("createdSecond")->setPosition({0, 0, 9});
  step();
  engine->find("createdSecond")->setPosition({0, 0, 3});
  step();
  EXPECT_EQ(nearest("Route"), "createdFirst");
}

TEST_F(RangeSensorTest, LayersAndTriggersFilterWhatIsDetected) {
  GameObject& wet = point("wet", {1, 0, 0});
  wet.setLayer(physics::LayerMask::nameToLayer("Water"));
  point("dry", {2, 0, 0});
  sensor->layers = {"Water"};
  step();
  EXPECT_EQ(nearest("Route"), "wet");

  sensor->layers = {};
  sensor->includeTriggers = false;
  GameObject& solid = box("solid", {0, 0, 4}, {1, 1, 1});
  solid.setTag("Route");
  step();
  EXPECT_EQ(nearest("Route"), "solid") << "triggers left out";
}

TEST_F(RangeSensorTest, RescansOnItsScheduleButAlwaysReadsCurrentPositions) {
  sensor->refreshInterval = 0.1f;  // every fifth fixed step
  GameObject& a = point("a", {0, 0, 4});
  GameObject& b = point("b", {0, 0, 20});
  step();  // the first step after start scans
  ASSERT_EQ(nearest("Route"), "a");

  b.setPosition({0, 0, 2});
  step(4);
  EXPECT_EQ(nearest("Route"), "a") << "not rescanned yet: the newcomer is unknown";
  a.setPosition({0, 0, 1});
  EXPECT_EQ(nearest("Route"), "a") << "known objects are compared where they are now";
  a.setPosition({0, 0, 4});
  step();
  EXPECT_EQ(nearest("Route"), "b") << "the fifth step rescans";

  // Disabling forgets the scan; enabling scans again on the first step.
  sensor->setEnabled(false);
  EXPECT_TRUE(sensor->detected().empty());
  sensor->setEnabled(true);
  step();
  EXPECT_EQ(nearest("Route"), "b");
}

TEST_F(RangeSensorTest, RegisteredForDesignData) {
  assets.scene(0, R"([{"name":"scout","position":[0,0,0],"components":[
      {"type":"RangeSensor","fields":{"radius":2,"layers":["Default"],"includeTriggers":true,"refreshInterval":0.1}}]},
    {"name":"p","tag":"Player","position":[1,0,0],"components":[{"type":"BoxCollider","fields":{"isTrigger":true}}]}])");
  ASSERT_TRUE(engine->loadSceneNow(0));
  step(2);
  auto* s = engine->find("scout")->getComponent<RangeSensor>();
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->radius, 2);
  EXPECT_FLOAT_EQ(s->refreshInterval, 0.1f);
  EXPECT_EQ(s->nearestWithTag("Player").get(), engine->find("p").get());
}

}  // namespace
}  // namespace ka::test
