// Times one frame of a busy level: 12 capsules walking (a run move and a gravity move each),
// 30 dynamic bodies and 2,000 static boxes, then one fixed step with its reports.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/physics/PhysicsWorld.h"

using namespace ka;
using namespace ka::physics;

// Builds one repeatable scene in a PhysicsWorld, runs 3,100 frames on it and prints median and
// 90th-percentile times. Each frame moves the capsules first and steps the world after, with a
// clock read in between, so the cost of the moves can be told from the whole. The handles gathered
// during setup let the loop drive the runners and kick the bodies.
int main() {
  PhysicsWorld world;
  ColliderDesc ground;
  ground.size = {200, 1, 200};
  // Centred half its thickness below zero, so the top face lies at y = 0.
  ground.position = {0, -0.5f, 0};
  world.createCollider(ground);

  // 2,000 static boxes in a grid: low steps, posts and walls of a course.
  std::uint32_t seed = 12345;
  // The fixed seed gives the same boxes on each run. Unsigned overflow wraps, and the shift keeps
  // 24 bits, which a float holds exactly, so results stay at least 0 and below 1.
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  for (int i = 0; i < 2000; ++i) {
    ColliderDesc d;
    float x = static_cast<float>(i % 50) * 3.0f - 75, z = static_cast<float>(i / 50) * 3.0f - 60;
    float h = 0.2f + rnd() * 2.0f;
    d.size = {0.5f + rnd(), h, 0.5f + rnd()};
    // Half the height rests the box on the ground. For i = 51, x is -72 and z is -57, so the
    // centre is at x -70.5, z -55.5.
    d.position = {x + 1.5f, h * 0.5f, z + 1.5f};
    d.userData = static_cast<std::uint64_t>(i + 10);
    world.createCollider(d);
  }

  std::vector<BodyHandle> bodies;
  for (int i = 0; i < 30; ++i) {
    BodyDesc b;
    b.mass = 1;
    // Rows of six, each row one unit higher: i = 7 starts at (-6, 4, -3).
    b.position = {static_cast<float>(i % 6) * 3.0f - 9, 3.0f + static_cast<float>(i / 6),
                  static_cast<float>(i / 6) * 3.0f - 6};
    BodyHandle h = world.createBody(b);
    ColliderDesc c;
    c.body = h;
    if (i % 2) {
      c.shape = ShapeType::Sphere;
      c.radius = 0.3f;
    } else {
      c.size = {0.6f, 0.6f, 0.6f};
    }
    world.createCollider(c);
    bodies.push_back(h);
  }

  std::vector<CharacterHandle> runners;
  std::vector<float> headings;
  for (int i = 0; i < 12; ++i) {
    CharacterDesc d;
    d.center = {0, 1, 0};
    d.position = {static_cast<float>(i) * 4.0f - 24, 0, -1.5f};
    runners.push_back(world.createCharacter(d));
    headings.push_back(static_cast<float>(i) * 0.5f);
  }

  const float dt = kFixedStep;
  int touched = 0;
  auto onHit = [&](const CharacterHit&) { ++touched; };
  std::vector<double> samples, moveSamples;
  const int warmup = 100, measured = 3000;
  for (int frame = 0; frame < warmup + measured; ++frame) {
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < runners.size(); ++i) {
      // At 0.01 rad a frame a heading comes full circle in about 628 frames.
      headings[i] += 0.01f;
      Vec3 run{std::sin(headings[i]) * 7 * dt, 0, std::cos(headings[i]) * 7 * dt};
      world.move(runners[i], run, onHit);
      world.move(runners[i], {0, -8 * dt, 0}, onHit);
    }
    auto tm = std::chrono::steady_clock::now();
    world.step(dt);
    // Read before the kick below, which keeps addForce out of the timing.
    auto t1 = std::chrono::steady_clock::now();
    if (frame >= warmup) {
      samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      moveSamples.push_back(std::chrono::duration<double, std::micro>(tm - t0).count());
    }
    // Keep bodies busy: kick one every few frames.
    if (frame % 10 == 0)
      world.addForce(bodies[static_cast<std::size_t>(frame / 10) % bodies.size()], {0, 4, 1},
                     ForceMode::VelocityChange);
  }
  std::sort(samples.begin(), samples.end());
  // Sorted apart from the totals, so the two medians may come from different frames.
  std::sort(moveSamples.begin(), moveSamples.end());
  std::printf(
      "physics_step: median %.1f us per fixed step (p90 %.1f us), 2000 static boxes, 30 bodies, "
      "12 capsules x 2 moves, %d steps, %d hits reported\n",
      samples[samples.size() / 2], samples[samples.size() * 9 / 10], measured, touched);
  std::printf("physics_step: of which capsule moves median %.1f us\n", moveSamples[moveSamples.size() / 2]);
  return 0;
}
