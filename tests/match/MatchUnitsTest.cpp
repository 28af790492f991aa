// Single-peer behaviour: the round list procedures and IsLast, the back-key popup, the end page's
// rewards and disconnect, and the menu helpers (name entry, connect check, tutorial, timers).
#include <set>

#include "SmallGame.h"
#include "support/GameFixture.h"
#include "match/GameManager.h"
#include "match/Launcher.h"
#include "match/MenuHelpers.h"
#include "match/SpecialEffects.h"
#include "match/WinPage.h"
#include "platform/graphics/Graphics.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/PopupComponent.h"
#include "platform/ui/UiQuery.h"

namespace ka {
namespace {

using test::in;
using test::Peer;
using test::TestWorld;

// Each test builds its own world after SetUp has filled the assets. A test that needs other
// widgets replaces scene 1 before it adds a peer, because the peer loads its start scene from
// those assets.
class MatchUnitsTest : public test::GameFixture {
protected:
  void SetUp() override { test::writeSmallGame(assets); }
  /// A peer on the boot scene only (the menu load is dropped by loading the boot scene again).
  Peer& bootPeer(TestWorld& w) {
    Peer& p = w.addPeer("solo", 0);
    // Per-peer statics such as SpecialEffects::instance are reached without naming an engine, so
    // the peer's engine has to be current before a test uses them.
    p.engine->makeCurrent();
    return p;
  }
  // Dereferences the instance without a check, so the boot scene, which brings the manager, must
  // have been loaded first.
  static match::SpecialEffects& manager() { return *match::SpecialEffects::instance.get(); }
};

// Follows the list through two picks and a restore. A pick moves one entry from scenes to
// removedScenes, and restoring appends the removed entries behind what is left.
TEST_F(MatchUnitsTest, RoundListPicksUntilTheLastAndRestoresInPickOrder) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  bootPeer(w);
  auto& fx = manager();
  // Which entry comes out is not fixed, so the returned indices are kept and later checks are
  // built from them.
  std::int32_t first = match::pickNextRound(fx);
  w.frame(0.05f);
  EXPECT_FALSE(fx.IsLast) << "two entries left: the match goes on";
  std::int32_t second = match::pickNextRound(fx);
  w.frame(0.05f);
  EXPECT_TRUE(fx.IsLast) << "one entry left: this is the last round";
  EXPECT_EQ(fx.removedScenes, (std::vector<std::int32_t>{first, second}));
  ASSERT_EQ(fx.scenes.size(), 1u);
  std::int32_t left = fx.scenes[0];
  // Comparing as sets ignores the pick order but still catches a repeated or lost round: picking 6
  // twice would leave two distinct values at most, not 5, 6 and 7.
  EXPECT_EQ(std::set<std::int32_t>({first, second, left}), (std::set<std::int32_t>{5, 6, 7}));

  match::restoreRoundList(fx);
  // With picks 6 and then 5, the survivor 7 stays in front and the list becomes 7, 6, 5.
  EXPECT_EQ(fx.scenes, (std::vector<std::int32_t>{left, first, second}));
  EXPECT_TRUE(fx.removedScenes.empty());
  EXPECT_FALSE(fx.IsLast);
  EXPECT_EQ(w.logs().count("0 Scenes removed"), 1);
  EXPECT_EQ(w.logs().count("1 Scenes removed"), 1);

  // Outside the match road: an empty list sends the match to the end page and moves nothing.
  fx.scenes.clear();
  fx.removedScenes.clear();
  // 9 is the scene index the end page tests below load, returned here in place of a round.
  EXPECT_EQ(match::pickNextRound(fx), 9);
  EXPECT_TRUE(fx.removedScenes.empty());
  EXPECT_TRUE(w.logs().contains("Round list is empty"));
}

TEST_F(MatchUnitsTest, ManagerSurvivesLoadsAndASecondCopyRemovesItself) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& p = bootPeer(w);
  w.advance(0.2);
  auto* first = &manager();
  // Loading the boot scene again creates a second manager. The unchanged address shows that the
  // old one was kept, and the count of one, taken after a frame, shows that the newcomer is gone.
  ASSERT_TRUE(p.engine->loadSceneNow(0));
  w.frame();
  p.engine->makeCurrent();
  EXPECT_EQ(&manager(), first);
  EXPECT_EQ(p.engine->findObjectsOfType<match::SpecialEffects>().size(), 1u);
}

