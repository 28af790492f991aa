// The golden match: one player and eleven bots on the shipped level 4, scripted, on the virtual clock
// and the in-memory network, so every run of a build gives the same frames. The hash of every object's
// transform at fixed frames is written down below: any change to the simulation (code, a template, a
// level's design data) changes it and fails this test, and is then re-blessed on purpose.
//
// To bless: run `ka_tests_golden`; on a mismatch it prints the whole table of new hashes. Check that the
// change was meant, paste the printed table over kGolden, and say in the commit why the match changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Types.h"
#include "match/RaceHud.h"
#include "platform/core/GameObject.h"
#include "platform/input/Input.h"
#include "support/GameFixture.h"

namespace ka::test {
namespace {

struct Checkpoint {
  int frame;
  std::uint64_t hash;
};

// Frames at 60 per second from the level load: countdown, the start, the run.
const Checkpoint kGolden[] = {
    {60, 0x275e121a8d64e057},   {300, 0x6c9b0f1f961f295a},  {600, 0xf6c01bf4288a1f50},
    {1200, 0x11e2b06d630a4c75}, {1800, 0x9c0b5997f9b70004}, {2700, 0x8799eb66a9c3f149},
};

/// FNV-1a over the exact bits, so the smallest change shows.
class Hasher {
public:
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) m_h = (m_h ^ p[i]) * 0x100000001b3ull;
  }
  void number(float f) { bytes(&f, sizeof f); }
  std::uint64_t value() const { return m_h; }

private:
  std::uint64_t m_h = 0xcbf29ce484222325ull;
};

/// Every live object in creation order: its name, activity, world position and rotation.
std::uint64_t transformsHash(Engine& e) {
  Hasher h;
  for (const auto& o : e.objects()) {
    if (!o->isAlive()) continue;
    h.bytes(o->name().data(), o->name().size());
    const bool active = o->activeInHierarchy();
    h.bytes(&active, sizeof active);
    const Vec3 p = o->position();
    const Quat r = o->rotation();
    for (float f : {p.x, p.y, p.z, r.w, r.x, r.y, r.z}) h.number(f);
  }
  return h.value();
}

GameObject& avatarOf(Engine& e) {
  const auto players = e.findAllWithTag("Player");
  EXPECT_EQ(players.size(), 1u);
  return *players.at(0);
}

class GoldenMatch : public GameFixture {};

TEST_F(GoldenMatch, ScriptedLevelFourRunHashesToTheBlessedValues) {
  app::registerAllTypes();
  TestWorld& w = makeWorld({kGameSystems, KA_ASSETS_DIR, {}, 4242});
  w.meet(1, "golden");
  Peer& host = w.peer(0);
  w.loadLevelWithBots(host, 4);

  // The player holds the stick forward, bearing right now and then, and jumps every two seconds.
  std::vector<Checkpoint> seen;
  Vec3 avatarAtStart{};
  const int last = kGolden[std::size(kGolden) - 1].frame;
  for (int frame = 1; frame <= last; ++frame) {
    auto& keys = host.keys();
    keys.setStick({(frame / 240) % 2 ? 0.4f : 0.0f, 1});
    if (frame % 120 == 0) keys.holdKey(input::kKeyJump);
    if (frame % 120 == 20) keys.releaseKey(input::kKeyJump);
    w.frame();
    if (frame == kGolden[0].frame) avatarAtStart = in(host, [&] { return avatarOf(*host.engine).position(); });
    for (const Checkpoint& c : kGolden)
      if (c.frame == frame) seen.push_back({frame, in(host, [&] { return transformsHash(*host.engine); })});
  }
  // The run really happened: the level is on, eleven bots ran off and the player's avatar moved.
  host->makeCurrent();
  ASSERT_EQ(host->activeSceneIndex(), 4);
  const auto bots = host->findAllWithTag("Bot");
  EXPECT_EQ(bots.size(), 11u);
  float farthest = 0;
  for (const auto& b : bots) farthest = std::max(farthest, b->position().z);
  EXPECT_GT(farthest, 20.0f);
  EXPECT_GT(math::distance(avatarOf(*host.engine).position(), avatarAtStart), 2.0f);

  // The race HUD follows the run. Level 4 runs straight up z from the start line (z 1) to the finish
  // (z 430), so z alone ranks the contestants, give or take a side step.
  auto* hud = host->findObjectOfType<match::RaceHud>();
  ASSERT_NE(hud, nullptr);
  const float z = avatarOf(*host.engine).position().z;
  int surelyAhead = 0, maybeAhead = 0;
  for (const auto& b : bots) {
    surelyAhead += b->position().z > z + 3;
    maybeAhead += b->position().z > z - 3;
  }
  EXPECT_EQ(hud->contestants(), 12);
  EXPECT_GE(hud->place(), 1 + surelyAhead);
  EXPECT_LE(hud->place(), 1 + maybeAhead);
  EXPECT_NEAR(hud->progress(), (z - 1) / 429, 0.03f);
  EXPECT_EQ(hud->PlaceText->text, match::ordinal(hud->place()) + " / 12");
  EXPECT_EQ(hud->QualifiedText->text, "0 / 1");
  EXPECT_EQ(hud->TimerText->text, "90") << "the round timer waits for a first finisher";

  bool same = true;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].hash, kGolden[i].hash) << "transforms differ at frame " << seen[i].frame;
    same = same && seen[i].hash == kGolden[i].hash;
  }
  if (!same) {
    std::printf("The match changed. If that was meant, bless it: replace kGolden with\n");
    for (const Checkpoint& c : seen) std::printf("    {%d, 0x%016" PRIx64 "},\n", c.frame, c.hash);
  }
}

// Level 7 (cans, balls, doors, lollipops) run twice with the same seed and the same script, the second
// time after the menus took one frame longer (as they do when they wait on the network for real time):
// the level must play out the same from its load on.
TEST_F(GoldenMatch, LevelSevenPlaysTheSameHoweverLongTheMenusTook) {
  app::registerAllTypes();
  auto run = [&](int extraMenuFrames) {
    TestWorld& w = makeWorld({kGameSystems, KA_ASSETS_DIR, {}, 77});
    w.meet(1, "same");
    Peer& host = w.peer(0);
    for (int i = 0; i < extraMenuFrames; ++i) w.frame();
    w.loadLevelWithBots(host, 7);
    std::vector<std::uint64_t> hashes;
    for (int frame = 1; frame <= 1500; ++frame) {
      auto& keys = host.keys();
      keys.setStick({(frame / 200) % 2 ? -0.5f : 0.3f, 1});
      if (frame % 90 == 0) keys.holdKey(input::kKeyJump);
      if (frame % 90 == 15) keys.releaseKey(input::kKeyJump);
      w.frame();
      if (frame % 300 == 0) hashes.push_back(in(host, [&] { return transformsHash(*host.engine); }));
    }
    host->makeCurrent();
    EXPECT_EQ(host->activeSceneIndex(), 7);
    return hashes;
  };
  const std::vector<std::uint64_t> first = run(0);
  EXPECT_EQ(run(1), first);
}

}  // namespace
}  // namespace ka::test
