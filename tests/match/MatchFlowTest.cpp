// The match road across peers: menu connection and rooms, the waiting room's spawn counter and start
// button, the first level's spawns, bots and countdown, and the way back to the menu on disconnect.
#include <algorithm>
#include <functional>

#include "SmallGame.h"
#include "support/GameFixture.h"
#include "match/GameManager.h"
#include "match/Launcher.h"
#include "match/SpecialEffects.h"
#include "match/WaitingRoom.h"
#include "platform/net/game/NetworkView.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/UiQuery.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"
#include "services/ServiceAdapters.h"

namespace ka {
namespace {

using test::in;
using test::Peer;
using test::TestWorld;

// Runs several peers through the small game, whose scene indices the tests use directly: 0 boots,
// 2 is the menu, 3 the waiting room, and 4 and 5 are levels. The helpers bring peers to a given
// stage, and the tests then check timing and state from there.
class MatchFlowTest : public test::GameFixture {
protected:
  // The assets are written before the test body runs, so a test can overwrite one of them before
  // it makes its world.
  void SetUp() override { test::writeSmallGame(assets); }
  /// A peer booted into the menu and connected (the menu connects 3 s after it opens).
  Peer& menuPeer(TestWorld& w, const std::string& name) {
    Peer& p = w.addPeer(name, 0);
    // The limit of 5 s leaves room for the menu's 3 s delay. The result is not asserted here, so a
    // peer that fails to connect shows up in the caller's next check.
    w.advanceUntil([&] { return in(p, [&] { return p.network->isConnected(); }); }, 5);
    return p;
  }
  // Looks the launcher up afresh on each call, so the tests hold no pointer to it across a scene
  // change.
  static match::Launcher* launcher(Peer& p) {
    return in(p, [&] { return p.engine->findObjectOfType<match::Launcher>(); });
  }
  // Counts living objects with exactly this name on one peer; the isAlive test leaves out objects
  // that are destroyed but still listed.
  static int count(Peer& p, const std::string& name) {
    return in(p, [&] {
      return static_cast<int>(std::count_if(p.engine->objects().begin(), p.engine->objects().end(),
                                            [&](auto& o) { return o->isAlive() && o->name() == name; }));
    });
  }
  /// Host creates a room of `mode` from the menu; `guests` join it by name.
  void meet(TestWorld& w, const std::string& mode, int guests) {
    Peer& host = menuPeer(w, "host");
    // The two modes use different launcher methods, which also give the rooms their names: "lroom"
    // for League and "qroom" for the quick one. The guests type those names below.
    in(host,
       [&] { mode == "League" ? launcher(host)->CreateRoom_League(mode) : launcher(host)->createroom_Quick(mode); });
    w.advanceUntil([&] { return host.engine->activeSceneIndex() == 3; }, 2);
    // Taken as soon as the host reaches the waiting room, before time moves on. Tests compare it
    // with the 30 s lock to within 0.05 s, so recording it after the next advance would put them
    // off by 0.5 s.
    hostWaitingStart = w.now();
    w.advance(0.5);
    for (int i = 1; i <= guests; ++i) {
      // Guests enter one after another, which fixes the join order that spawn counters depend on.
      // Each one first waits about 3 s for its menu to connect, and that time counts towards the
      // host's 30 s.
      Peer& g = menuPeer(w, "p" + std::to_string(i));
      in(g, [&] {
        match::Launcher* l = launcher(g);
        l->RoomName_Private->setText(mode == "League" ? "lroom" : "qroom");
        l->JoinRoom();
      });
      w.advance(0.5);
    }
  }
  double hostWaitingStart = 0;
  /// The waiting room's start button while it is shown, else null.
  static ui::Button* startButton(Peer& p) {
    // Because a hidden button gives null, callers test the pointer where the button may not be
    // there yet.
    return in(p, [&] { return ui::UiQuery(*p.engine).find<ui::Button>("StartButton"); });
  }
};

TEST_F(MatchFlowTest, MenuConnectsThreeSecondsAfterOpeningAndRequestsTheBanner) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& p = w.addPeer("solo", 0);
  w.advance(0.1);
  ASSERT_EQ(p.engine->activeSceneIndex(), 2) << "boot moves on by itself";
  // Measured 0.1 s after the peer was added, when boot has already moved on to the menu; the
  // tolerance of 0.2 s below absorbs that lag.
  double opened = w.now();
  w.advanceUntil([&] { return in(p, [&] { return p.network->isConnected(); }); }, 5);
  EXPECT_NEAR(w.now() - opened, 3.0, 0.2);
  in(p, [&] {
    EXPECT_EQ(gameservices::ads().bannerState(), gameservices::AdsSdk::State::Shown);
    EXPECT_EQ(gameservices::ads().bannerRequests(), 1);
    // The fallback 7 tells a stored 0 apart from a key that was never written.
    EXPECT_EQ(p.prefs->getInt("Event", 7), 0);
  });
  EXPECT_EQ(w.logs().count("BannerAdLoadedEvent"), 1);
}

TEST_F(MatchFlowTest, CreatedRoomsCarryTheModeAndTheRoundedSliderCount) {
  struct Case {
    const char* mode;
    float slider;
    int maxPlayers;
  };
  // Halves round to the even number: 2.5 gives a room for 2 and 3.5 a room for 4. The last row
  // covers the one-player slider, where bots are forced on.
  for (Case c : {Case{"Quick", 2.5f, 2}, Case{"League", 3.5f, 4}, Case{"Quick", 1.0f, 1}}) {
    SCOPED_TRACE(c.mode);
    TestWorld& w = makeWorld({test::kAudio | test::kInput});
    Peer& p = menuPeer(w, "host");
    in(p, [&] {
      match::Launcher* l = launcher(p);
      (std::string(c.mode) == "Quick" ? l->playerCountSlider_QuickPlay : l->playerCountSlider_League)
          ->setValue(c.slider);
      // Switched off after the slider has been set, so a true value in the later check must come
      // from the launcher's own rule.
      l->BotsBool = false;
    });
    // Lets the launcher run a frame with the new slider value before its label is read and the
    // room is created.
    w.frame();
    in(p, [&] {
      match::Launcher* l = launcher(p);
      if (std::string(c.mode) == "Quick") {
        // The label shows the slider's raw value, 2.5, although the room is then created for 2
        // players.
        EXPECT_EQ(l->PlayerCount_Text_QuickPlay->text, c.slider == 2.5f ? "2.5" : "1");
        l->createroom_Quick(c.mode);
      } else {
        l->CreateRoom_League(c.mode);
      }
      // A one-player slider forces bots on and hides the check mark, whatever the toggle said.
      EXPECT_EQ(l->BotsBool, c.slider <= 1);
      // The mark belongs to the quick panel, so the League row expects it to stay visible.
      EXPECT_EQ(l->BotsCheckMark_Quick->activeSelf(), !(std::string(c.mode) == "Quick" && c.slider <= 1));
    });
    w.advance(0.5);
    in(p, [&] {
      const net::Room& room = p.network->client().room();
      EXPECT_EQ(room.maxPlayers, c.maxPlayers);
      // Both at() and std::get throw when the property is missing or is not text, so this line
      // checks its presence and kind as well as its value.
      EXPECT_EQ(std::get<std::string>(room.customProperties.at("M")), c.mode);
      EXPECT_EQ(room.lobbyProperties, std::vector<std::string>{"M"});
      EXPECT_EQ(p.engine->activeSceneIndex(), 3) << "a joined client goes to the waiting room";
    });
    EXPECT_EQ(w.logs().count("Room " + std::string(std::string(c.mode) == "Quick" ? "qroom" : "lroom") + " Created"),
              1);
  }
}

TEST_F(MatchFlowTest, RandomJoinFallbackRoomHasNoModeAndCannotStart) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& p = menuPeer(w, "host");
  in(p, [&] {
    // No room exists yet, so the random join finds none and the launcher creates one itself,
    // without the mode property "M".
    launcher(p)->Connect();
    EXPECT_TRUE(p.engine->find("Connecting"));
  });
  w.advance(0.5);
  in(p, [&] {
    const net::Room& room = p.network->client().room();
    ASSERT_TRUE(p.network->inRoom());
    EXPECT_EQ(room.customProperties.count("M"), 0u);
    EXPECT_EQ(room.maxPlayers, 3) << "the quick slider's count";
    EXPECT_EQ(p.engine->activeSceneIndex(), 3);
  });
  // Just past the 30 s during which the start button is locked.
  w.advance(31);
  in(p, [&] { EXPECT_TRUE(ui::UiQuery(*p.engine).press("StartButton")); });
  w.advance(0.5);
  in(p, [&] {
    // Pressing start has closed and hidden the room even though no level follows, so nobody else
    // can join it while this player waits.
    EXPECT_EQ(p.engine->activeSceneIndex(), 3) << "no level without a mode";
    EXPECT_FALSE(p.network->client().room().isOpen);
    EXPECT_FALSE(p.network->client().room().isVisible);
    p.engine->findObjectOfType<match::WaitingRoomScript>()->disconnect();
  });
  w.advance(0.2);
  EXPECT_EQ(p.engine->activeSceneIndex(), 2) << "a disconnect in the waiting room returns to the menu";
  EXPECT_FALSE(p.network->isConnected());
}

