// The load of the next round while the master changes: a race level (the finish line's end decision)
// and the team round (its whistle), with the master stalling before the round ends, while it waits to
// load, or just as its load leaves (so that the server, which has replaced it meanwhile, refuses it),
// and the room handed back to it afterwards. Every client ends in the next round, and none shows it
// before the room has loaded it.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "match/Goal.h"
#include "teams/TeamRound.h"
#include "TeamWorld.h"

namespace ka::test {
namespace {

constexpr double kDelay = 0.2;     // one way, so the master hears of its replacement late
constexpr float kRoundLeft = 1.5;  // the round ends this long after the set-up, on every client
constexpr int kNext = 6;

struct RoundKind {
  const char* name;
  int level;
  double loadDelay;  ///< from the round's end to the master's load
};

struct Stall {
  const char* name;
  double at;        ///< when the master stalls, from the round's end
  bool beforeLoad;  ///< `at` counts back from the master's load instead: within kDelay it crosses its replacement
  bool handedBack;  ///< then the new master stalls too, and the room goes back to the old one
};

const RoundKind kRace{"Race", 5, match::Goal::kEndPause + match::Goal::kCoverPause};
const RoundKind kTeam{"TeamRound", registry::scene::kFootball, teams::TeamDelete::kNextRoundDelay};

class NextRoundTest : public TeamWorld, public ::testing::WithParamInterface<std::tuple<RoundKind, Stall>> {
protected:
  /// Three peers in the level, its round ending in kRoundLeft on each, the next round kNext.
  TestWorld& meetInLevel(const RoundKind& kind) {
    TestWorld& w = makeWorld({kGameSystems, KA_ASSETS_DIR, {}, 1});
    w.meet(3, "room", -1, [](Peer& p) { setBots(p, false); });
    in(w.peer(0), [&] { return w.peer(0).network->loadLevel(kind.level); });
    w.advance(1.0);
    net::LinkConditions slow;
    slow.delay = kDelay;
    w.net().setConditions(slow);
    for (std::size_t i = 0; i < 3; ++i) {
      Peer& p = w.peer(i);
      p.engine->makeCurrent();
      EXPECT_EQ(p.engine->activeSceneIndex(), kind.level) << i;
      if (auto* goal = p.engine->findObjectOfType<match::Goal>(); goal && kind.level != registry::scene::kFootball) {
        goal->sceneManager = kNext;
        goal->Timer = kRoundLeft;
        goal->TimerBool = true;  // as after a first finisher
      }
      if (auto* td = p.engine->findObjectOfType<teams::TeamDelete>()) {
        td->sceneManager = kNext;
        td->timer = kRoundLeft;
      }
    }
    return w;
  }
  /// Runs until the server has replaced the silent master `actor`.
  static void untilReplaced(TestWorld& w, int actor) {
    const std::string line = "master " + std::to_string(actor) + " is silent";
    ASSERT_TRUE(w.advanceUntil([&] { return w.logs().contains(line); }, 5)) << line;
  }
};

TEST_P(NextRoundTest, EveryClientEndsInTheNextRoundAndNoneShowsItBeforeTheRoom) {
  const auto [kind, stall] = GetParam();
  TestWorld& w = meetInLevel(kind);
  Peer& old = w.peer(0);
  Peer& next = w.peer(1);
  Peer& watcher = w.peer(2);  // never the master: its client has the room's scene as the server does
  const double end = w.now() + kRoundLeft;
  bool early = false;
  auto check = [&] {
    const int room = watcher.network->client().room().sceneIndex;
    for (std::size_t i = 0; i < 3; ++i) {
      const int shown = w.peer(i).engine->activeSceneIndex();
      if (shown != room && shown == kNext && !early) {
        early = true;
        ADD_FAILURE() << "peer " << i << " shows level " << kNext << " while the room is in " << room;
      }
    }
    return false;
  };
  w.advanceUntil(check, end + (stall.beforeLoad ? kind.loadDelay - stall.at : stall.at) - w.now());
  old.paused = true;
  untilReplaced(w, 1);
  old.paused = false;
  if (stall.handedBack) {
    w.advanceUntil(check, 2 * kDelay + 0.3);
    next.paused = true;
    untilReplaced(w, 2);
    next.paused = false;
  }
  w.advanceUntil(check, 2 * kind.loadDelay + 2);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(w.peer(i).engine->activeSceneIndex(), kNext) << "peer " << i;
}

INSTANTIATE_TEST_SUITE_P(
    MasterChanges, NextRoundTest,
    ::testing::Combine(::testing::Values(kRace, kTeam),
                       ::testing::Values(Stall{"BeforeTheEnd", -1.0, false, false},
                                         Stall{"WhileWaiting", 2.0, false, false},
                                         Stall{"AsItsLoadLeaves", kDelay / 2, true, false},
                                         Stall{"AsItsLoadLeavesThenHandedBack", kDelay / 2, true, true})),
    [](const auto& param) { return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name; });

}  // namespace
}  // namespace ka::test
