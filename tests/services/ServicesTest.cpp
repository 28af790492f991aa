// Banner advert calls and their order, pause forwarding, and achievements reported exactly as the
// stored match counters say.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/services/Services.h"
#include "platform/storage/Files.h"
#include "platform/storage/Preferences.h"
#include "support/TempAssets.h"
#include "services/ServiceAdapters.h"
#include "services/Services.h"

namespace ka::gameservices {
namespace {

// Puts the advert and achievement components on objects in a small engine, runs frames, and
// compares the calls that ads() and achievements() have noted with the expected ones. Stored
// counters go in through prefs before the first frame and are read back afterwards, because
// reporting changes them. Inputs such as the application key or a forced failure are likewise set
// before the component runs. Tests that go through several cases call SetUp again for a new
// engine, while the log capture lives for the whole test.
class ServicesTest : public ::testing::Test {
protected:
  // Also called from within tests. The assignment builds the new engine before it destroys the old
  // one, so makeCurrent comes after it; prefs points at a system of that engine and has to be
  // fetched anew with it.
  void SetUp() override {
    registerTypes();
    EngineConfig cfg;
    engine = std::make_unique<Engine>(cfg);
    prefs = &engine->addSystem(std::make_unique<storage::Preferences>(nullptr));
    engine->makeCurrent();
  }
  // Makes the engine current again after the frame, since the checks that follow reach the
  // services without naming an engine.
  void frame() {
    engine->frame(1.0f / 60);
    engine->makeCurrent();
  }
  std::vector<std::string> reportedIds() {
    std::vector<std::string> ids;
    for (auto& r : achievements().reports()) {
      EXPECT_EQ(r.progress, 100.0);
      ids.push_back(r.id);
    }
    return ids;
  }