TEST_F(MatchFlowTest, LeagueMatchFromWaitingRoomToLevelWithBotsAndBackToMenu) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  meet(w, "League", 2);
  Peer& host = w.peer(0);
  Peer& g1 = w.peer(1);
  Peer& g2 = w.peer(2);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(w.peer(i).engine->activeSceneIndex(), 3) << i;

  // Later arrivals are counted: the creator ends with n-1, the last to join with 0.
  EXPECT_EQ(in(host, [] { return match::WaitingRoomScript::playerXValue.get(); }), 2);
  EXPECT_EQ(in(g1, [] { return match::WaitingRoomScript::playerXValue.get(); }), 1);
  EXPECT_EQ(in(g2, [] { return match::WaitingRoomScript::playerXValue.get(); }), 0);
  EXPECT_EQ(in(host, [&] { return ui::UiQuery(*host.engine).text("Count"); }), "Players in room: 3 / 3");
  EXPECT_FALSE(in(g1, [&] { return ui::UiQuery(*g1.engine).shown("StartButton"); })) << "master only";

  ASSERT_NE(startButton(host), nullptr);
  EXPECT_FALSE(startButton(host)->interactable);
  w.advanceUntil([&] { return startButton(host)->interactable; }, 40);
  EXPECT_NEAR(w.now() - hostWaitingStart, 30.0, 0.05) << "30 s after the master's waiting room began";
  // The press comes only after the lock has ended.
  in(host, [&] { EXPECT_TRUE(ui::UiQuery(*host.engine).press("StartButton")); });
  w.advance(0.5);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(w.peer(i).engine->activeSceneIndex(), 4) << "League starts at 4";

  // Each avatar stands at its own spawn index; the master's nine bots fill spawn points 3..11.
  in(g2, [&] {
    for (auto& o : g2.engine->objects()) {
      auto* v = o->getComponent<net::NetworkView>();
      // Three avatars exist on each peer, so isMine picks out this peer's own. The second guest's
      // counter is 0, which puts it on spawn point 0.
      if (o->name() == "Avatar" && v && v->isMine()) {
        EXPECT_EQ(o->position(), Vec3(0, 0, 0));
      }
    }
  });
  in(host, [&] {
    // Three players take spawn points 0 to 2, and bot names start at 2, so B2 stands at x = 3 and
    // B10 at x = 11. Together that makes 3 + 9 = 12 occupied points.
    for (int i = 2; i <= 10; ++i) {
      auto bot = host.engine->find("B" + std::to_string(i));
      ASSERT_TRUE(bot) << i;
      EXPECT_EQ(bot->position(), Vec3(static_cast<float>(i + 1), 0, 0));
    }
    EXPECT_FALSE(host.engine->find("B1"));
    EXPECT_EQ(host.prefs->getInt("Event", 0), 2) << "waiting room and level start each count on the master";
    EXPECT_TRUE(host.engine->find("EventPanel")) << "League keeps the panel";
  });
  // On a guest the copies are counted under the name "Bot"; the numbered names are looked up on
  // the master.
  EXPECT_EQ(count(g1, "Bot"), 9) << "bots are networked copies";
  EXPECT_EQ(count(host, "Avatar"), 3);

  // Countdown from 6: the sound starts once, at the first frame at or below 5 s, on every peer.
  w.advance(7);
  for (std::size_t i = 0; i < 3; ++i) {
    Peer& p = w.peer(i);
    in(p, [&] {
      auto names = audio::current()->recorder()->clipNames();
      // Many frames fall at or below 5 s, so a count of exactly one shows that the gate let the
      // sound through once and then held.
      EXPECT_EQ(std::count(names.begin(), names.end(), "count"), 1) << i;
      EXPECT_TRUE(p.engine->find("Controls"));
      EXPECT_TRUE(p.engine->find("Finish"));
      EXPECT_FALSE(p.engine->find("Spawnpoints"));
      EXPECT_FALSE(p.engine->find("LevelCam"));
      EXPECT_TRUE(match::SpecialEffects::count2.get()) << "the gate reopens for the next level";
    });
  }

  // A round was picked; the disconnect puts it back, clears the score and returns to the menu.
  in(g1, [&] {
    auto& fx = *match::SpecialEffects::instance.get();
    // Takes one of the three scenes out of the list, leaving two. This gives the disconnect
    // something to put back.
    match::pickNextRound(fx);
    EXPECT_EQ(fx.scenes.size(), 2u);
    registry::setScore(g1.network->client(), 40);
    match::GameManager::instance.get()->Disconnect_Button();
  });
  w.advance(0.5);
  in(g1, [&] {
    auto& fx = *match::SpecialEffects::instance.get();
    // The picked round has returned: the list is back to three, nothing is marked as removed, and
    // the next match starts with the full choice.
    EXPECT_EQ(fx.scenes.size(), 3u);
    EXPECT_TRUE(fx.removedScenes.empty());
    EXPECT_FALSE(fx.IsLast);
    EXPECT_EQ(g1.engine->activeSceneIndex(), 2);
    // Being back in the menu resets this counter; the fallback 9 rules out a missing key.
    EXPECT_EQ(g1.prefs->getInt("Event", 9), 0);
  });
  EXPECT_EQ(w.logs().count("0 Scenes removed"), 1);
}

