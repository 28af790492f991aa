// The menu's room browser on the shipped menu scene: rows from the lobby's reports (one per room in
// the menu, one per report in a RoomListing), what a row shows, and joining from a row.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/Types.h"
#include "match/Launcher.h"
#include "match/RoomBrowser.h"
#include "platform/ui/UiQuery.h"
#include "support/GameFixture.h"

namespace ka {
namespace {

using test::in;
using test::Peer;
using test::TestWorld;

// Plays the lobby from both sides in one TestWorld: host() makes rooms from peers outside the
// menu, browser() takes one more peer into the lobby, and the tests compare its rows with what the
// hosts then do to their rooms. News of a room travels only while the world's clock runs, so each
// change is followed by w.advance() before rows are read. Work on a peer goes through in(). The
// last test needs no peers: it opens a blank scene and calls layout() on a ScrollList by hand.
class RoomBrowserTest : public test::GameFixture {
protected:
  void SetUp() override { app::registerAllTypes(); }

  TestWorld& shippedWorld() { return makeWorld({test::kGameSystems, KA_ASSETS_DIR}); }

  /// A peer outside the menu that connects and makes one room.
  Peer& host(TestWorld& w, const std::string& name, std::uint8_t maxPlayers, const char* mode) {
    Peer& p = w.addPeer(name);
    p.network->connectUsingSettings();
    // The connection is made over simulated time, so createRoom has to wait for this step.
    w.advance(0.2);
    in(p, [&] {
      net::RoomOptions options;
      options.maxPlayers = maxPlayers;
      // With a null mode the room carries neither the "M" property nor its entry in
      // lobbyProperties, which is how "fallback" comes to have a row with empty mode text.
      if (mode) {
        options.customProperties["M"] = std::string(mode);
        options.lobbyProperties = {"M"};
      }
      // The peer's name doubles as the room's name, so row() can find the room by it.
      p.network->client().createRoom(name, options);
    });
    w.advance(0.2);
    return p;
  }
  /// A peer in the shipped menu, connected, that has tapped "Join lobby".
  Peer& browser(TestWorld& w) {
    // Starts in scene 2, the menu. Unlike host(), nothing here asks to connect: the menu does it,
    // and the button is pressed after waiting up to 5 s for that.
    Peer& p = w.addPeer("browser", 2);
    w.advanceUntil([&] { return in(p, [&] { return p.network->isConnected(); }); }, 5);
    in(p, [&] { EXPECT_TRUE(ui::UiQuery(*p.engine).press("Canvas/StartPanel/LobbyButton")); });
    w.advance(0.3);
    return p;
  }
  // The result of the search is dereferenced, so the peer must still be in the menu; once a join
  // has led on to scene 3 there may be no Launcher to find.
  static match::Launcher& launcher(Peer& p) {
    return *in(p, [&] { return p.engine->findObjectOfType<match::Launcher>(); });
  }
  // Gives the first row with that name, or null when there is none. Fetch it anew after each
  // advance, since a closed room's row is removed from the list.
  static const match::RoomScript* row(const match::RoomRows& rows, const std::string& name) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r->roomInfo().name == name; });
    return it == rows.end() ? nullptr : it->get();
  }
};

TEST_F(RoomBrowserTest, RowsShowNameSizeAndModeAndTheMenuKeepsOneRowPerRoom) {
  TestWorld& w = shippedWorld();
  // This host must be added first: the closing step below reaches it as peer 0.
  host(w, "quick8", 8, "Quick");
  host(w, "league6", 6, "League");
  host(w, "fallback", 3, nullptr);
  Peer& b = browser(w);

  // A second list on the same reports, as a test scene would hold it.
  match::RoomListing* second = in(b, [&] {
    // Made after browser() has already received the first reports, so this list starts empty and
    // counts only what the lobby sends from here on.
    Ref<GameObject> list = b.engine->createObject("SecondList");
    Ref<GameObject> content = b.engine->createObject("SecondContent");
    auto* l = &list->addComponent<match::RoomListing>();
    l->content = content;
    l->roomScriptObj = TemplateRef{"RoomRow"};
    return l;
  });

  in(b, [&] {
    match::Launcher& menu = launcher(b);
    // A failed ASSERT leaves only this lambda, not the test, so the steps after in() still run.
    ASSERT_TRUE(b.engine->find("Canvas/RoomListPanel")) << "joining the lobby opens the browser";
    EXPECT_FALSE(b.engine->find("Canvas/RoomListPanel/Empty")) << "the hint goes once rows are listed";
    ASSERT_EQ(menu._listings.size(), 3u);
    struct Case {
      const char* room;
      const char* players;
      const char* mode;
      Color colour;
    };
    // The colour expected wherever the mode is not "Quick", a missing mode included.
    const Color design{1.0f, 0.84f, 0.2f, 1};
    for (Case c : {Case{"quick8", "8", "Quick", match::RoomScript::kQuickColour},
                   Case{"league6", "6", "League", design}, Case{"fallback", "3", "", design}}) {
      SCOPED_TRACE(c.room);
      const match::RoomScript* r = row(menu._listings, c.room);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->roomNameText->text, c.room);
      EXPECT_EQ(r->roomPlayersText->text, c.players) << "the room's size, not how many are in it";
      EXPECT_EQ(r->modeText->text, c.mode);
      EXPECT_EQ(r->modeText->color, c.colour);
      EXPECT_EQ(r->gameObject().parent(), menu.content.get());
    }
  });

  // Someone joins quick8: the lobby reports it again with a new count.
  Peer& guest = w.addPeer("guest");
  guest.network->connectUsingSettings();
  w.advance(0.2);
  in(guest, [&] { guest.network->client().joinRoom("quick8"); });
  w.advance(0.3);
  in(b, [&] {
    EXPECT_EQ(launcher(b)._listings.size(), 3u) << "the menu keeps its first row for the room";
    EXPECT_EQ(std::count_if(second->_listings.begin(), second->_listings.end(),
                            [](auto& r) { return r->roomInfo().name == "quick8"; }),
              1)
        << "the second list only saw the reports after it was made";
  });
  // Leaving changes the player count again. The second list has now seen two reports, the join and
  // the leave, and so holds two rows, while the menu still holds one.
  in(guest, [&] { guest.network->client().leaveRoom(); });
  w.advance(0.3);
  in(b, [&] {
    EXPECT_EQ(std::count_if(second->_listings.begin(), second->_listings.end(),
                            [](auto& r) { return r->roomInfo().name == "quick8"; }),
              2)
        << "a room reported twice gets two rows there";
  });
  EXPECT_GE(w.logs().count("OnRoomListUpdateCalled"), 2);

  // The room closes: its rows go (one of the second list's two).
  in(w.peer(0), [&] { w.peer(0).network->client().setRoomOpen(false); });
  w.advance(0.3);
  in(b, [&] {
    EXPECT_EQ(row(launcher(b)._listings, "quick8"), nullptr);
    EXPECT_EQ(launcher(b)._listings.size(), 2u);
    // One removal takes one matching row, so 2 - 1 = 1 stays here, whereas the menu's single row
    // is gone.
    EXPECT_EQ(std::count_if(second->_listings.begin(), second->_listings.end(),
                            [](auto& r) { return r->roomInfo().name == "quick8"; }),
              1);
  });
  EXPECT_GE(w.logs().count("Listing removed"), 2);
}

