// The race HUD's measures: progress along a bent course, the place among finishers and runners, and
// the ordinal words it shows.
#include <gtest/gtest.h>

#include "match/RaceHud.h"

namespace ka {
namespace {

using match::RaceEntry;

TEST(RaceHud, ProgressFollowsTheCourseThroughBendsAndClimbs) {
  // 10 along z, a 10-unit climb, then 20 along x: 40 units in all.
  const std::vector<Vec3> route = {{0, 0, 0}, {0, 0, 10}, {0, 10, 10}, {20, 10, 10}};
  const struct {
    Vec3 at;
    float expected;
  } cases[] = {
      {{0, 0, -5}, 0.0f},    // behind the start
      {{3, 0, 5}, 0.125f},   // beside the first leg
      {{0, 5, 10}, 0.375f},  // half-way up the climb
      {{10, 11, 9}, 0.75f},  // above the last leg, not pulled back to the first
      {{40, 10, 10}, 1.0f},  // past the finish
  };
  for (const auto& c : cases)
    EXPECT_NEAR(match::routeProgress(route, c.at), c.expected, 1e-5f) << c.at.x << "," << c.at.y << "," << c.at.z;
  EXPECT_EQ(match::routeProgress({}, {1, 2, 3}), 0.0f);
  EXPECT_EQ(match::routeProgress({{1, 1, 1}, {1, 1, 1}}, {1, 2, 3}), 0.0f) << "a course of no length";
}

TEST(RaceHud, FinishersRankByTheirOrderAheadOfEveryoneStillRunning) {
  const struct {
    std::vector<RaceEntry> entries;
    std::size_t self;
    int place;
  } cases[] = {
      {{{0.4f, -1}, {0.6f, -1}, {0.2f, -1}}, 0, 2},
      {{{0.6f, -1}, {0.6f, -1}}, 1, 1},             // level with a rival: not shown behind
      {{{0.9f, -1}, {1.0f, 0}, {0.1f, -1}}, 0, 2},  // a finisher is ahead of the leader on course
      {{{1.0f, 1}, {1.0f, 0}, {1.0f, -1}}, 0, 2},   // second to cross, ahead of a bot at the line
      {{{1.0f, 0}, {1.0f, 1}}, 0, 1},
      {{{0.5f, -1}}, 0, 1},
      {{{0.5f, -1}}, 3, 0},  // no such contestant
  };
  for (const auto& c : cases) EXPECT_EQ(match::placeOf(c.entries, c.self), c.place);
}

TEST(RaceHud, OrdinalWords) {
  const std::pair<int, const char*> cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"},
                                               {12, "12th"}, {13, "13th"}, {21, "21st"}, {22, "22nd"}, {111, "111th"}};
  for (const auto& [n, word] : cases) EXPECT_EQ(match::ordinal(n), word);
}

}  // namespace
}  // namespace ka