TEST_F(MatchFlowTest, StartButtonIsLockedFromTheFrameTheWaitingRoomLoads) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& host = menuPeer(w, "host");
  in(host, [&] { launcher(host)->createroom_Quick("Quick"); });
  // Checked after every frame: the one that loads the scene ends before the scene's first Start.
  double loadedAt = -1;
  // The condition is evaluated after each frame and notes the time of the first one in the waiting
  // room. A button that could be used in that frame would end the wait at once, and the elapsed
  // time would be near 0 instead of 30.
  ASSERT_TRUE(w.advanceUntil(
      [&] {
        if (host.engine->activeSceneIndex() != 3) return false;
        if (loadedAt < 0) loadedAt = w.now();
        auto* button = startButton(host);
        return button && button->canOperate();
      },
      40));
  EXPECT_NEAR(w.now() - loadedAt, 30.0, 0.05) << "usable only once the 30 s passed, never in the first frame";
}

TEST_F(MatchFlowTest, ANewMasterGetsTheStartButtonOnTheRoomsOwnThirtySeconds) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  meet(w, "League", 1);
  Peer& host = w.peer(0);
  Peer& guest = w.peer(1);
  auto guestShown = [&] { return in(guest, [&] { return ui::UiQuery(*guest.engine).shown("StartButton"); }); };
  EXPECT_FALSE(guestShown()) << "hidden while the guest is not the master";
  // With the guest's own 3 s menu delay and the short pauses in meet(), the host leaves about 14 s
  // into the room's time. A lock restarted at the switch would therefore end near 44 s and fail
  // the check below.
  w.advance(10);
  in(host, [&] { host.engine->findObjectOfType<match::WaitingRoomScript>()->disconnect(); });
  ASSERT_TRUE(w.advanceUntil([&] { return in(guest, [&] { return guest.network->isMasterClient(); }); }, 2));
  // The button appears in the frame after the guest has become master, so one frame has to pass
  // first.
  w.frame();
  ASSERT_TRUE(guestShown()) << "the new master has a start button";
  EXPECT_FALSE(startButton(guest)->interactable);
  ASSERT_TRUE(w.advanceUntil([&] { return startButton(guest)->interactable; }, 40));
  EXPECT_NEAR(w.now() - hostWaitingStart, 30.0, 0.05) << "counted from the room's start, not the switch";
  in(guest, [&] { EXPECT_TRUE(ui::UiQuery(*guest.engine).press("StartButton")); });
  w.advance(0.5);
  EXPECT_EQ(guest.engine->activeSceneIndex(), 4);
}

