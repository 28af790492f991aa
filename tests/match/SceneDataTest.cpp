// The game's own scene files: every build index loads, and one player goes from boot through the
// title, menu and waiting room into the first level with the shipped design data.
#include <gtest/gtest.h>

#include "bots/BotMovement.h"
#include "match/GameManager.h"
#include "match/Match.h"
#include "match/SpecialEffects.h"
#include "platform/audio/Audio.h"
#include "platform/anim/Animator.h"
#include "platform/camera/Camera.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/sensor/RangeSensor.h"
#include "platform/services/Services.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiQuery.h"
#include "services/ServiceAdapters.h"
#include "player/Player.h"
#include "services/Services.h"
#include "app/Types.h"
#include "support/GameFixture.h"

namespace ka {
namespace {

// Runs the shipped assets with the full set of game systems, either loading each listed scene
// directly or playing through them by pressing buttons and letting time pass. The types are
// registered in SetUp, before a world reads any scene. After each load or advance the tests make
// the peer's engine current again, then look things up in it.
class SceneDataTest : public test::GameFixture {
protected:
  void SetUp() override {
    // The shipped scenes use every game type.
    app::registerAllTypes();
  }
};

TEST_F(SceneDataTest, EveryBuildSceneLoads) {
  test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
  auto& p = w.addPeer("solo");
  p.engine->makeCurrent();
  // Walks the project's own scene list, so a scene added there is covered without a change here.
  for (const SceneEntry& s : p.engine->settings().scenes) {
    EXPECT_TRUE(p.engine->loadSceneNow(s.index)) << s.file;
    p.engine->makeCurrent();
  }
  // Loads that return true can still leave a complaint in the log, so the log is checked as well.
  EXPECT_FALSE(w.logs().contains("refused"));
}

TEST_F(SceneDataTest, OnePlayerPlaysFromBootIntoTheFirstLevel) {
  test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
  auto& p = w.addPeer("solo", 0);
  w.advance(0.1);
  p.engine->makeCurrent();
  ASSERT_EQ(p.engine->activeSceneIndex(), 1);
  // Bound to the engine rather than to a scene, so the one query object serves after every load.
  ui::UiQuery ui(*p.engine);
  EXPECT_TRUE(ui.press("Canvas/EnterButton"));
  w.advance(3.5);
  p.engine->makeCurrent();
  ASSERT_EQ(p.engine->activeSceneIndex(), 2);
  EXPECT_TRUE(p.network->isConnected());
  EXPECT_EQ(gameservices::ads().bannerState(), gameservices::AdsSdk::State::Shown);
  // The name is typed before the room is made; the nickname is checked in the waiting room.
  EXPECT_TRUE(ui.type("Canvas/StartPanel/NameField", "Ann"));
  EXPECT_TRUE(ui.press("Canvas/QuickPanel/CreateQuick"));
  w.advance(0.5);
  p.engine->makeCurrent();
  ASSERT_EQ(p.engine->activeSceneIndex(), 3);
  EXPECT_EQ(p.network->client().nickname(), "Ann");
  EXPECT_EQ(ui.text("Canvas/PlayerCount"), "Players in room: 1 / 4");
  w.advance(30.5);
  p.engine->makeCurrent();
  EXPECT_TRUE(ui.press("Canvas/StartButton"));
  w.advance(0.5);
  p.engine->makeCurrent();
  ASSERT_EQ(p.engine->activeSceneIndex(), 4) << "the menu's quick-play level";
  // One player and 11 bots make a field of 12.
  EXPECT_EQ(p.engine->findAllWithTag("Bot").size(), 11u);
  EXPECT_EQ(gameservices::ads().bannerState(), gameservices::AdsSdk::State::Hidden);
  // By then the start is over: the controls and finish points are on and the spawn points are off.
  w.advance(11);
  p.engine->makeCurrent();
  EXPECT_TRUE(ui.shown("Canvas/CTF"));
  EXPECT_TRUE(ui.shown("PARENT_finishPoints"));
  EXPECT_FALSE(ui.shown("Spawnpoints_Parent"));
  EXPECT_TRUE(ui.shown("SpecialManager/Effects")) << "the persistent objects survived every load";
  EXPECT_TRUE(p.engine->find("SpecialManager")->getComponent<audio::AudioSource>()->isPlaying()) << "the music";
  EXPECT_TRUE(ui.shown("Achievements"));
}

}  // namespace
}  // namespace ka