TEST_F(RoomBrowserTest, ATappedRowJoinsTheRoomAndAFailedJoinIsShown) {
  TestWorld& w = shippedWorld();
  Peer& closing = host(w, "closing", 4, "League");
  host(w, "open", 4, "Quick");
  Peer& b = browser(w);

  // The room closes just as the row is tapped: the join is refused and the player told why.
  in(closing, [&] { closing.network->client().setRoomOpen(false); });
  // No time passes between the closing and this press. An advance here would let the lobby remove
  // the row first, and there would be nothing to tap.
  in(b, [&] {
    const match::RoomScript* r = row(launcher(b)._listings, "closing");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->gameObject().getComponent<ui::Button>()->press());
  });
  // Long enough for both the refusal and the lobby's removal of the row to arrive.
  w.advance(0.3);
  in(b, [&] {
    EXPECT_EQ(b.engine->activeSceneIndex(), 2);
    ui::UiQuery ui(*b.engine);
    EXPECT_TRUE(ui.shown("Canvas/ConnectionStatus"));
    EXPECT_NE(ui.text("Canvas/ConnectionStatus/Label").find("Could not join the room"), std::string::npos);
    EXPECT_EQ(row(launcher(b)._listings, "closing"), nullptr) << "and its row has gone";

    // The same menu goes on to a second room, which shows that a refused join does not block the
    // next one.
    const match::RoomScript* r = row(launcher(b)._listings, "open");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->gameObject().getComponent<ui::Button>()->press());
  });
  w.advance(0.5);
  in(b, [&] {
    EXPECT_EQ(b.network->client().room().name, "open");
    EXPECT_EQ(b.engine->activeSceneIndex(), 3) << "the menu's usual way to the waiting room";
  });
}

TEST_F(RoomBrowserTest, ScrollListStacksRowsFromTheTopAndScrollsWithinThem) {
  openBlank(test::kNoSystems);
  GameObject& listObj = *engine->createObject("List");
  auto* list = &listObj.addComponent<ui::ScrollList>();
  // Each row takes 50 + 10 = 60 units, and the list is 100 high, so two rows do not quite fit.
  list->rowHeight = 50;
  list->spacing = 10;
  list->rect.size = {400, 100};
  GameObject& hint = *engine->createObject("Hint");
  list->emptyHint = refTo(&hint);
  list->layout();
  EXPECT_TRUE(hint.activeSelf()) << "no rows: the hint shows";
  std::vector<ui::Panel*> rows;
  for (int i = 0; i < 4; ++i) {
    GameObject& r = *engine->createObject("Row" + std::to_string(i), &listObj);
    rows.push_back(&r.addComponent<ui::Panel>());
  }
  list->layout();
  EXPECT_FALSE(hint.activeSelf());
  // Row 2 lies two steps down: 2 * 60 = 120, negative because offsets fall from the top.
  EXPECT_EQ(rows[2]->rect.offset.y, -120);
  // Four rows and three gaps make 230 units, of which 100 are in view, leaving 130 to scroll.
  EXPECT_EQ(list->maxScroll(), 4 * 50 + 3 * 10 - 100);
  list->scrollBy(1000);
  list->layout();
  EXPECT_EQ(list->scroll(), 130);
  EXPECT_EQ(rows[3]->rect.offset.y, -180 + 130) << "the last row ends at the list's bottom";
  // An inactive row takes no space: 3 * 50 + 2 * 10 - 100 = 70, and layout() pulls the old scroll
  // of 130 back to that.
  rows[3]->gameObject().setActive(false);
  list->layout();
  EXPECT_EQ(list->scroll(), 70) << "fewer rows: the scroll stays within them";
  // Read without a layout() in between, so scrollBy itself must hold the lower limit.
  list->scrollBy(-1000);
  EXPECT_EQ(list->scroll(), 0);
}

}  // namespace
}  // namespace ka
