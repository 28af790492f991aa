// Local advert SDK and achievements service in a real engine: start-up call order, events on the
// game thread, banner states and views, settings errors, sign-in failure and persisted unlocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"
#include "platform/services/Services.h"
#include "platform/storage/Files.h"
#include "platform/ui/Ui.h"
#include "support/TempAssets.h"

namespace ka::services {
namespace {

// Shared by the component and the handlers, which have no access to the fixture. Both outlive a
// single test, so SetUp clears the list and stores the thread again.
std::vector<std::string> g_events;
std::thread::id g_gameThread;

/// Starts the advert SDK the way the game's start-up component does and records the events.
class AdStarter : public Component {
public:
  // The sequence of SDK calls here is compared word for word in the start-up test, so reordering
  // or adding a call means changing that list too. Handlers are subscribed before init and
  // loadBanner so that no result can be missed.
  void Start() override {
    AdvertSdk& sdk = current()->adverts();
    sdk.setClientCallbacks(true);
    log::info("advertiser " + sdk.advertiserId());
    sdk.validateIntegration();
    log::info("engine " + sdk.engineVersion());
    // Makes a handler that logs its name, with a suffix when it runs off the game thread, so a
    // wrong thread shows up as a mismatch in the plain list comparison.
    auto note = [](std::string what) {
      return
          [what] { g_events.push_back(what + (std::this_thread::get_id() == g_gameThread ? "" : " (other thread)")); };
    };
    BannerEvents e;
    e.loaded = note("loaded");
    e.loadFailed = [](const AdError& err) {
      g_events.push_back("failed " + std::to_string(err.code) + " " + err.description);
    };
    e.clicked = note("clicked");
    e.screenPresented = note("presented");
    e.screenDismissed = note("dismissed");
    e.leftApplication = note("left");
    sdk.subscribeBannerEvents(e);
    sdk.init(current()->config().advertAppKey);
    sdk.loadBanner(BannerSize::Standard, BannerPosition::Bottom);
    // Logged after loadBanner returns: if a handler ran inside the call, its entry would stand in
    // front of this one.
    g_events.push_back("requested");
  }
};

// The eight signature bytes of a PNG followed by filler. That is enough for these tests, which
// need a file recognised as PNG and not a picture that decodes. The explicit length fixes the
// prefix at eight bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

class ServicesTest : public ::testing::Test {
protected:
  // Prepares types and files but creates no engine, so a test can add pictures or replace the
  // settings before it calls start(). The component types must be registered before the scene that
  // names them is loaded.
  void SetUp() override {
    ui::registerTypes();
    registerTypes();
    TypeRegistry::global().add<AdStarter>("AdStarter");
    g_events.clear();
    g_gameThread = std::this_thread::get_id();
    assets.buildList(1);
    assets.write("config.json", R"({"advertAppKey":"0a1b2c3d","achievementIds":{
      "achievement_play_a_complete_match_1_time":"AAAAAAAAAAAAAAAAA1",
      "achievement_reach_highest_possible_score":"AAAAAAAAAAAAAAAAA4"}})");
    // Banner and Achievements start inactive, so finding them later shows that a view has switched
    // them on.
    assets.scene(0, R"([
      {"name":"Start","components":[{"type":"AdStarter"}]},
      {"name":"Views","components":[{"type":"HouseBannerView","fields":{"image":"@Canvas/Banner"}},
        {"type":"AchievementsListView","fields":{"screen":"@Canvas/Achievements","list":"@Canvas/Achievements/List"}}]},
      {"name":"Canvas","children":[
        {"name":"Banner","active":false,"components":[{"type":"Image","fields":{"anchorMin":[0,0,0],"anchorMax":[1,0,0]}}]},
        {"name":"Achievements","active":false,"children":[{"name":"List","components":[{"type":"Text"}]}]}
      ]}
    ])");
  }
  // The order matters: the services must be installed before the scene runs, because AdStarter
  // fetches the advert SDK from the engine in its Start.
  void start() {
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    engine = std::make_unique<Engine>(cfg);
    ASSERT_TRUE(engine->loadProjectSettings());
    services = &ServicesSystem::install(*engine, assets.dir() / "data");
    ASSERT_TRUE(engine->loadSceneNow(0));
    sdk = services->localAdverts();
  }
  void frame() { engine->frame(0.02f); }

  // Declared before the engine and therefore destroyed after it, so the asset directory outlives
  // the engine that uses it.
  test::TempAssets assets;
  std::unique_ptr<Engine> engine;
  // Plain pointers filled in by start() and null until then; tests that build their own service
  // objects do not touch them.
  ServicesSystem* services = nullptr;
  LocalAdvertSdk* sdk = nullptr;
};