TEST_F(MatchFlowTest, AFailedJoinOrCreateTellsThePlayerWhyInTheMenu) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  Peer& host = menuPeer(w, "host");
  // Limits the room to two players, so that the host and p1 fill it and a third player is turned
  // away. The frame that follows lets the launcher take up the value.
  in(host, [&] { launcher(host)->playerCountSlider_QuickPlay->setValue(2); });
  w.frame();
  in(host, [&] { launcher(host)->createroom_Quick("Quick"); });
  w.advance(0.5);
  Peer& p1 = menuPeer(w, "p1");
  in(p1, [&] {
    launcher(p1)->RoomName_Private->setText("qroom");
    launcher(p1)->JoinRoom();
  });
  w.advance(0.5);
  ASSERT_EQ(p1.engine->activeSceneIndex(), 3);

  // A third player, before its menu connected, then once connected: full room, taken name.
  Peer& p2 = w.addPeer("p2", 0);
  // Well short of the 3 s after which the menu connects, so the first case acts while p2 is still
  // offline.
  w.advance(0.5);
  auto status = [&] { return in(p2, [&] { return ui::UiQuery(*p2.engine).text("Status/Label"); }); };
  struct Case {
    std::function<void(match::Launcher&)> act;
    const char* told;
  };
  // The order matters: the first case needs an unconnected player, and the loop then waits for the
  // connection before going on. The other two are refused by the room server, one because both
  // places are taken and one because "qroom" already exists.
  const Case cases[] = {
      {[](match::Launcher& l) { l.createroom_Quick("Quick"); },
       "Could not create the room:\nnot connected to the room server yet"},
      {[](match::Launcher& l) { l.JoinRoom(); }, "Could not join the room:\nroom qroom is full"},
      {[](match::Launcher& l) { l.createroom_Quick("Quick"); },
       "Could not create the room:\na room named qroom exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    in(p2, [&] {
      launcher(p2)->RoomName_Private->setText("qroom");
      c.act(*launcher(p2));
    });
    w.advance(0.5);
    EXPECT_EQ(p2.engine->activeSceneIndex(), 2) << "stays in the menu";
    EXPECT_TRUE(in(p2, [&] { return ui::UiQuery(*p2.engine).shown("Status"); }));
    EXPECT_EQ(status(), c.told);
    // True just after the first case; from then on p2 stays connected and the wait is skipped.
    if (!p2.network->isConnected())
      w.advanceUntil([&] { return in(p2, [&] { return p2.network->isConnected(); }); }, 5);
  }
}

