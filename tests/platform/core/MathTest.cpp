#include "platform/core/Math.h"

#include <cmath>

#include <gtest/gtest.h>

namespace ka::math {
namespace {

constexpr float kEps = 1e-4f;

void expectNear(const Vec3& actual, const Vec3& expected, float eps = kEps) {
  EXPECT_NEAR(actual.x, expected.x, eps);
  EXPECT_NEAR(actual.y, expected.y, eps);
  EXPECT_NEAR(actual.z, expected.z, eps);
}

// Same rotation when both turn the three axes alike (q and -q are equal rotations).
void expectSameRotation(const Quat& actual, const Quat& expected, float eps = kEps) {
  expectNear(actual * kRight, expected * kRight, eps);
  expectNear(actual * kUp, expected * kUp, eps);
  expectNear(actual * kForward, expected * kForward, eps);
}

// Explicit right-handed axis rotations, written out independently of quaternions.
Vec3 rotX(float deg, const Vec3& v) {
  const float a = deg * kPi / 180.0f;
  return {v.x, v.y * std::cos(a) - v.z * std::sin(a), v.y * std::sin(a) + v.z * std::cos(a)};
}
Vec3 rotY(float deg, const Vec3& v) {
  const float a = deg * kPi / 180.0f;
  return {v.x * std::cos(a) + v.z * std::sin(a), v.y, -v.x * std::sin(a) + v.z * std::cos(a)};
}
Vec3 rotZ(float deg, const Vec3& v) {
  const float a = deg * kPi / 180.0f;
  return {v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a), v.z};
}

TEST(MathRound, HalvesGoToEvenNeighbour) {
  struct Case {
    float in;
    int out;
  };
  const Case cases[] = {{2.5f, 2}, {3.5f, 4},   {-2.5f, -2},      {0.5f, 0},
                        {1.5f, 2}, {-0.5f, 0},  {-1.5f, -2},      {-3.5f, -4},
                        {2.4f, 2}, {2.6f, 3},   {-2.6f, -3},      {0.0f, 0},
                        {7.0f, 7}, {-7.0f, -7}, {0.49999997f, 0}, {1e6f + 0.5f, 1000000}};
  for (const Case& c : cases) EXPECT_EQ(roundToInt(c.in), c.out) << "input " << c.in;
}

TEST(MathLerp, ClampsT) {
  EXPECT_FLOAT_EQ(lerp(0.0f, 10.0f, 0.25f), 2.5f);
  EXPECT_FLOAT_EQ(lerp(0.0f, 10.0f, 1.5f), 10.0f);
  EXPECT_FLOAT_EQ(lerp(0.0f, 10.0f, -1.0f), 0.0f);
  expectNear(lerp(Vec3(0), Vec3(2, 4, 6), 3.0f), Vec3(2, 4, 6));
  expectNear(lerp(Vec3(0), Vec3(2, 4, 6), -3.0f), Vec3(0));
  expectNear(lerp(Vec3(0), Vec3(2, 4, 6), 0.5f), Vec3(1, 2, 3));
}

TEST(MathNormalized, ZeroBelowThreshold) {
  struct Case {
    Vec3 in;
    Vec3 out;
  };
  const Case cases[] = {{Vec3(0), Vec3(0)},
                        {Vec3(1e-6f, 0, 0), Vec3(0)},
                        {Vec3(5e-6f, 5e-6f, 5e-6f), Vec3(0)},  // length 8.7e-6
                        {Vec3(2e-5f, 0, 0), Vec3(1, 0, 0)},
                        {Vec3(3, 4, 0), Vec3(0.6f, 0.8f, 0)},
                        {Vec3(0, -0.001f, 0), Vec3(0, -1, 0)}};
  for (const Case& c : cases) expectNear(normalized(c.in), c.out, 1e-6f);
}

TEST(MathEuler, AppliesZThenXThenY) {
  // Each case tells the order apart: another order gives a different vector.
  expectNear(euler(90, 90, 0) * kForward, Vec3(0, -1, 0));  // pitch down, then yaw keeps it down
  expectNear(euler(0, 90, 90) * kRight, Vec3(0, 1, 0));     // roll lifts right to up before yaw
  expectNear(euler(90, 0, 90) * kRight, Vec3(0, 0, 1));     // roll first, then pitch turns up to forward

  const Vec3 angles[] = {{30, 45, 60}, {-20, 170, 35}, {80, -60, -120}, {200, 10, 300}};
  const Vec3 probes[] = {kRight, kUp, kForward, {0.3f, -0.5f, 0.8f}};
  for (const Vec3& a : angles) {
    for (const Vec3& v : probes) {
      expectNear(euler(a) * v, rotY(a.y, rotX(a.x, rotZ(a.z, v))));
    }
  }
}

TEST(MathEuler, AnglesInvertEuler) {
  // Inside the principal range the angles come back as given, wrapped to [0, 360).
  struct Case {
    Vec3 in;
    Vec3 out;
  };
  const Case cases[] = {{{30, 45, 60}, {30, 45, 60}},
                        {{-30, -45, -60}, {330, 315, 300}},
                        {{0, 0, 0}, {0, 0, 0}},
                        {{10, 350, 180}, {10, 350, 180}},
                        {{0, 720 + 90, 0}, {0, 90, 0}}};
  for (const Case& c : cases) {
    const Vec3 out = eulerAngles(euler(c.in));
    expectNear(out, c.out, 2e-3f);
  }
  // Any rotation, including past 90 degrees of pitch and at gimbal lock, rebuilds itself.
  const Vec3 more[] = {{120, 10, 20},     {90, 30, 0},    {-90, 45, 10},  {89.9f, 200, 50},
                       {-89.99f, 20, 70}, {90.01f, 5, 5}, {250, 300, 100}};
  for (const Vec3& a : more) {
    const Vec3 out = eulerAngles(euler(a));
    for (float c : {out.x, out.y, out.z}) {
      EXPECT_GE(c, 0.0f);
      EXPECT_LT(c, 360.0f);
    }
    expectSameRotation(euler(out), euler(a), 2e-3f);
  }
}

TEST(MathHeading, ZeroIsForwardNinetyIsRight) {
  expectNear(euler(0, 90, 0) * kForward, kRight);
  struct Case {
    Quat q;
    float h;
  };
  const Case cases[] = {{Quat(1, 0, 0, 0), 0.0f},   {euler(0, 90, 0), 90.0f},   {euler(0, -90, 0), -90.0f},
                        {euler(0, 180, 0), 180.0f}, {euler(0, 270, 0), -90.0f}, {euler(30, 45, 0), 45.0f},
                        {euler(0, 135, 40), 135.0f}};
  for (const Case& c : cases) EXPECT_NEAR(deltaAngle(heading(c.q), c.h), 0.0f, 1e-3f) << "expected " << c.h;
  // -180 is outside the range; a half turn reads +180.
  const Quat halfTurn(0, 0, 1, 0);
  EXPECT_FLOAT_EQ(heading(halfTurn), 180.0f);
}

TEST(MathLookRotation, ForwardAndUpHint) {
  struct Case {
    Vec3 forward;
    Vec3 up;
  };
  const Case cases[] = {{kRight, kUp},        {kForward, kRight},          {{1, 0, 1}, {0, 1, 1}},
                        {{0.2f, -3, 1}, kUp}, {{-1, 0.5f, -2}, {1, 1, 0}}, {{0, 0, -4}, {0, -1, 0}}};
  for (const Case& c : cases) {
    const Quat q = lookRotation(c.forward, c.up);
    const Vec3 f = normalized(c.forward);
    // Best up: the hint with its forward part removed.
    const Vec3 expectedUp = normalized(c.up - glm::dot(c.up, f) * f);
    expectNear(q * kForward, f);
    expectNear(q * kUp, expectedUp);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
  }
  expectSameRotation(lookRotation(kRight), euler(0, 90, 0));
}

TEST(MathLookRotation, DegenerateInputs) {
  expectSameRotation(lookRotation(Vec3(0)), Quat(1, 0, 0, 0));
  // Forward along the hint: still forward, with an up at right angles to it.
  const Vec3 forwards[] = {kUp, -kUp, kRight, {0, 2, 0}};
  for (const Vec3& fwd : forwards) {
    const Quat q = lookRotation(fwd, fwd);
    expectNear(q * kForward, normalized(fwd));
    EXPECT_NEAR(glm::dot(q * kUp, normalized(fwd)), 0.0f, kEps);
    EXPECT_FALSE(std::isnan(q.w));
  }
  // Looking straight up matches pitching up from +z.
  expectSameRotation(lookRotation(kUp, kUp), euler(-90, 0, 0));
  // A horizontal forward with a parallel hint keeps world up.
  expectNear(lookRotation(kRight, kRight) * kUp, kUp);
}

TEST(MathSlerp, ClampsAndTakesShortWay) {
  const Quat a = euler(0, 0, 0);
  const Quat b = euler(0, 90, 0);
  expectSameRotation(slerp(a, b, 2.0f), b);
  expectSameRotation(slerp(a, b, -1.0f), a);
  EXPECT_NEAR(heading(slerp(a, b, 0.5f)), 45.0f, 1e-3f);
  // -b is the same rotation; the blend must not swing the long way round.
  EXPECT_NEAR(heading(slerp(a, -b, 0.5f)), 45.0f, 1e-3f);
  EXPECT_NEAR(heading(slerp(a, b, 0.25f)), 22.5f, 1e-3f);
}

TEST(MathDeltaAngle, ShortestSignedDifference) {
  struct Case {
    float from, to, delta;
  };
  const Case cases[] = {{350, 10, 20}, {10, 350, -20}, {0, 180, 180},     {180, 0, 180},  {0, -180, 180},
                        {0, 540, 180}, {720, 10, 10},  {0, 179, 179},     {0, 181, -179}, {-90, 90, 180},
                        {45, 45, 0},   {30, -330, 0},  {1000, -1000, 160}};
  for (const Case& c : cases) EXPECT_NEAR(deltaAngle(c.from, c.to), c.delta, 1e-3f) << c.from << " -> " << c.to;
}

TEST(MathSmoothDamp, NeverOvershootsAndSettles) {
  struct Case {
    float from, to, smoothTime, dt;
  };
  const Case cases[] = {{0, 100, 0.3f, 0.02f},  {100, 0, 0.3f, 0.02f}, {-50, 50, 0.05f, 0.1f},
                        {5, 5.001f, 1, 0.016f}, {0, 1, 0.01f, 0.5f},   {20, -3, 2, 0.033f}};
  for (const Case& c : cases) {
    float x = c.from;
    float v = 0;
    const float dir = c.to > c.from ? 1.0f : -1.0f;
    float previous = x;
    for (int frame = 0; frame < 2000; ++frame) {
      x = smoothDamp(x, c.to, v, c.smoothTime, c.dt);
      ASSERT_LE((x - c.to) * dir, 0.0f) << "overshoot at frame " << frame;
      ASSERT_GE((x - previous) * dir, 0.0f) << "moved back at frame " << frame;
      previous = x;
    }
    EXPECT_NEAR(x, c.to, 1e-3f);
    EXPECT_NEAR(v, 0.0f, 1e-2f);
  }
}

TEST(MathSmoothDamp, CrossingTheTargetStopsOnIt) {
  // Fast approach would pass the target in one step; it lands on it with no velocity.
  float v = 100;
  EXPECT_EQ(smoothDamp(0, 1, v, 0.3f, 0.1f), 1.0f);
  EXPECT_EQ(v, 0.0f);
  // Already there with no time passing: no division by zero in the velocity.
  v = 0;
  EXPECT_EQ(smoothDamp(3, 3, v, 0.3f, 0.0f), 3.0f);
  EXPECT_EQ(v, 0.0f);
}

TEST(MathSmoothDamp, MaxSpeedLimitsVelocity) {
  float x = 0;
  float v = 0;
  for (int frame = 0; frame < 100; ++frame) {
    x = smoothDamp(x, 1000, v, 0.3f, 0.02f, 5.0f);
    ASSERT_LE(v, 5.0f * 1.001f);
  }
  // Two seconds at up to 5 units/s, far from the target: near full speed, under 10 units covered.
  EXPECT_GT(v, 4.5f);
  EXPECT_GT(x, 8.0f);
  EXPECT_LT(x, 10.0f);
}

TEST(MathSmoothDampAngle, GoesTheShortWayRound) {
  struct Case {
    float from, to;
  };
  // Unwrapped, each run must head straight for from + deltaAngle and stop there.
  const Case cases[] = {{350, 10}, {10, 350}, {0, 179}, {90, -90}, {-170, 170}, {720, 5}};
  for (const Case& c : cases) {
    const float goal = c.from + deltaAngle(c.from, c.to);
    const float dir = goal > c.from ? 1.0f : -1.0f;
    float angle = c.from;
    float v = 0;
    float previous = angle;
    for (int frame = 0; frame < 500; ++frame) {
      angle = smoothDampAngle(angle, c.to, v, 0.2f, 0.02f);
      ASSERT_GE((angle - previous) * dir, 0.0f) << c.from << " -> " << c.to << " frame " << frame;
      ASSERT_LE((angle - goal) * dir, 1e-4f) << c.from << " -> " << c.to << " frame " << frame;
      previous = angle;
    }
    EXPECT_NEAR(deltaAngle(angle, c.to), 0.0f, 1e-3f);
  }
}

TEST(MathSmoothDampAngle, From350Towards10IncreasesThrough360) {
  float angle = 350;
  float v = 0;
  angle = smoothDampAngle(angle, 10, v, 0.2f, 0.02f);
  EXPECT_GT(angle, 350.0f);
  EXPECT_GT(v, 0.0f);

  // The kept velocity carries the next step further than a fresh start from the same place.
  float fresh = 0;
  const float withoutVelocity = smoothDampAngle(angle, 10, fresh, 0.2f, 0.02f);
  const float withVelocity = smoothDampAngle(angle, 10, v, 0.2f, 0.02f);
  EXPECT_GT(withVelocity, withoutVelocity);

  angle = withVelocity;
  bool crossed360 = false;
  for (int frame = 0; frame < 300; ++frame) {
    angle = smoothDampAngle(angle, 10, v, 0.2f, 0.02f);
    crossed360 = crossed360 || angle > 360.0f;
    ASSERT_LE(angle, 370.0f);
  }
  EXPECT_TRUE(crossed360);
  EXPECT_NEAR(angle, 370.0f, 1e-3f);
}

TEST(MathColor, ToAndFrom8Bit) {
  struct Case {
    float in;
    std::uint8_t out;
  };
  const Case cases[] = {{0, 0},      {1, 255},   {0.5f, 128}, {0.2f, 51}, {0.4f, 102},
                        {1.5f, 255}, {-0.2f, 0}, {0.001f, 0}, {0.003f, 1}};
  for (const Case& c : cases) {
    const Color32 c32 = toColor32({c.in, c.in, c.in, c.in});
    EXPECT_EQ(c32, (Color32{c.out, c.out, c.out, c.out})) << "channel " << c.in;
  }
  for (int i = 0; i < 256; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    const Color32 c32{b, static_cast<std::uint8_t>(255 - i), b, 7};
    ASSERT_EQ(toColor32(fromColor32(c32)), c32);
  }
  EXPECT_EQ(fromColor32({255, 0, 51, 255}), (Color{1, 0, 51.0f / 255.0f, 1}));
}

TEST(MathColor, HsvToRgb) {
  struct Case {
    float h, s, v;
    Color rgb;
  };
  const Case cases[] = {{0, 1, 1, Color::red()},
                        {1.0f / 3, 1, 1, Color::green()},
                        {2.0f / 3, 1, 1, Color::blue()},
                        {1, 1, 1, Color::red()},
                        {1.0f / 6, 1, 1, {1, 1, 0, 1}},
                        {0.5f, 1, 1, {0, 1, 1, 1}},
                        {5.0f / 6, 1, 0.5f, {0.5f, 0, 0.5f, 1}},
                        {0.3f, 0, 0.5f, Color::grey()},
                        {0.25f, 0.5f, 1, {0.75f, 1, 0.5f, 1}}};
  for (const Case& c : cases) {
    const Color out = hsvToRgb(c.h, c.s, c.v);
    EXPECT_NEAR(out.r, c.rgb.r, 1e-5f) << "h " << c.h;
    EXPECT_NEAR(out.g, c.rgb.g, 1e-5f) << "h " << c.h;
    EXPECT_NEAR(out.b, c.rgb.b, 1e-5f) << "h " << c.h;
    EXPECT_EQ(out.a, 1.0f);
  }
}

TEST(MathColor, BlendHalf8DropsTheFractionOfTheBlend) {
  struct Case {
    Color a, b;
    Color32 out;
  };
  const Case cases[] = {
      // The whole blend loses its fraction: 0 -> 255 and 255 -> 0 both give 127 (127.5 dropped).
      {{0, 1, 0, 1}, {1, 0, 1, 0}, {127, 127, 127, 127}},
      {{0.5f, 0.2f, 1, 1}, {0, 0.4f, 1, 0.5f}, {64, 76, 255, 191}},
      {Color::grey(), Color::grey(), {128, 128, 128, 255}},
      {{0.004f, 0.996f, 0, 1}, {0, 1, 0.004f, 1}, {0, 254, 0, 255}},
      {{0.6f, 0, 0, 1}, {0, 0, 0, 1}, {76, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    const Color out = blendHalf8(c.a, c.b);
    const Color expected = fromColor32(c.out);
    EXPECT_FLOAT_EQ(out.r, expected.r);
    EXPECT_FLOAT_EQ(out.g, expected.g);
    EXPECT_FLOAT_EQ(out.b, expected.b);
    EXPECT_FLOAT_EQ(out.a, expected.a);
  }
}

}  // namespace
}  // namespace ka::math