TEST_F(ServicesTest, StartUpCallsInOrderAndBannerEventsArriveOnALaterFrame) {
  assets.write("images/banner_b.png", kPng);
  assets.write("images/banner_a.png", kPng);
  assets.write("images/logo.png", kPng);
  start();
  // The first frame runs AdStarter::Start; the load result is held back until the second.
  frame();
  EXPECT_EQ(sdk->calls(), (std::vector<std::string>{"setClientCallbacks(true)", "advertiserId", "validateIntegration",
                                                    "engineVersion", "subscribeBannerEvents", "init", "loadBanner"}));
  EXPECT_EQ(g_events, (std::vector<std::string>{"requested"})) << "no handler runs inside the SDK call";
  EXPECT_EQ(sdk->banner().state, BannerState::Requested);
  frame();
  EXPECT_EQ(g_events, (std::vector<std::string>{"requested", "loaded"}));
  EXPECT_EQ(sdk->banner().state, BannerState::Shown);
  // banner_b was written first and logo.png lies beside it, so the choice goes by sorted name
  // among the banner pictures, not by creation order.
  EXPECT_EQ(sdk->banner().image.filename(), "banner_a.png");
  EXPECT_EQ(sdk->banner().position, BannerPosition::Bottom);
  auto banner = engine->find("Canvas/Banner");
  ASSERT_TRUE(banner) << "the banner view shows the house banner";
  EXPECT_EQ(banner->getComponent<ui::Image>()->sprite.name, "banner_a");

  // One click yields two events, clicked and then left, which brings the log to four entries.
  sdk->click();
  frame();
  EXPECT_EQ(g_events, (std::vector<std::string>{"requested", "loaded", "clicked", "left"}));

  sdk->hideBanner();
  frame();
  EXPECT_EQ(sdk->banner().state, BannerState::Hidden);
  EXPECT_FALSE(engine->find("Canvas/Banner"));
  sdk->click();
  frame();
  EXPECT_EQ(g_events.size(), 4u) << "a hidden banner cannot be clicked";

  sdk->onApplicationPause(true);
  sdk->onApplicationPause(false);
  EXPECT_EQ(sdk->calls().back(), "onApplicationPause(false)");

  // A new request rotates to the next house banner.
  sdk->loadBanner(BannerSize::Standard, BannerPosition::Bottom);
  // One frame is enough here because the request was made between frames, not during one.
  frame();
  EXPECT_EQ(sdk->banner().image.filename(), "banner_b.png");
}

