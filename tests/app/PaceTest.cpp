// The pace of unpaced game time on a shared server, on a made-up real clock: at most 20 game seconds per
// real second, and after the game was held back it makes up a quarter of a second, not the whole stall.
#include <gtest/gtest.h>

#include "app/Pace.h"

namespace ka::app {
namespace {

constexpr double kFrame = 1.0 / 60;

/// Runs frames as fast as the pace lets a machine with `frameCost` real seconds per frame, from `now`
/// until `until`; returns the game seconds run.
double runUntil(UnpacedPace& pace, double& now, double until, double frameCost) {
  double game = 0;
  while (now < until) {
    now += pace.waitBefore(kFrame, now) + frameCost;
    game += kFrame;
  }
  return game;
}

TEST(UnpacedPace, AFastMachineRunsAtTheRatioAndAStallIsNotMadeUpAtFullSpeed) {
  UnpacedPace pace(20, 0.25);
  double now = 100;
  EXPECT_NEAR(runUntil(pace, now, 110, 1e-5), 200, 0.5) << "20 game seconds per real second";
  // Held back: a loaded machine at 1 game second per real second for 30 s.
  EXPECT_NEAR(runUntil(pace, now, 140, kFrame), 30, 0.1);
  // Then a cheap scene (the end page) for 3 real seconds: 60 game seconds and the quarter second's
  // 5, not the 570 the slow stretch fell behind.
  EXPECT_NEAR(runUntil(pace, now, 143, 1e-5), 65, 0.5);
  // A frozen process (the debugger, SIGSTOP) is the same.
  now += 60;
  EXPECT_NEAR(runUntil(pace, now, now + 1, 1e-5), 25, 0.5);
}

}  // namespace
}  // namespace ka::app