TEST_F(MatchUnitsTest, SoundGatesAndBackKeyPopup) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  input::ScriptedSource* keys = &bootPeer(w).keys();
  auto& fx = manager();
  // The clip gets a name so that the recorder's list can identify it.
  fx.FallingAudio.name = "count";
  // Three calls, one before the flag is set and two after it, must leave a single recorded clip.
  fx.PlayFalling();
  match::SpecialEffects::falling = true;
  fx.PlayFalling();
  fx.PlayFalling();
  auto names = audio::current()->recorder()->clipNames();
  EXPECT_EQ(names, std::vector<std::string>{"count"}) << "the falling gate lets one sound through";

  // The key is down for one frame only, so the popup has to follow from the press itself and not
  // from holding the key.
  keys->holdKey(27);
  w.frame();
  keys->releaseKey(27);
  w.advance(0.1);
  auto* popup = manager().gameObject().getComponent<ui::PopupComponent>();
  EXPECT_TRUE(popup->lastShown().empty()) << "the popup waits 0.2 s";
  // Brings the time since the release to 0.25 s, just past the delay, while the check above fell
  // well inside it.
  w.advance(0.15);
  ASSERT_FALSE(popup->lastShown().empty());
  EXPECT_EQ(popup->lastShown()->name(), "QuitGame");
}

TEST_F(MatchUnitsTest, MenuGraphicsFlagsAccumulateAndBotEventRunsEverySixtySeconds) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& p = w.addPeer("solo", 2);
  w.frame();
  p.engine->makeCurrent();
  // Builds a fresh query on each call, so the same helper still works after the menu scene is
  // loaded again below.
  auto colour = [&](const char* path) { return ui::UiQuery(*p.engine).find<ui::Image>(path)->color; };
  EXPECT_EQ(colour("Low"), match::Launcher::kSelected) << "no key stored: Low reads as 1";
  EXPECT_EQ(colour("High"), match::Launcher::kUnselected);
  EXPECT_EQ(ka::graphics::quality().level(), 2) << "start-up colours only; the quality is left alone";

  auto* menu = p.engine->findObjectOfType<match::Launcher>();
  int events = 0;
  menu->BotEvent.addListener([&](const Value&) { ++events; });
  // Each button stores its own flag as 1 and leaves the other's alone, so both keys read 1
  // afterwards although the quality follows the last press.
  menu->High();
  menu->Low();
  EXPECT_EQ(ka::graphics::quality().level(), 0);
  EXPECT_EQ(p.prefs->getInt("HighGraphics"), 1);
  EXPECT_EQ(p.prefs->getInt("LowGraphics"), 1);
  EXPECT_EQ(colour("Low"), match::Launcher::kSelected);

  // The times add up to 59.5 s, 60.5 s and 120.5 s, which puts the checks on both sides of the
  // first minute and just past the second.
  w.advance(59.5);
  EXPECT_EQ(events, 0);
  w.advance(1.0);
  EXPECT_EQ(events, 1);
  w.advance(60);
  EXPECT_EQ(events, 2);

  // This load unloads the scene that menu points into, so the pointer must not be used below; the
  // last check looks the menu up again. High now shows as selected although Low was pressed last.
  ASSERT_TRUE(p.engine->loadSceneNow(2));
  w.frame();
  p.engine->makeCurrent();
  EXPECT_EQ(colour("High"), match::Launcher::kSelected) << "the last stored flag in Low, Medium, High order wins";
  EXPECT_EQ(colour("Low"), match::Launcher::kUnselected);
  EXPECT_EQ(match::Launcher::instance.get().get(), p.engine->findObjectOfType<match::Launcher>())
      << "the new menu replaces the unloaded one";
}

TEST_F(MatchUnitsTest, SpawnIndicesPastTheLastSpawnPointWrapAround) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& p = w.addPeer("solo");
  p.engine->makeCurrent();
  auto obj = p.engine->createObject("Level");
  auto& gm = obj->addComponent<match::GameManager>();
  EXPECT_EQ(gm.spawnPoint(0), nullptr) << "no spawn points: the level's own position is used";
  // Twelve points named by index: 11 is still in range and is used as it is, while 13 becomes 13 -
  // 12 = 1.
  for (int i = 0; i < 12; ++i) gm.Spawnpoints.push_back(p.engine->createObject("P" + std::to_string(i)));
  EXPECT_EQ(gm.spawnPoint(11)->name(), "P11");
  EXPECT_EQ(gm.spawnPoint(13)->name(), "P1") << "a second match in the same run keeps counting";
  EXPECT_TRUE(w.logs().contains("Spawn index 13 wraps around 12 spawn points"));
}