  // Declared before the engine, so it is destroyed after it and can still capture what is logged
  // during shutdown.
  log::Capture logs;
  std::unique_ptr<Engine> engine;
  storage::Preferences* prefs = nullptr;
};

TEST_F(ServicesTest, BannerIsRequestedInOrderAndPauseReachesTheSdk) {
  ads().applicationKey = "0a1b2c3d";
  auto obj = engine->createObject("Ads");
  obj->addComponent<MyAppStart>();
  frame();
  EXPECT_EQ(ads().calls(), (std::vector<std::string>{"clientSideCallbacks true", "validateIntegration", "init 0a1b2c3d",
                                                     "loadBanner"}));
  EXPECT_EQ(ads().bannerState(), AdsSdk::State::Shown);
  EXPECT_EQ(logs.count("BannerAdLoadedEvent"), 1);

  engine->setApplicationPaused(true);
  engine->setApplicationPaused(false);
  EXPECT_EQ(logs.count("Application paused: True"), 1);
  EXPECT_EQ(logs.count("Application paused: False"), 1);
  EXPECT_EQ(ads().calls().back(), "pause false");

  ads().hideBanner();
  EXPECT_EQ(ads().bannerState(), AdsSdk::State::Hidden);
}

TEST_F(ServicesTest, FailedBannerLoadIsOnlyLoggedWithCodeAndDescription) {
  ads().failNextLoad = true;
  engine->createObject("Ads")->addComponent<MyAppStart>();
  frame();
  EXPECT_EQ(ads().bannerRequests(), 1) << "no retry";
  EXPECT_EQ(logs.count("BannerAdLoadFailedEvent code: 508 description: no fill"), 1);
}

TEST_F(ServicesTest, AchievementsFollowTheStoredCounters) {
  struct Case {
    int levelsPlayed;  // -1: key absent
    int highScore;
    std::vector<std::string> reported;
    int levelsAfter;
    int highScoreAfter;
  };
  const std::string one(AchievementIds::achievement_play_a_complete_match_1_time);
  const std::string thirty(AchievementIds::achievement_play_a_complete_match_30_times);
  const std::string sixty(AchievementIds::achievement_play_a_complete_match_60_times);
  const std::string top(AchievementIds::achievement_reach_highest_possible_score);
  // A counter that stands exactly on a threshold is reported and then moved one past it: 1 becomes
  // 2, 30 becomes 31 and 60 becomes 61, so later frames no longer match. HighScore works as a
  // flag, where 1 is reported and becomes 2. The case {29, 1} shows that the two are independent:
  // 29 is left alone while the score is reported.
  const Case cases[] = {
      {-1, 0, {}, 0, 0},        {0, 0, {}, 0, 0},        {1, 0, {one}, 2, 0},   {2, 0, {}, 2, 0},
      {30, 0, {thirty}, 31, 0}, {60, 0, {sixty}, 61, 0}, {29, 1, {top}, 29, 2}, {5, 2, {}, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levelsPlayed);
    SetUp();
    if (c.levelsPlayed >= 0) prefs->setInt("LevelsPlayed", c.levelsPlayed);
    prefs->setInt("HighScore", c.highScore);
    engine->createObject("Achievements")->addComponent<AchievementsScript>();
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(reportedIds(), c.reported) << "reported once, never repeated";
    EXPECT_EQ(prefs->getInt("LevelsPlayed"), c.levelsAfter);
    EXPECT_EQ(prefs->getInt("HighScore"), c.highScoreAfter);
  }

  // A later top score sets the flag again and is reported again.
  prefs->setInt("HighScore", 1);
  // Goes on with the engine of the last case, {5, 2}, which has reported nothing so far, so the
  // single entry must come from this frame.
  frame();
  EXPECT_EQ(reportedIds(), std::vector<std::string>{top});
}

TEST_F(ServicesTest, SignInIsLoggedAndTheListOpensFromTheButton) {
  for (bool fails : {false, true}) {
    SetUp();
    achievements().signInFails = fails;
    auto obj = engine->createObject("Achievements");
    auto& a = obj->addComponent<AchievementsScript>();
    frame();
    EXPECT_TRUE(achievements().active());
    EXPECT_TRUE(obj->survivesLoads());
    EXPECT_EQ(achievements().signIns(), 1);
    a.ShowLeaderboard();
    EXPECT_EQ(achievements().listShown(), 1);
  }
  // The capture spans both rounds, so a count of 1 means that the succeeding round logged success
  // and the failing round did not.
  EXPECT_EQ(logs.count("Login success"), 1);
  EXPECT_EQ(logs.count("Couldnt login"), 1);
}

TEST_F(ServicesTest, CallsReachThePlatformServicesWhenTheEngineHasThem) {
  test::TempAssets data;
  EngineConfig cfg;
  cfg.assetsDir = KA_ASSETS_DIR;
  // Replaces the engine from SetUp, which had no platform services installed. They are installed
  // before the components are added, so that the calls made in the first frames already reach
  // them.
  engine = std::make_unique<Engine>(cfg);
  prefs = &engine->addSystem(std::make_unique<storage::Preferences>(nullptr));
  auto& platform = ka::services::ServicesSystem::install(*engine, data.dir());
  engine->makeCurrent();
  // A counter of 1 makes the script report the first achievement, which is the unlock looked for
  // below.
  prefs->setInt("LevelsPlayed", 1);
  engine->createObject("Ads")->addComponent<MyAppStart>();
  engine->createObject("Achievements")->addComponent<AchievementsScript>();
  for (int i = 0; i < 3; ++i) frame();

  auto& calls = platform.localAdverts()->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "loadBanner"), calls.end());
  EXPECT_NE(ads().bannerState(), AdsSdk::State::None);
  // The key the SDK starts with is the one in the shipped config.json, read here from the file itself.
  auto file = storage::readJsonFile(std::filesystem::path(KA_ASSETS_DIR) / "config.json");
  ASSERT_TRUE(file) << file.error();
  const std::string configured = file.value().at("advertAppKey").get<std::string>();
  auto& sdkCalls = ads().calls();
  EXPECT_NE(std::find(sdkCalls.begin(), sdkCalls.end(), "init " + configured), sdkCalls.end())
      << "initialised with the configured key";
  EXPECT_TRUE(platform.localAchievements()->activated());
  EXPECT_TRUE(platform.localAchievements()->unlocked(AchievementIds::achievement_play_a_complete_match_1_time))
      << "our identifiers are the configured ones";
  EXPECT_EQ(logs.count("Login success"), 1);
  ads().hideBanner();
  EXPECT_EQ(platform.localAdverts()->banner().state, ka::services::BannerState::Hidden);
}

TEST(AchievementIdsTest, EveryIdentifierHasEighteenCharacters) {
  for (std::string_view id : {AchievementIds::achievement_play_a_complete_match_1_time,
                              AchievementIds::achievement_play_a_complete_match_30_times,
                              AchievementIds::achievement_play_a_complete_match_60_times,
                              AchievementIds::achievement_reach_highest_possible_score,
                              AchievementIds::achievement_reach_level_2, AchievementIds::achievement_reach_level_5})
    EXPECT_EQ(id.size(), 18u) << id;
}

}  // namespace
}  // namespace ka::gameservices
