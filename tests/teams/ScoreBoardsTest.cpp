// The score tables of the football level on three peers: human rows by live score above the bot rows,
// the local row highlighted, the bots switch, the older table, and live updates from other peers.
#include <gtest/gtest.h>

#include "match/Goal.h"
#include "teams/ScoreBoards.h"
#include "TeamWorld.h"

namespace ka::test {
namespace {

using teams::Scoreboard;
using teams::ScoreBoardNew;
using teams::ScoreStrip;
using teams::ScoreUpdater;

struct Row {
  std::string name;
  int score = 0;
  // Set when the row carries a ScoreStrip. Rows with a ScoreUpdater leave it false, even in the
  // older table, where such a row can stand for a player.
  bool human = false;
  Color nameColor;
};

/// The rows of the table under `view`, top to bottom.
std::vector<Row> rowsOf(Peer& p, const std::string& view) {
  // Stays current after the return, so a caller that goes on with another peer has to switch back
  // itself.
  p.engine->makeCurrent();
  std::vector<Row> out;
  auto panel = p.engine->find("Canvas/Leaderboard/" + view + "/Frame/Rows");
  // A missing panel gives an empty list, which the size checks in the tests then catch.
  if (!panel) return out;
  for (GameObject* c : panel->children()) {
    Row r;
    if (auto* s = c->getComponent<ScoreStrip>()) {
      r = {s->Name->text, std::stoi(s->Score->text), true, s->Name->color};
      EXPECT_EQ(s->Score->color, Color::white());
    } else if (auto* u = c->getComponent<ScoreUpdater>()) {
      r = {u->Name->text, std::stoi(u->Score_text->text), false, u->Name->color};
    }
    // A child with neither component is still added, as a blank row, so the row counts in the
    // tests cover every child of the panel.
    out.push_back(r);
  }
  return out;
}

class ScoreBoardsTest : public TeamWorld {
protected:
  /// Three peers in the football level, host 30, p1 without a score, p2 45; every peer sees all three.
  TestWorld& threeScored(bool bots) {
    TestWorld& w = meetOnPitch(3, bots);
    in(w.peer(0), [&] { registry::setScore(w.peer(0).network->client(), 30); });
    in(w.peer(2), [&] { registry::setScore(w.peer(2).network->client(), 45); });
    // Gives the two scores time to reach the other peers before a test reads any table.
    w.advance(0.5);
    return w;
  }
  static void showTables(Peer& p) {
    p.engine->makeCurrent();
    for (const char* v : {"Right", "Left"})
      p.engine->find("Canvas")->findChild(std::string("Leaderboard/") + v)->getComponent<ui::AnimatedView>()->show();
  }
};

TEST_F(ScoreBoardsTest, HumansByScoreThenBotRowsDescendingAndTheLocalRowHighlighted) {
  TestWorld& w = threeScored(true);
  for (std::size_t on = 0; on < 3; ++on) showTables(w.peer(on));
  w.advance(0.1);
  const char* self[] = {"host", "p1", "p2"};
  for (std::size_t on = 0; on < 3; ++on) {
    std::vector<Row> rows = rowsOf(w.peer(on), "Right");
    // Three players and nine bot rows fill the twelve places.
    ASSERT_EQ(rows.size(), 12u) << on;
    EXPECT_EQ(rows[0].name, "p2");
    EXPECT_EQ(rows[0].score, 45);
    EXPECT_EQ(rows[1].name, "host");
    EXPECT_EQ(rows[1].score, 30);
    EXPECT_EQ(rows[2].name, "p1");
    EXPECT_EQ(rows[2].score, 0);
    // Any one strip serves as the source of the two expected colours; which row it belongs to does
    // not matter.
    auto* strip = w.peer(on).engine->findObjectOfType<ScoreStrip>();
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(rows[i].human);
      // The expected colour depends on who is looking: on peer 1 only the "p1" row has the local
      // colour, while "p2" and "host" are grey.
      EXPECT_EQ(rows[i].nameColor, rows[i].name == self[on] ? strip->localPlayerColor : strip->grey)
          << rows[i].name << " on " << on;
    }
    for (std::size_t i = 3; i < 12; ++i) {
      EXPECT_FALSE(rows[i].human);
      EXPECT_GE(rows[i].score, 30);
      EXPECT_LE(rows[i].score, 99);
      // Row 3 is the first bot row and the row above it is a human one. Comparing those two would
      // fail, since p1's 0 lies below the bots' minimum of 30.
      if (i > 3) {
        EXPECT_GE(rows[i - 1].score, rows[i].score) << "bot rows descend";
      }
    }
  }
  // A bot row's 99 still sits below a human 0.
  Peer& p1 = w.peer(1);
  // The loop above ended with peer 2's engine current, so peer 1's is made current before its
  // table is touched.
  p1.engine->makeCurrent();
  auto* table = p1.engine->find("Canvas/Leaderboard/Right")->getComponent<ScoreBoardNew>();
  // Raises the last bot entry to the top bot score and sorts again. Were the two groups sorted as
  // one, that 99 would pass all three humans, so rows 2 and 3 are checked as the border between
  // them.
  table->scoreStripList_Bot.back()->ScoreInt = 99;
  table->SortEntries_Bot();
  w.frame();
  std::vector<Row> rows = rowsOf(p1, "Right");
  EXPECT_EQ(rows[2].name, "p1");
  EXPECT_TRUE(rows[2].human);
  EXPECT_FALSE(rows[3].human);
}

TEST_F(ScoreBoardsTest, WithBotsOffOnlyTheOlderTableAddsBotRows) {
  TestWorld& w = threeScored(false);
  showTables(w.peer(1));
  w.advance(0.1);
  std::vector<Row> fresh = rowsOf(w.peer(1), "Right");
  // The newer table leaves the bot seats out altogether, while the older one below still fills up
  // to twelve.
  ASSERT_EQ(fresh.size(), 3u);
  for (const Row& r : fresh) EXPECT_TRUE(r.human);
  std::vector<Row> older = rowsOf(w.peer(1), "Left");
  ASSERT_EQ(older.size(), 12u) << "3 players and 9 bot seats";
  for (const Row& r : older) EXPECT_EQ(r.score, 0) << r.name << ": nothing writes the older table's scores";
  EXPECT_TRUE(w.logs().contains("Beepbop"));
  // The older table colours the local player's row green.
  w.peer(1).engine->makeCurrent();
  for (auto* u : w.peer(1).engine->findObjectsOfType<ScoreUpdater>())
    if (u->Name->text == "p1") {
      EXPECT_EQ(u->Name->color, Color::green());
    }
}

TEST_F(ScoreBoardsTest, AScoreChangeShowsInEveryOpenTableWithinAFrameOfItsArrival) {
  TestWorld& w = threeScored(false);
  for (std::size_t on = 0; on < 3; ++on) showTables(w.peer(on));
  w.advance(0.1);
  // Takes p1 from 0 past the host's 30 and p2's 45, so its row has to move from third place to
  // first as well as change its number.
  in(w.peer(1), [&] { registry::setScore(w.peer(1).network->client(), 50); });
  std::vector<bool> seen(3, false);
  // Waits at most 120 frames, two seconds of game time, and stops early once each of the three
  // tables has been checked.
  for (int f = 0; f < 120 && !(seen[0] && seen[1] && seen[2]); ++f) {
    std::vector<bool> arrived(3);
    // Sampled before the frame runs. A score that arrives during a frame is therefore judged only
    // after the next one, which gives the table one whole frame to show it.
    for (std::size_t on = 0; on < 3; ++on) arrived[on] = scoreOf(w.peer(on), "p1") == 50;
    w.frame();
    for (std::size_t on = 0; on < 3; ++on) {
      // Each peer is checked once, on the first frame that began with the score already there.
      if (!arrived[on] || seen[on]) continue;
      std::vector<Row> rows = rowsOf(w.peer(on), "Right");
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows[0].name, "p1") << "peer " << on;
      EXPECT_EQ(rows[0].score, 50) << "peer " << on;
      seen[on] = true;
    }
  }
  // Fails if the score never reached one of the peers, a case the loop itself passes over in
  // silence.
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST_F(ScoreBoardsTest, EveryRoundsLeaderboardCarriesTheLiveTable) {
  for (int level : {4, 5, 6, 7, 8}) {
    // Each level gets a world of its own, so no scores or leftovers of the previous level can
    // supply the table.
    TestWorld& w = makeWorld({kGameSystems, KA_ASSETS_DIR, {}, 1});
    w.meet(1, "tables", -1, [](Peer& p) { setBots(p, true); });
    Peer& host = w.peer(0);
    host.engine->makeCurrent();
    host.network->loadLevel(level);
    w.advance(0.5);
    host.engine->makeCurrent();
    // The views hang on whichever object ends the round, a Goal or a TeamDelete. With neither in
    // the level the list stays empty and the check below fails.
    std::vector<Ref<ui::AnimatedView>> views;
    if (auto* goal = host.engine->findObjectOfType<match::Goal>())
      views = {goal->leaderboardRight, goal->leaderboardLeft};
    else if (auto* td = host.engine->findObjectOfType<teams::TeamDelete>())
      views = {td->leaderboardRight, td->leaderboardLeft};
    bool live = false;
    // One live table among the two views is enough, and a view that is not set is skipped.
    for (const auto& v : views) live = live || (v && v->gameObject().getComponent<ScoreBoardNew>());
    EXPECT_TRUE(live) << "level " << level << ": no leaderboard view carries a ScoreBoardNew";
  }
}

}  // namespace
}  // namespace ka::test