TEST_F(MatchUnitsTest, EndPagePaysHalfTheScoreAndCountsTheMatch) {
  struct Case {
    std::int32_t score;
    std::int32_t highScoreBefore;
    // Half the score, with the integer division cutting toward zero: 255 gives 127 and -15 gives
    // -7. The same amount is paid as XP and as coins.
    std::int32_t reward;
    // Among these rows only the score of exactly 800 expects a change, from 2 to 1; its neighbours
    // 799 and 801 keep 0.
    std::int32_t highScoreAfter;
  };
  for (Case c : {Case{255, 0, 127, 0}, Case{800, 2, 400, 1}, Case{799, 0, 399, 0}, Case{801, 0, 400, 0},
                 Case{0, 0, 0, 0}, Case{-15, 0, -7, 0}}) {
    SCOPED_TRACE(c.score);
    // A new world for each case keeps the payments of one row out of the next.
    TestWorld& w = makeWorld({test::kAudio | test::kInput});
    Peer& p = w.addPeer("solo");
    p.engine->makeCurrent();
    // The starting values are not zero, so a page that overwrote the totals instead of adding to
    // them would fail: a score of 255 must turn 10 into 137 and 20 into 147.
    p.prefs->setInt("current", 10);
    p.prefs->setInt("Coins", 20);
    p.prefs->setInt("LevelsPlayed", 4);
    p.prefs->setInt("Event", 3);
    p.prefs->setInt("HighScore", c.highScoreBefore);
    // The score and name are handed over through statics, so they must be set before the page
    // loads.
    match::WinPage::ScoreVal = c.score;
    match::WinPage::NameString = std::string("Ann");
    ASSERT_TRUE(p.engine->loadSceneNow(9));
    w.frame();
    p.engine->makeCurrent();
    ui::UiQuery ui(*p.engine);
    EXPECT_EQ(ui.text("Name"), "Ann");
    EXPECT_EQ(ui.text("Score"), std::to_string(c.score));
    EXPECT_EQ(ui.text("XP"), std::to_string(c.reward));
    EXPECT_EQ(ui.text("Coins"), std::to_string(c.reward));
    EXPECT_EQ(p.prefs->getInt("current"), 10 + c.reward);
    EXPECT_EQ(p.prefs->getInt("Coins"), 20 + c.reward);
    EXPECT_EQ(p.prefs->getInt("LevelsPlayed"), 5);
    // The fallback of -1 tells a stored 0 from a key that was removed.
    EXPECT_EQ(p.prefs->getInt("Event", -1), 0);
    EXPECT_EQ(p.prefs->getInt("HighScore"), c.highScoreAfter);
  }
}

TEST_F(MatchUnitsTest, EndPageFinalButtonAppearsAfterThreeSecondsAndHidesOnDisconnect) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& p = w.addPeer("solo");
  p.engine->makeCurrent();
  p.network->connectUsingSettings();
  w.advance(0.3);
  p.engine->makeCurrent();
  ASSERT_TRUE(p.engine->loadSceneNow(0));  // the match manager
  // The manager from the scene before survives this load, and the page needs it when disconnect()
  // restores the round list.
  ASSERT_TRUE(p.engine->loadSceneNow(9));
  auto fin = p.engine->objects();
  Ref<GameObject> finalButton;
  // Walks the objects by name without asking whether they are active, since the button is still
  // hidden at this point.
  for (auto& o : p.engine->objects())
    if (o->name() == "Final") finalButton = refTo(o.get());
  ASSERT_FALSE(finalButton.empty());
  w.advance(2.9);
  EXPECT_FALSE(finalButton->activeSelf());
  w.advance(0.2);
  EXPECT_TRUE(finalButton->activeSelf());

  p.engine->makeCurrent();
  // Sets up a match with one round played; leaving the page must put 6 back behind 5 and 7.
  match::SpecialEffects::instance.get()->removedScenes = {6};
  match::SpecialEffects::instance.get()->scenes = {5, 7};
  p.engine->findObjectOfType<match::WinPage>()->disconnect();
  // The first frame hides the button and the second one has the menu scene active, so the two are
  // checked separately.
  w.frame();
  EXPECT_FALSE(finalButton->activeSelf()) << "cannot be pressed twice while the menu loads";
  w.frame();
  p.engine->makeCurrent();
  EXPECT_EQ(p.engine->activeSceneIndex(), 2);
  EXPECT_EQ(match::SpecialEffects::instance.get()->scenes, (std::vector<std::int32_t>{5, 7, 6}));
}