// Runs the SDK without an engine, so pump() is called by hand to deliver what a frame would. Each
// round has its own directory and SDK, which keeps one case's picture and state out of the next.
TEST_F(ServicesTest, FailedLoadsReportCodeAndDescription) {
  struct Case {
    const char* key;
    const char* image;
    const char* expected;
  };
  // The cases cover no picture at all, a file without the PNG signature, and an empty key. The
  // last one has a valid picture, so the key alone must cause the failure.
  const Case cases[] = {
      {"0a1b2c3d", nullptr, "failed 2 no banner*.png"},
      {"0a1b2c3d", "not a png", "failed 3 banner.png is not a PNG picture"},
      {"", "png", "failed 1 "},
  };
  for (const Case& c : cases) {
    test::TempAssets a;
    g_events.clear();
    // The word "png" stands for the valid picture and null writes nothing; other text goes into
    // the file as it is.
    if (c.image) a.write("images/banner.png", std::string(c.image) == "png" ? kPng : std::string(c.image));
    LocalAdvertSdk local(a.dir() / "images");
    local.setClientCallbacks(true);
    BannerEvents e;
    e.loadFailed = [](const AdError& err) {
      g_events.push_back("failed " + std::to_string(err.code) + " " + err.description);
    };
    local.subscribeBannerEvents(e);
    local.init(c.key);
    local.loadBanner(BannerSize::Standard, BannerPosition::Bottom);
    local.pump();
    ASSERT_EQ(g_events.size(), 1u) << c.expected;
    // rfind with position 0 tests for a prefix, so the expected text may leave out the rest of the
    // description, as the case for code 1 does.
    EXPECT_EQ(g_events[0].rfind(c.expected, 0), 0u) << g_events[0];
    EXPECT_EQ(local.banner().state, BannerState::Failed);
  }
  // Without client callbacks the state moves on but the app hears nothing.
  g_events.clear();
  // setClientCallbacks is left out, so the subscribed handler must stay silent even though pump()
  // runs and the state reaches Failed.
  LocalAdvertSdk quiet(assets.dir() / "images");
  BannerEvents e;
  e.loadFailed = [](const AdError&) { g_events.push_back("failed"); };
  quiet.subscribeBannerEvents(e);
  quiet.loadBanner(BannerSize::Standard, BannerPosition::Bottom);
  quiet.pump();
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(quiet.banner().state, BannerState::Failed);
}

// Checks the real settings file first, with an identifier of 18 characters for each known
// achievement name, then breaks one rule at a time in a temporary copy.
TEST_F(ServicesTest, SettingsFileErrorsNameTheFileAndField) {
  auto shipped = loadServicesConfig(std::filesystem::path(KA_ASSETS_DIR) / "config.json");
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_EQ(shipped.value().advertAppKey.size(), 8u);
  for (std::string_view name : kAchievementNames) EXPECT_EQ(shipped.value().achievementId(name).size(), 18u) << name;

  struct Case {
    const char* json;
    const char* expected;
  };
  // In order: capital digits, one digit too few, text for a flag, an identifier that is too short,
  // an unknown achievement, an unknown field and JSON that is cut off.
  const Case cases[] = {
      {R"({"advertAppKey":"0A1B2C3D"})", "config.json: field 'advertAppKey': expected 8 lowercase hexadecimal digits"},
      {R"({"advertAppKey":"0a1b2c3"})", "field 'advertAppKey'"},
      {R"({"achievementsSignInFails":"yes"})", "field 'achievementsSignInFails'"},
      {R"({"achievementIds":{"achievement_reach_level_2":"short"}})",
       "field 'achievementIds.achievement_reach_level_2'"},
      {R"({"achievementIds":{"achievement_fly":"AAAAAAAAAAAAAAAAAA"}})", "not an achievement name"},
      {R"({"advertKey":"0a1b2c3d"})", "unknown field 'advertKey'"},
      {R"({"advertAppKey":)", "config.json"},
  };
  for (const Case& c : cases) {
    assets.write("config.json", c.json);
    auto cfg = loadServicesConfig(assets.dir() / "config.json");
    ASSERT_FALSE(cfg) << c.json;
    EXPECT_NE(cfg.error().find(c.expected), std::string::npos) << cfg.error();
    // The first case holds this key, and its message must describe the format without quoting the
    // value.
    EXPECT_EQ(cfg.error().find("0A1B2C3D"), std::string::npos) << "the key is never echoed";
  }
  // Has to exist before start(), since the message is logged while the services are installed.
  log::Capture capture;
  start();  // the broken file from the last case
  EXPECT_TRUE(capture.contains("services: "));
  // Bad settings do not stop the start: the engine still loads its scene and the key is left
  // empty.
  EXPECT_TRUE(services->config().advertAppKey.empty());
}

