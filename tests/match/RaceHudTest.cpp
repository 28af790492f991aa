// The race HUD's measures: progress along a bent course, the place among finishers and runners, and
// the ordinal words it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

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

// Every leg measured in turn, the nearest taking it and the first of equally near ones: the figure
// the quicker search must give to the last bit.
float progressOverEveryLeg(const std::vector<Vec3>& route, Vec3 p) {
  float total = 0, along = 0, best = -1;
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    const Vec3 seg = route[i + 1] - route[i];
    const float len2 = glm::dot(seg, seg), len = std::sqrt(len2);
    const float t = len2 > 0 ? math::clamp01(glm::dot(p - route[i], seg) / len2) : 0.0f;
    const Vec3 d = p - (route[i] + seg * t);
    if (best < 0 || glm::dot(d, d) < best) {
      best = glm::dot(d, d);
      along = total + len * t;
    }
    total += len;
  }
  return total > 0 ? along / total : 0.0f;
}

TEST(RaceHud, ProgressIsTheSameFigureAsMeasuringEveryLeg) {
  // A course that doubles back over itself (equally near legs: the first counts), with a zero-length
  // leg, a long leg beside short ones, and a random winding course.
  std::vector<std::vector<Vec3>> routes = {
      {{0, 0, 0}, {0, 0, 10}, {0, 0, 0}, {0, 0, 10}},
      {{0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {5, 0, 40}, {6, 0, 1}, {7, 0, 1}, {8, 0, 2}},
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-60.0f, 60.0f);
  std::vector<Vec3> winding;
  for (int i = 0; i < 25; ++i) winding.push_back({coord(rng), coord(rng) * 0.1f, coord(rng)});
  routes.push_back(winding);
  for (const auto& route : routes) {
    const auto legs = match::routeSegments(route);
    std::vector<Vec3> points = route;
    for (int i = 0; i < 400; ++i) points.push_back({coord(rng), coord(rng) * 0.2f, coord(rng)});
    for (const Vec3& p : points) {
      const float every = progressOverEveryLeg(route, p);
      ASSERT_EQ(match::progressAlong(legs, p), every) << p.x << "," << p.y << "," << p.z;
      // Wherever the search starts (last frame's leg, any other, none), the figure is the same.
      for (std::size_t start : {std::size_t{1}, legs.size() - 1, legs.size() + 5}) {
        std::size_t hint = start;
        ASSERT_EQ(match::progressAlong(legs, p, hint), every) << "from leg " << start;
        ASSERT_LT(hint, legs.size());
        ASSERT_EQ(match::progressAlong(legs, p, hint), every) << "from the leg found";
      }
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (Vec3 odd : {Vec3{std::nanf(""), 0, 0}, Vec3{inf, 0, 0}, Vec3{0, -inf, 3}}) {
    const float quick = match::progressAlong(match::routeSegments(routes[1]), odd);
    const float every = progressOverEveryLeg(routes[1], odd);
    EXPECT_TRUE(quick == every || (std::isnan(quick) && std::isnan(every))) << quick << " " << every;
  }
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