TEST_F(MatchFlowTest, QuickMatchLoadsTheChosenLevelFillsElevenBotsAndHidesTheEventPanel) {
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  meet(w, "Quick", 0);
  Peer& host = w.peer(0);
  in(host, [&] {
    EXPECT_EQ(gameservices::ads().bannerState(), gameservices::AdsSdk::State::Shown);
    // A quick match goes to the level chosen here, whereas a League match starts at 4. Using 5
    // keeps the two apart.
    match::Launcher::instance.get()->sceneNum = 5;
  });
  w.advance(31);
  in(host, [&] {
    match::WaitingRoomScript* s = host.engine->findObjectOfType<match::WaitingRoomScript>();
    // Starts the match by calling the script directly instead of pressing the button, once the 30
    // s have passed.
    s->startGame();
  });
  w.advance(0.5);
  in(host, [&] {
    EXPECT_EQ(host.engine->activeSceneIndex(), 5);
    EXPECT_EQ(gameservices::ads().bannerState(), gameservices::AdsSdk::State::Hidden)
        << "a match start hides the banner";
    EXPECT_FALSE(host.engine->find("EventPanel"));
    EXPECT_TRUE(host.engine->find("B0"));
    // One player and the bots B0 to B10 again make twelve, as in the League test with its three
    // players and nine bots.
    EXPECT_TRUE(host.engine->find("B10"));
  });
  EXPECT_EQ(in(host, [&] { return host.engine->findAllWithTag("Bot").size(); }), 11u);
}