// Run with both settings. The first request comes before activate() and the second after it, and a
// single pump delivers both in request order.
TEST_F(ServicesTest, SignInOutcomeFollowsTheSettingAndArrivesOnTheGameThread) {
  for (bool fails : {false, true}) {
    ServicesConfig cfg;
    cfg.achievementsSignInFails = fails;
    LocalAchievements service(assets.dir() / "data" / "achievements.json", cfg);
    std::vector<SignInStatus> seen;
    service.signIn(SignInMode::CanPromptOnce, [&](SignInStatus s) { seen.push_back(s); });
    service.activate();
    service.signIn(SignInMode::CanPromptOnce, [&](SignInStatus s) { seen.push_back(s); });
    EXPECT_TRUE(seen.empty()) << "completions wait for the pump";
    service.pump();
    // The first result stays NotActivated although the service is active by the time of the pump,
    // so the outcome is settled when signIn is called.
    EXPECT_EQ(seen, (std::vector<SignInStatus>{SignInStatus::NotActivated,
                                               fails ? SignInStatus::Failed : SignInStatus::Success}));
    EXPECT_EQ(service.signedIn(), !fails);
  }
}

// Follows progress from the service into the list screen and then into a second service reading
// the same file.
TEST_F(ServicesTest, UnlocksPersistAndTheListScreenShowsThem) {
  start();
  auto* service = services->localAchievements();
  service->activate();
  const std::string first = services->config().achievementId("achievement_play_a_complete_match_1_time");
  const std::string top = services->config().achievementId("achievement_reach_highest_possible_score");
  // 100 percent unlocks and 50 does not; the difference returns as [x] and [ ] in the list and as
  // the stored percentage at the end.
  service->reportProgress(first, 100.0);
  service->reportProgress(top, 50.0);
  log::Capture capture;
  service->reportProgress("ZZZZZZZZZZZZZZZZZZ", 100.0);
  EXPECT_TRUE(capture.contains("unknown identifier"));
  EXPECT_TRUE(service->unlocked(first));
  EXPECT_FALSE(service->unlocked(top));

  service->showAchievementsList();
  // The screen opens during a frame, not inside showAchievementsList().
  frame();
  auto list = engine->find("Canvas/Achievements/List");
  ASSERT_TRUE(list) << "the list screen opens";
  EXPECT_EQ(list->getComponent<ui::Text>()->text,
            "[x] achievement_play_a_complete_match_1_time\n[ ] achievement_reach_highest_possible_score");
  engine->find("Views")->getComponent<AchievementsListView>()->Close();
  frame();
  EXPECT_FALSE(engine->find("Canvas/Achievements"));

  // A later run reads the unlocks back.
  LocalAchievements again(assets.dir() / "data" / "achievements.json", services->config());
  again.activate();
  EXPECT_TRUE(again.unlocked(first));
  EXPECT_EQ(again.rows()[1].percent, 50.0);
}

// A store that cannot be parsed is reported in the log and then left alone: progress goes on in
// memory, while the file keeps its bytes for someone to inspect or recover.
TEST_F(ServicesTest, UnreadableStoreIsLeftUntouched) {
  assets.write("data/achievements.json", "{broken");
  ServicesConfig cfg;
  cfg.achievementIds["achievement_reach_level_2"] = "AAAAAAAAAAAAAAAAA2";
  LocalAchievements service(assets.dir() / "data" / "achievements.json", cfg);
  log::Capture capture;
  service.activate();
  EXPECT_TRUE(capture.contains("achievements.json"));
  service.reportProgress("AAAAAAAAAAAAAAAAA2", 100.0);
  EXPECT_TRUE(service.unlocked("AAAAAAAAAAAAAAAAA2"));
  EXPECT_EQ(storage::readFile(assets.dir() / "data" / "achievements.json").value(), "{broken");
}

}  // namespace
}  // namespace ka::services