TEST_F(MatchUnitsTest, NameEntryStoresTheNameAndFeedsTheConnectCheck) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  // Typing into Field reaches SetPlayerName through the scene's own onValueChanged binding.
  // CheckField is a separate input that StringCheck watches to set the label and the Connect
  // button.
  assets.scene(1, R"([
    {"name":"Field","components":[{"type":"InputField","fields":{"onValueChanged":[
      {"target":"@Names","component":"PlayerNameInput","method":"SetPlayerName"}]}}]},
    {"name":"NameButton"},
    {"name":"Names","components":[{"type":"PlayerNameInput","fields":{"NameInputField":"@Field","Button":"@NameButton"}}]},
    {"name":"CheckField","components":[{"type":"InputField"}]},
    {"name":"Connect","components":[{"type":"Button"}]},{"name":"Label","components":[{"type":"Text"}]},
    {"name":"Check","components":[{"type":"StringCheck","fields":{"inputField":"@CheckField","Connect":"@Connect","ID":"@Label"}}]}])");
  Peer& p = w.addPeer("start-name", 1);
  w.frame();
  p.engine->makeCurrent();
  ui::UiQuery ui(*p.engine);
  EXPECT_EQ(p.network->client().nickname(), "") << "nothing stored: the empty name";
  EXPECT_FALSE(ui.shown("NameButton"));
  EXPECT_EQ(ui.text("Label"), "YourID?");
  EXPECT_FALSE(ui.find<ui::Button>("Connect")->interactable);

  p.engine->findObjectOfType<match::PlayerNameInput>()->SetPlayerName("");
  EXPECT_EQ(w.logs().count("Player Name is null or empty", log::Level::Error), 1);
  EXPECT_FALSE(p.prefs->hasKey(""));

  // Goes through the widget instead of calling SetPlayerName, so a broken binding in the scene
  // would show here.
  ui.type("Field", "Ann");
  w.frame();
  p.engine->makeCurrent();
  EXPECT_TRUE(ui.shown("NameButton"));
  EXPECT_EQ(p.network->client().nickname(), "Ann");
  EXPECT_EQ(p.prefs->getString(""), "Ann");
  EXPECT_EQ(p.prefs->getString("PlayerNameKey2"), "Ann");

  // The reload gives new, blank widgets, so the name in both fields can only come from storage.
  ASSERT_TRUE(p.engine->loadSceneNow(1));
  w.frame();
  p.engine->makeCurrent();
  EXPECT_EQ(ui.find<ui::InputField>("Field")->text(), "Ann");
  EXPECT_EQ(ui.find<ui::InputField>("CheckField")->text(), "Ann") << "both read PlayerNameKey2";
  EXPECT_EQ(ui.text("Label"), "Connect");
  EXPECT_TRUE(ui.find<ui::Button>("Connect")->interactable);
}

/// A room server that never answers, reported as the ENet transport reports it.
class Unanswered final : public net::Transport {
public:
  // Only notes the attempt; the failure is delivered by the next poll().
  void connect() override { m_attempted = true; }
  // Reports one failure per connect(). The flag is cleared before returning true, so a caller that
  // polls until false stops after one event, and a new connect() would fail again.
  bool poll(net::TransportEvent& out) override {
    if (!m_attempted) return false;
    m_attempted = false;
    out = {};
    out.kind = net::TransportEvent::Kind::Disconnected;
    out.cause = net::DisconnectCause::ClientTimeout;
    out.reason = "no answer within 10 s";
    return true;
  }
  void send(std::uint8_t, std::span<const std::uint8_t>) override {}
  // Also cancels a failure that has not been polled yet.
  void disconnect() override { m_attempted = false; }
  std::string address() const override { return "127.0.0.1:9"; }

private:
  // True from connect() until its failure is polled or disconnect() is called.
  bool m_attempted = false;
};

TEST_F(MatchUnitsTest, TheMenuShowsAFailedConnectWithTheAddressAndWhy) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  // Only this peer gets the silent transport. The other one uses the world's default and shows
  // that a normal connect leaves the Status box hidden.
  Peer& lost = w.addPeer("lost", 2, [] { return std::make_unique<Unanswered>(); });
  Peer& fine = w.addPeer("fine", 2);
  w.advance(2.9);
  for (Peer* p : {&lost, &fine}) EXPECT_FALSE(ui::UiQuery(*p->engine).shown("Status")) << "before the attempt";
  // The menu starts connecting by itself between 2.9 s and 3.4 s; nothing in the test calls
  // connect.
  w.advance(0.5);

  ui::UiQuery lostUi(*lost.engine);
  EXPECT_TRUE(lostUi.shown("Status"));
  // Joins the transport's address() with the reason from its event, so the player sees both where
  // and why.
  EXPECT_EQ(lostUi.text("Status/Label"), "Could not connect to the room server at 127.0.0.1:9:\nno answer within 10 s");
  EXPECT_EQ(w.logs().count("Disconnected: ClientTimeout", log::Level::Warning), 1) << "the menu's own line stays";

  EXPECT_TRUE(fine.network->isConnected());
  EXPECT_FALSE(ui::UiQuery(*fine.engine).shown("Status"));
}