TEST_F(MatchFlowTest, ALevelThatCannotBeLoadedSendsEveryoneBackToTheMenuWithTheReason) {
  // Overwrites the level that SetUp wrote, and does so before the world is made. The text breaks
  // off in the middle of an object, so it cannot be parsed.
  assets.write("scenes/s4.json", "{\"objects\": [ {");  // a refused scene file
  TestWorld& w = makeWorld({test::kAudio | test::kInput});
  meet(w, "League", 1);
  Peer& host = w.peer(0);
  Peer& guest = w.peer(1);
  w.advanceUntil([&] { return startButton(host) && startButton(host)->interactable; }, 40);
  in(host, [&] { EXPECT_TRUE(ui::UiQuery(*host.engine).press("StartButton")); });
  // Nobody stays in the waiting room of a room whose level never comes.
  w.advanceUntil([&] { return host.engine->activeSceneIndex() == 2 && guest.engine->activeSceneIndex() == 2; }, 5);
  w.advance(0.1);  // the menu's first frame
  // The guest pressed nothing, yet it must end up in the same state as the host: in the menu, out
  // of the room and told why.
  for (Peer* p : {&host, &guest}) {
    in(*p, [&] {
      EXPECT_EQ(p->engine->activeSceneIndex(), 2);
      EXPECT_FALSE(p->network->inRoom());
      ui::UiQuery ui(*p->engine);
      EXPECT_TRUE(ui.shown("Status"));
      // A result of 0 from rfind with start 0 means that the label begins with this text. The
      // detail after the colon is left open, and the label is printed if the check fails.
      EXPECT_EQ(ui.text("Status/Label").rfind("Level 4 (S4) could not be loaded, so you left the room:", 0), 0u)
          << ui.text("Status/Label");
    });
  }
  // The menu reconnects 3 s later; the notice stays until the player moves on.
  w.advance(4);
  in(host, [&] {
    EXPECT_TRUE(host.network->isConnected());
    EXPECT_TRUE(ui::UiQuery(*host.engine).shown("Status"));
  });
  // One line from each of the two peers.
  EXPECT_EQ(w.logs().count("net: left the room: level 4 could not be loaded"), 2);
}

}  // namespace
}  // namespace ka