TEST_F(MatchUnitsTest, TutorialPagesLoadingBarAndCountdownLabel) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  std::string pages, refs;
  // Builds nine page objects and the matching list of references. The comma goes in front of each
  // entry but the first, which keeps the JSON valid.
  for (int i = 0; i < 9; ++i) {
    pages += std::string(i ? "," : "") + R"({"name":"Page)" + std::to_string(i) + R"("})";
    refs += std::string(i ? "," : "") + R"("@Page)" + std::to_string(i) + R"(")";
  }
  assets.scene(1, "[" + pages + R"(,{"name":"Next"},{"name":"Prev"},
    {"name":"Tutorial","components":[{"type":"tutorialText","fields":{"TutorialText":[)" +
                      refs +
                      R"(],"NextButton":"@Next","PreviousButton":"@Prev"}}]},
    {"name":"Bar","components":[{"type":"Image","fields":{"fillAmount":0}}]},{"name":"Pct","components":[{"type":"Text"}]},
    {"name":"Loader","components":[{"type":"LoadingDemoBar","fields":{"LoadingImage":"@Bar","waitTime":2,"percent":"@Pct"}}]},
    {"name":"Clock","components":[{"type":"Text"}]},
    {"name":"Timer","components":[{"type":"CountDownTimer","fields":{"timerLabel":"@Clock","timecount":130.5}}]}])");
  Peer& p = w.addPeer("solo", 1);
  // One frame of 1 s takes the clock from 130.5 to 129.5 and the bar to half of its 2 s wait.
  w.frame(1.0f);
  p.engine->makeCurrent();
  ui::UiQuery ui(*p.engine);
  EXPECT_EQ(ui.text("Clock"), "09") << "129.5 s left: 2 minutes and 9 seconds";
  EXPECT_EQ(ui.text("Pct"), "50%");
  // The total is now 2.5 s, past the wait, and the percentage must stop at 100.
  w.frame(1.5f);
  p.engine->makeCurrent();
  EXPECT_EQ(ui.text("Pct"), "100%");

  auto* t = p.engine->findObjectOfType<match::tutorialText>();
  EXPECT_FALSE(ui.shown("Prev"));
  EXPECT_TRUE(ui.shown("Page0"));
  EXPECT_FALSE(ui.shown("Page1"));
  for (int i = 0; i < 8; ++i) t->NextMessage();
  EXPECT_EQ(t->ID, 8);
  EXPECT_TRUE(ui.shown("Page8"));
  EXPECT_FALSE(ui.shown("Page7"));
  EXPECT_FALSE(ui.shown("Next")) << "hidden on the ninth page";
  // Two calls more than the eight needed to get back, so the extra ones must leave the first page
  // in place.
  for (int i = 0; i < 10; ++i) t->PreviousMessage();
  EXPECT_EQ(t->ID, 0) << "never before the first page";
  EXPECT_TRUE(ui.shown("Page0"));
  EXPECT_FALSE(ui.shown("Prev"));
}

TEST_F(MatchUnitsTest, CountDownTimerRaisesItsEventAtZeroOnEveryLaterFrame) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& p = w.addPeer("solo");
  p.engine->makeCurrent();
  auto obj = p.engine->createObject("Timer");
  auto& timer = obj->addComponent<match::CountDownTimer>();
  // Frames of 1 s take this to 1.5, then 0.5, then past zero, which is stored as 0. The last two
  // frames together raise the event twice, so a listener has to cope with repeated calls.
  timer.timecount = 2.5f;
  int raised = 0;
  timer.TimerEvent.addListener([&](const Value&) { ++raised; });
  w.frame(1.0f);
  EXPECT_EQ(raised, 0);
  w.frame(1.0f);
  w.frame(1.0f);
  EXPECT_EQ(raised, 2);
  EXPECT_EQ(timer.timecount, 0.0f);
}

}  // namespace
}  // namespace ka
