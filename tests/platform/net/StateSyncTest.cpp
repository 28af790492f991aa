// State entries with change flags and bundle entries as differences from an acknowledged base: the codec's
// quantisation and bounds, the sender's choice of parts, the receiver's bases and acknowledgements, and,
// end to end through the real server, that receivers end up with whole state despite loss, late joining
// and ownership changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/net/NetTestWorld.h"

namespace ka::net::test {
namespace {

using proto::kStateAllParts;
using proto::kStateAnim;
using proto::kStateRotation;
using proto::kStateVelocity;
using proto::StateChangeTracker;

std::vector<std::uint8_t> body(const StateSnapshot& s) {
  std::vector<std::uint8_t> out;
  wire::Writer w(out);
  proto::writeStateBody(w, s);
  return out;
}

bool readBody(const std::vector<std::uint8_t>& bytes, StateSnapshot& s) {
  wire::Reader r(bytes);
  proto::readStateBody(r, s);
  return r.atEnd();
}

StateSnapshot sample() {
  StateSnapshot s;
  s.viewId = 1001;
  s.position = {12.5f, -3.25f, 100.75f};
  s.rotation = glm::angleAxis(0.9f, glm::normalize(Vec3(0.3f, 1, -0.2f)));
  s.velocity = {3.5f, -9.8f, 0.25f};
  s.anim = {{0, 4.5f}, {3, 1}};
  return s;
}

TEST(StateEncoding, QuantisationStaysWithinItsBoundsAndClampsOutOfRange) {
  struct Case {
    const char* name;
    Vec3 position;
    Vec3 velocity;
    float anim;
    Vec3 wantPosition;  ///< what comes back (clamped symmetrically when out of range)
    Vec3 wantVelocity;
    float wantAnim;
  };
  const Case cases[] = {
      {"zero", Vec3(0), Vec3(0), 0, Vec3(0), Vec3(0), 0},
      {"fractions",
       {0.3f, -7.77f, 1234.567f},
       {0.01f, -3.333f, 99.99f},
       0.3f,
       {0.3f, -7.77f, 1234.567f},
       {0.01f, -3.333f, 99.99f},
       0.3f},
      {"near the limits", {32000, -32000, 0}, {250, -250, 0}, 127, {32000, -32000, 0}, {250, -250, 0}, 127},
      {"beyond the limits",
       {40000, -40000, 0},
       {1000, -1000, 0},
       500,
       {32768 - 1.0f / 256, -(32768 - 1.0f / 256), 0},
       {32767.0f / 128, -32767.0f / 128, 0},
       32767.0f / 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateSnapshot s;
    s.position = c.position;
    s.velocity = c.velocity;
    s.anim = {{7, c.anim}};
    StateSnapshot got;
    ASSERT_TRUE(readBody(body(s), got));
    EXPECT_EQ(got.parts, kStateAllParts);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got.position[i], c.wantPosition[i], 0.5 / 256 + 1e-3);
      EXPECT_NEAR(got.velocity[i], c.wantVelocity[i], 0.5 / 128 + 1e-4);
    }
    ASSERT_EQ(got.anim.size(), 1u);
    EXPECT_EQ(got.anim[0].slot, 7);
    EXPECT_NEAR(got.anim[0].value, c.wantAnim, 0.5 / 256 + 1e-5);
  }
  // Smallest-three at 10 bits: under half a degree off for any rotation, sign of q irrelevant.
  for (int i = 0; i < 200; ++i) {
    float a = static_cast<float>(i) * 0.37f;
    Vec3 axis = glm::normalize(Vec3(std::sin(a * 1.3f), std::cos(a * 0.7f), std::sin(a * 2.1f) + 0.01f));
    Quat q = glm::angleAxis(a, axis);
    if (i % 2) q = -q;
    StateSnapshot s;
    s.rotation = q;
    StateSnapshot got;
    ASSERT_TRUE(readBody(body(s), got));
    float dot = std::min(1.0f, std::abs(glm::dot(got.rotation, q)));
    EXPECT_LT(2 * std::acos(dot), glm::radians(0.5f)) << "rotation " << i;
  }
}

TEST(StateEncoding, EntriesCarryOnlyTheirPartsAndMergeOntoTheLastState) {
  StateSnapshot full = sample();
  struct Case {
    std::uint8_t parts;
    std::size_t bytes;  ///< flags 1 + position 9, rotation 4, velocity 6, animation 1 + 3 per parameter
  };
  const Case cases[] = {{0, 10}, {kStateRotation, 14}, {kStateVelocity, 16}, {kStateAnim, 17}, {kStateAllParts, 27}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.parts));
    StateSnapshot s = full;
    s.parts = c.parts;
    auto bytes = body(s);
    EXPECT_EQ(bytes.size(), c.bytes);
    StateSnapshot entry;
    ASSERT_TRUE(readBody(bytes, entry));
    EXPECT_EQ(entry.parts, c.parts);

    StateSnapshot last;  // what the receiver had: other rotation, velocity and animation
    last.rotation = glm::angleAxis(2.0f, Vec3(1, 0, 0));
    last.velocity = {9, 9, 9};
    last.anim = {{1, 2}};
    StateSnapshot before = last;
    proto::mergeState(last, entry);
    EXPECT_EQ(last.parts, kStateAllParts);
    EXPECT_NEAR(glm::distance(last.position, full.position), 0, 1e-3);
    bool rot = c.parts & kStateRotation, vel = c.parts & kStateVelocity, anim = c.parts & kStateAnim;
    EXPECT_NEAR(std::abs(glm::dot(last.rotation, rot ? full.rotation : before.rotation)), 1, 1e-4);
    EXPECT_NEAR(glm::distance(last.velocity, vel ? full.velocity : before.velocity), 0, 1e-2);
    EXPECT_EQ(last.anim, anim ? full.anim : before.anim);
  }
  // A zero velocity and an empty animation list are sent as values: "stopped" is a change too.
  StateSnapshot stopped = full;
  stopped.velocity = Vec3(0);
  stopped.anim.clear();
  StateSnapshot entry;
  ASSERT_TRUE(readBody(body(stopped), entry));
  StateSnapshot last = full;
  proto::mergeState(last, entry);
  EXPECT_EQ(last.velocity, Vec3(0));
  EXPECT_TRUE(last.anim.empty());
}

TEST(StateEncoding, MalformedOrTruncatedEntriesAreRefused) {
  auto whole = body(sample());
  // Every strict prefix of a whole entry is refused, and so is any trailing byte.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    StateSnapshot s;
    EXPECT_FALSE(readBody(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)), s)) << n;
  }
  auto longer = whole;
  longer.push_back(0);
  StateSnapshot s;
  EXPECT_FALSE(readBody(longer, s));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> position(9, 0);
  auto with = [&](std::uint8_t flags, std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> b{flags};
    b.insert(b.end(), position.begin(), position.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Case cases[] = {
      {"unknown part flag", with(8, {})},
      {"17 animation parameters", with(kStateAnim,
                                       [] {
                                         std::vector<std::uint8_t> t(1 + 17 * 3, 0);
                                         t[0] = 17;
                                         return t;
                                       }())},
      {"animation count past the end", with(kStateAnim, {16, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    StateSnapshot got;
    EXPECT_FALSE(readBody(c.bytes, got)) << c.name;
  }
  // Bundles: a count the remaining bytes cannot hold is refused before anything is allocated.
  std::vector<std::uint8_t> bundle{
      static_cast<std::uint8_t>(proto::MsgType::StateBundle), 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  bundle.resize(bundle.size() + 12 * 3, 0);
  proto::StateBundle b;
  EXPECT_FALSE(proto::decode(bundle, b));
  EXPECT_TRUE(b.entries.empty());
}

TEST(StateEncoding, BundleAgeIsOneByteInTwoMillisecondUnits) {
  struct Case {
    double ageMs;
    std::uint8_t byte;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {0.9, 0}, {1.1, 1}, {37, 18}, {100, 50}, {510, 255}, {60000, 255}};
  for (const auto& c : cases) EXPECT_EQ(proto::stateAgeByte(c.ageMs), c.byte) << c.ageMs;

  proto::StateBundle out;
  out.serverTimeMs = 90000;
  std::uint8_t age = proto::stateAgeByte(42);
  out.entries = {
      proto::makeBundleEntry(1001, age, proto::entryTimeMs(90000, age), proto::quantiseState(sample()), nullptr, 0)};
  proto::StateReceiver receiver;
  std::vector<StateSnapshot> in;
  ASSERT_TRUE(receiver.receive(proto::encode(out), in));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_NEAR(in[0].timestamp, 89.958, 0.0011);
  EXPECT_EQ(in[0].viewId, 1001u);
}

TEST(StateEncoding, AViewsEntriesInOneBundleApplyInOrderEachOnTheOneBefore) {
  // A whole entry, then one of the position alone: the second keeps what the first brought, not what
  // the receiver held before the bundle.
  proto::QuantState first = proto::quantiseState(sample());
  StateSnapshot moved = sample();
  moved.position.x += 1;
  proto::QuantState second = proto::quantiseState(moved);
  proto::StateBundle out;
  out.serverTimeMs = 90000;
  out.entries = {proto::makeBundleEntry(1001, 20, proto::entryTimeMs(90000, 20), first, nullptr, 0),
                 proto::makeBundleEntry(1001, 0, 90000, second, nullptr, 0)};
  out.entries[1].flags &= static_cast<std::uint8_t>(~kStateAllParts);
  proto::StateReceiver receiver;
  std::vector<StateSnapshot> in;
  ASSERT_TRUE(receiver.receive(proto::encode(out), in));
  ASSERT_EQ(in.size(), 2u);
  EXPECT_LT(in[0].timestamp, in[1].timestamp);
  EXPECT_TRUE(proto::quantiseState(in[0]) == first);
  EXPECT_TRUE(proto::quantiseState(in[1]) == second);
}

TEST(StateEncoding, TrackerResendsEachChangeAFewTimesAndRefreshesPeriodically) {
  StateChangeTracker t;
  StateSnapshot s = sample();
  std::vector<std::uint8_t> got;
  const int entries = 3 * static_cast<int>(StateChangeTracker::kRefreshInterval);
  for (int i = 0; i < entries; ++i) {
    s.position.x = static_cast<float>(i);  // the position changes every time, as a moving avatar's does
    if (i == 14) s.rotation = glm::angleAxis(1.0f, Vec3(0, 1, 0));
    if (i == 15) s.velocity = {0, 0, 0};
    if (i == 15) s.anim[0].value = 5;
    if (i == 22) s.velocity.x = 1e-4f;  // below the wire's resolution: not a change
    got.push_back(t.next(s));
  }
  for (int i = 0; i < entries; ++i) {
    SCOPED_TRACE(i);
    bool refresh = i % StateChangeTracker::kRefreshInterval == 0;
    auto within = [&](int changedAt) { return i >= changedAt && i < changedAt + StateChangeTracker::kChangeSends; };
    bool first = within(0);
    EXPECT_EQ((got[i] & kStateRotation) != 0, refresh || first || within(14));
    EXPECT_EQ((got[i] & kStateVelocity) != 0, refresh || first || within(15));
    EXPECT_EQ((got[i] & kStateAnim) != 0, refresh || first || within(15));
  }
  // After a reset (the controller changed) the next entries are whole again.
  t.reset();
  for (int i = 0; i < StateChangeTracker::kChangeSends; ++i) EXPECT_EQ(t.next(s), kStateAllParts);
  EXPECT_EQ(t.next(s), 0);
}

// Bundle entries as differences from a base the receiver acknowledged.

proto::QuantState quant(const Vec3& position, float heading, const Vec3& velocity, std::vector<proto::AnimParam> anim) {
  StateSnapshot s;
  s.position = position;
  s.rotation = glm::angleAxis(heading, Vec3(0, 1, 0));
  s.velocity = velocity;
  s.anim = std::move(anim);
  return proto::quantiseState(s);
}

std::vector<std::uint8_t> entryBytes(const proto::BundleEntry& e) {
  std::vector<std::uint8_t> out;
  wire::Writer w(out);
  proto::BundleEntryCodec{}.write(w, e);
  return out;
}

bool readEntry(const std::vector<std::uint8_t>& bytes, proto::BundleEntry& e) {
  wire::Reader r(bytes);
  proto::BundleEntryCodec{}.read(r, e);
  return r.atEnd();
}

TEST(StateEncoding, DifferenceEntriesRoundTripExactly) {
  const proto::QuantState walking = quant({10, 1, -4}, 0.3f, {4, 0, 1}, {{0, 4}, {1, 1}});
  proto::QuantState turnedOver = walking;
  turnedOver.rotation = proto::quantiseState([] {
                          StateSnapshot s;
                          s.rotation = glm::angleAxis(2.8f, Vec3(0, 1, 0));  // another largest component
                          return s;
                        }())
                            .rotation;
  proto::QuantState extremes = walking;
  extremes.position[0] = wire::kPositionMax;
  extremes.position[2] = wire::kPositionMin;
  extremes.velocity[0] = -32768;
  extremes.velocity[1] = 32767;
  extremes.animValue[0] = -32768;
  struct Case {
    const char* name;
    proto::QuantState current;
    std::uint32_t dtMs;    ///< from the base's time to the entry's
    std::size_t maxBytes;  ///< whole entry: view id 2, age 1, flags 1, then the body
  };
  const Case cases[] = {
      {"unchanged, at rest in time", walking, 0, 7},
      // Where the base's velocity carries it: the position costs a byte per axis.
      {"moved along its velocity", quant({10.2f, 1, -3.95f}, 0.3f, {4, 0, 1}, {{0, 4}, {1, 1}}), 50, 7},
      {"turned a little, sped up", quant({10.3f, 1, -3.9f}, 0.45f, {5, 0, 1.5f}, {{0, 5}, {1, 1}}), 60, 20},
      {"turned over", turnedOver, 50, 15},
      {"an animation parameter more", quant({10, 1, -4}, 0.3f, {4, 0, 1}, {{0, 4}, {1, 1}, {5, -2}}), 50, 18},
      {"from one end of the world to the other", extremes, 50, 40},
      {"a base far back in time (the prediction stops at 1 s)", quant({30, 1, 1}, 0.3f, {4, 0, 1}, {}), 5000, 40},
  };
  const proto::StateBase base{walking, 100000};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t t = base.timeMs + c.dtMs;
    auto bytes = entryBytes(proto::makeBundleEntry(1001, 3, t, c.current, &base, 4));
    EXPECT_LE(bytes.size(), c.maxBytes);
    proto::BundleEntry e;
    ASSERT_TRUE(readEntry(bytes, e));
    EXPECT_EQ(e.baseDistance(), 4);
    proto::QuantState got;
    ASSERT_TRUE(proto::resolveBundleEntry(e, t, &base, proto::emptyQuantState(), got));
    EXPECT_TRUE(got == c.current);
  }
  // Without a base the entry is plain and whole, whatever the receiver had.
  auto bytes = entryBytes(proto::makeBundleEntry(1001, 3, 0, extremes, nullptr, 0));
  proto::BundleEntry e;
  ASSERT_TRUE(readEntry(bytes, e));
  EXPECT_EQ(e.baseDistance(), 0);
  EXPECT_EQ(e.parts(), kStateAllParts);
  proto::QuantState got;
  ASSERT_TRUE(proto::resolveBundleEntry(e, 0, nullptr, walking, got));
  EXPECT_TRUE(got == extremes);
}

TEST(StateEncoding, DifferenceEntriesThatDoNotFitTheirKindOrLeaveTheRangesAreRefused) {
  // Flags 0x81: a rotation given as a value, in a plain entry, which has nothing to differ from.
  std::vector<std::uint8_t> plainWithValueFlag{0xE9, 0x07, 0, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A plain entry whose animation list claims to be differences.
  std::vector<std::uint8_t> plainAnimDelta{0xE9, 0x07, 0, kStateAnim, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0};
  // A difference entry with 17 animation parameters.
  std::vector<std::uint8_t> manyAnim{0xE9, 0x07, 0, 0x08 | kStateAnim, 0, 0, 0, 0x80 | 17};
  manyAnim.resize(manyAnim.size() + 17, 0);
  for (const auto* bytes : {&plainWithValueFlag, &plainAnimDelta, &manyAnim}) {
    proto::BundleEntry e;
    EXPECT_FALSE(readEntry(*bytes, e)) << bytes - &plainWithValueFlag;
  }

  const proto::StateBase base{quant({0, 0, 0}, 0, {0, 0, 0}, {{0, 1}}), 0};
  auto difference = [&] {
    proto::BundleEntry e;
    e.flags = 1 << proto::kStateBaseShift;
    return e;
  };
  struct Case {
    const char* name;
    proto::BundleEntry entry;
  };
  std::vector<Case> cases;
  cases.push_back({"position past the 24-bit range", difference()});
  cases.back().entry.position[1] = wire::kPositionMax + 1;
  cases.push_back({"rotation component past 10 bits", difference()});
  cases.back().entry.flags |= kStateRotation;
  cases.back().entry.rotationDelta[0] = 1024;
  cases.push_back({"velocity past 16 bits", difference()});
  cases.back().entry.flags |= kStateVelocity;
  cases.back().entry.velocity[2] = 40000;
  cases.push_back({"animation differences for parameters the base lacks", difference()});
  cases.back().entry.flags |= kStateAnim;
  cases.back().entry.animDelta = true;
  cases.back().entry.animCount = 2;
  for (const auto& c : cases) {
    proto::QuantState got;
    EXPECT_FALSE(proto::resolveBundleEntry(c.entry, 0, &base, base.state, got)) << c.name;
  }
  // No base at all.
  proto::QuantState got;
  EXPECT_FALSE(proto::resolveBundleEntry(difference(), 0, nullptr, base.state, got));
}

/// A StateBundle packet with one entry per (view, state, base distance); a base of 0 makes a plain entry.
struct BundleMaker {
  std::uint32_t serverTimeMs = 0;
  std::uint16_t tick = 0;
  std::uint16_t seq = 0;
  proto::StateBundle b;
  BundleMaker(std::uint32_t time, std::uint16_t t, std::uint16_t s) : serverTimeMs(time), tick(t), seq(s) {
    b.serverTimeMs = time;
    b.tick = t;
    b.seq = s;
  }
  BundleMaker& add(std::uint32_t view, const proto::QuantState& q, const proto::StateBase* base = nullptr,
                   std::uint8_t distance = 0) {
    b.entries.push_back(proto::makeBundleEntry(view, 0, serverTimeMs, q, base, distance));
    return *this;
  }
  std::vector<std::uint8_t> packet() const { return proto::encode(b); }
};

TEST(StateReceiver, DecodesOnlyFromBasesItHoldsAndAcknowledgesWhatItDecoded) {
  auto at = [](float x) { return quant({x, 0, 0}, 0.1f * x, {2, 0, 0}, {{0, x}}); };
  proto::StateReceiver rx;
  std::vector<StateSnapshot> out;
  auto received = [&](const BundleMaker& m) {
    out.clear();
    return rx.receive(m.packet(), out);
  };
  auto state = [&](std::uint32_t view) {
    auto it = std::find_if(out.begin(), out.end(), [&](const StateSnapshot& s) { return s.viewId == view; });
    return it == out.end() ? std::optional<proto::QuantState>() : proto::quantiseState(*it);
  };
  // Ticks 5 and 6 arrive; the second is a difference from the first.
  const proto::StateBase at5{at(1), 1000}, at6{at(2), 1050};
  ASSERT_TRUE(received(BundleMaker(1000, 5, 0).add(1001, at5.state)));
  EXPECT_TRUE(state(1001) == at5.state);
  EXPECT_EQ(rx.ack().seq, 0);
  EXPECT_EQ(rx.ack().bits, 1u);
  ASSERT_TRUE(received(BundleMaker(1050, 6, 1).add(1001, at6.state, &at5, 1)));
  EXPECT_TRUE(state(1001) == at6.state);
  EXPECT_EQ(rx.ack().bits, 3u);

  // Tick 7 (sequence 2) is lost. A difference from it cannot be decoded: it is skipped and the datagram
  // goes unacknowledged, while the plain entry beside it is taken.
  const proto::StateBase at7{at(3), 1100};
  ASSERT_TRUE(received(BundleMaker(1150, 8, 3).add(1001, at(4), &at7, 1).add(2001, at(9))));
  EXPECT_FALSE(state(1001));
  EXPECT_TRUE(state(2001) == at(9));
  EXPECT_EQ(rx.ack().seq, 1);
  EXPECT_EQ(rx.ack().bits, 3u);

  // The server moves on to the older base it knows we hold.
  ASSERT_TRUE(received(BundleMaker(1200, 9, 4).add(1001, at(5), &at6, 3)));
  EXPECT_TRUE(state(1001) == at(5));
  EXPECT_EQ(rx.ack().seq, 4);
  EXPECT_EQ(rx.ack().bits, 0b11001u);  // 4, 1 and 0

  // A receiver that never had the view (a late joiner, or one that left and came back) takes nothing
  // from a difference and acknowledges nothing.
  proto::StateReceiver fresh;
  out.clear();
  ASSERT_TRUE(fresh.receive(BundleMaker(1200, 9, 4).add(1001, at(5), &at6, 3).packet(), out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(fresh.ack().bits, 0u);
  rx.clear();
  EXPECT_FALSE(received(BundleMaker(1250, 10, 5).add(1001, at(6), &at6, 4)) && !out.empty());
  EXPECT_EQ(rx.ack().bits, 0u);

  // A malformed packet is refused whole.
  auto bad = BundleMaker(1300, 11, 6).add(1001, at(7)).packet();
  bad.pop_back();
  out.clear();
  EXPECT_FALSE(rx.receive(bad, out));
  EXPECT_TRUE(out.empty());
}

TEST(StateReceiver, AcknowledgementsFollowTheSequenceAcrossItsWrap) {
  proto::StateReceiver rx;
  std::vector<StateSnapshot> out;
  auto take = [&](std::uint16_t seq) {
    ASSERT_TRUE(rx.receive(BundleMaker(0, seq, seq).add(1001, proto::emptyQuantState()).packet(), out));
  };
  take(65534);
  take(65535);
  take(1);  // 0 lost
  EXPECT_EQ(rx.ack().seq, 1);
  EXPECT_EQ(rx.ack().bits, 0b1101u);
  take(0);  // late, still within reach
  EXPECT_EQ(rx.ack().bits, 0b1111u);
  take(40);  // more than 32 ahead: only itself
  EXPECT_EQ(rx.ack().seq, 40);
  EXPECT_EQ(rx.ack().bits, 1u);
}

// End to end: an owner that moves and turns rarely; receivers must show its rotation, velocity and
// animation, though most entries leave them out.
struct Mover {
  std::uint32_t view = 0;
  StateSnapshot at(int i, bool turned) const {
    StateSnapshot s;
    s.viewId = view;
    s.position = {static_cast<float>(i) * 0.2f, 0, 0};
    s.rotation = turned ? glm::angleAxis(1.5f, Vec3(0, 1, 0)) : Quat(1, 0, 0, 0);
    s.velocity = turned ? Vec3(0, 0, 4) : Vec3(4, 0, 0);
    s.anim = {{0, turned ? 2.0f : 4.0f}};
    return s;
  }
};

void expectTurned(const StateSnapshot& s) {
  EXPECT_NEAR(std::abs(glm::dot(s.rotation, glm::angleAxis(1.5f, Vec3(0, 1, 0)))), 1, 1e-4);
  EXPECT_NEAR(glm::distance(s.velocity, Vec3(0, 0, 4)), 0, 1e-2);
  ASSERT_EQ(s.anim.size(), 1u);
  EXPECT_FLOAT_EQ(s.anim[0].value, 2.0f);
}

TEST(StateSync, ChangesSurviveHeavyLossThanksToResendsAndRefresh) {
  LinkConditions cond;
  cond.loss = 0.5;  // every state datagram, up and down, is a coin toss
  NetTestWorld w({}, cond, 7);
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  Mover m{a->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0]};
  w.settle();
  // The turn happens once, early; afterwards only the position changes.
  for (int i = 0; i < 200; ++i) {
    a->submitState(m.at(i, i >= 20));
    w.step(0.05);
  }
  w.settle(20);
  ASSERT_FALSE(b.rec.states.empty());
  expectTurned(b.rec.states.back());
  EXPECT_NEAR(b.rec.states.back().position.x, 199 * 0.2f, 2.0);
}

TEST(StateSync, ReceiversHoldTheOwnersExactStatesDespiteLossReorderingAndJoiningLate) {
  LinkConditions cond;
  cond.loss = 0.3;     // state datagrams and acknowledgements alike
  cond.jitter = 0.03;  // and they overtake each other
  NetTestWorld w({}, cond, 11);
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  std::uint32_t view = a->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  w.settle();
  // Every part changes on every update, so each state the server relays is one the owner sent.
  auto at = [&](int i) {
    StateSnapshot s;
    s.viewId = view;
    float t = static_cast<float>(i) * 0.05f;
    s.rotation = glm::angleAxis(t * 2, Vec3(0, 1, 0));
    s.velocity = Vec3(std::cos(t * 2), 0, std::sin(t * 2)) * (4 + std::sin(t * 3));
    s.position = Vec3(t * 3, 1, std::sin(t) * 5);
    s.anim = {{0, 4 + std::sin(t * 3)}, {1, 1}};
    return s;
  };
  std::vector<proto::QuantState> sent;
  TestPeer* c = nullptr;
  for (int i = 0; i < 160; ++i) {
    int k = std::min(i, 120);  // the last state stays, so that it gets through
    sent.push_back(proto::quantiseState(at(k)));
    a->submitState(at(k));
    w.step(0.05);
    if (i == 60) c = &w.inRoom("c", "r", false);
  }
  w.settle(20);
  for (TestPeer* p : {&b, c}) {
    ASSERT_FALSE(p->rec.states.empty());
    for (const auto& s : p->rec.states) {
      auto q = proto::quantiseState(s);
      ASSERT_TRUE(std::find(sent.begin(), sent.end(), q) != sent.end()) << "a state nobody sent";
    }
    EXPECT_TRUE(proto::quantiseState(p->rec.states.back()) == sent.back());
  }
  // Most bundles are differences: far smaller than the plain entry of every part (30 bytes and the header).
  auto sizes = w.net().stateDatagramSizes();
  std::sort(sizes.begin(), sizes.end());
  EXPECT_LT(sizes[sizes.size() / 2], proto::kBundleHeaderBytes + 30 - 8);
}

TEST(StateSync, UpdatesArrivingWithinOneTickGoOutTogetherInOrderAndAFasterOwnerIsHeldToTheTickRate) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  std::uint32_t view = a->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  w.settle();
  float x = 0;
  // `n` updates arrive before the next tick; what b gets of them, and in how many datagrams.
  auto arriveTogether = [&](int n) {
    for (int i = 0; i < n; ++i) {
      StateSnapshot s;
      s.viewId = view;
      s.position = {++x, 0, 0};
      a->sendRaw(proto::kChannelState, proto::encode(proto::StateUpdate{0, {}, {s}}));
    }
    b.rec.states.clear();
    std::size_t datagrams = w.net().stateDatagramSizes().size();
    w.settle(20);
    std::vector<float> got;
    for (const auto& s : b.rec.states) got.push_back(s.position.x);
    return std::pair{got, w.net().stateDatagramSizes().size() - datagrams};
  };
  using Got = std::pair<std::vector<float>, std::size_t>;
  // Every state the owner sent, oldest first, in the one bundle; of four, the oldest gives way.
  EXPECT_EQ(arriveTogether(2), (Got{{1, 2}, 1}));
  EXPECT_EQ(arriveTogether(3), (Got{{3, 4, 5}, 1}));
  EXPECT_EQ(arriveTogether(4), (Got{{7, 8, 9}, 1}));
  // An owner far faster than the tick (here 5 updates a tick) is relayed at the tick rate after a burst.
  b.rec.states.clear();
  const int ticks = 40;
  for (int i = 0; i < ticks * 5; ++i) {
    StateSnapshot s;
    s.viewId = view;
    s.position = {++x, 0, 0};
    a->sendRaw(proto::kChannelState, proto::encode(proto::StateUpdate{0, {}, {s}}));
    w.step(0.01);
  }
  EXPECT_LE(b.rec.states.size(), ticks + 4u);
  EXPECT_GE(b.rec.states.size(), ticks - 2u);
  EXPECT_TRUE(std::is_sorted(b.rec.states.begin(), b.rec.states.end(),
                             [](const auto& p, const auto& q) { return p.position.x < q.position.x; }));
}

TEST(StateSync, ACallTakesItsRoomsNextBundleAlongWithoutChangingTheBundleRate) {
  // The owner's state is new at every bundle; a call every 70 ms. With a lead of a whole tick every call
  // takes the bundle with it (one datagram per receiver on ENet, where the two would go apart); without
  // one, only calls that happen to land on a tick do. Either way a call never waits for a bundle (the
  // bundle comes forward), the receiver gets 20 bundles a second, and no gap between two is longer than
  // a tick and the lead.
  struct Case {
    double lead;
    double withStateAtLeast, withStateAtMost;
  };
  for (const Case& c : {Case{0.05, 0.9, 1.0}, Case{0, 0, 0.5}}) {
    SCOPED_TRACE("lead " + std::to_string(c.lead));
    server::Limits limits;
    limits.bundleLead = c.lead;
    NetTestWorld w(limits);
    TestPeer& a = w.inRoom("a", "r", true);
    TestPeer& b = w.inRoom("b", "r", false);
    std::uint32_t view = a->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
    w.settle();
    b.rec = Recorder{};
    std::size_t bundlesBefore = w.net().stateDatagramSizes().size();
    int sentCalls = 0, onTime = 0, calls = 0, callsWithState = 0;
    double lastState = -1, longestGap = 0;
    const int steps = 400;  // 4 s
    for (int i = 0; i < steps; ++i) {
      StateSnapshot st;
      st.viewId = view;
      st.position = {static_cast<float>(i), 0, 0};
      a->sendRaw(proto::kChannelState, proto::encode(proto::StateUpdate{0, {}, {st}}));
      bool call = i % 7 == 0;
      if (call) {
        a->rpc(view, "Ping", {}, RpcTarget::Others);
        ++sentCalls;
      }
      std::size_t rpcs = b.rec.rpcs.size(), bundles = w.net().stateDatagramSizes().size();
      w.step();
      bool state = w.net().stateDatagramSizes().size() > bundles;
      if (call && b.rec.rpcs.size() > rpcs) ++onTime;  // relayed in the pass it arrived in
      if (b.rec.rpcs.size() > rpcs) {
        ++calls;
        callsWithState += state ? 1 : 0;
      }
      if (state) {
        if (lastState >= 0) longestGap = std::max(longestGap, w.now() - lastState);
        lastState = w.now();
      }
    }
    ASSERT_GT(calls, 50);
    EXPECT_EQ(onTime, sentCalls) << "a call waited for a bundle";
    double share = static_cast<double>(callsWithState) / calls;
    EXPECT_GE(share, c.withStateAtLeast);
    EXPECT_LE(share, c.withStateAtMost);
    EXPECT_NEAR(static_cast<double>(w.net().stateDatagramSizes().size() - bundlesBefore), 20.0 * steps * 0.01, 2.0);
    EXPECT_LE(longestGap, 0.05 + c.lead + 0.01 + 1e-9);
  }
}

TEST(StateSync, UnchangedPartsAreLeftOutAndLateJoinersAndNewControllersGetWholeState) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  SpawnOptions takeover;
  takeover.ownership = Ownership::Takeover;
  Mover m{a->spawn("Ball", {}, Quat(1, 0, 0, 0), takeover).viewIds[0]};
  w.settle();
  int i = 0;
  auto run = [&](int n) {
    for (int k = 0; k < n; ++k, ++i) {
      a->submitState(m.at(i, true));
      w.step(0.05);
    }
    w.settle(10);
  };
  run(40);
  // After the first few entries only the position travels: state datagrams shrink to the small entry.
  auto sizes = w.net().stateDatagramSizes();
  ASSERT_GT(sizes.size(), 20u);
  std::size_t small = *std::min_element(sizes.begin(), sizes.end());
  std::size_t large = *std::max_element(sizes.begin(), sizes.end());
  EXPECT_GE(large, small + 4 + 6 + 4);
  expectTurned(b.rec.states.back());

  // A joiner gets whole entries although the owner changes nothing but its position.
  TestPeer& c = w.inRoom("c", "r", false);
  run(2);
  ASSERT_FALSE(c.rec.states.empty());
  for (const auto& s : c.rec.states) expectTurned(s);

  // b takes the ball over and moves it on; a, which never received the ball's state, now shows it whole.
  b->requestOwnership(m.view);
  w.settle();
  ASSERT_EQ(a->controllerOf(m.view), 2);
  a.rec.states.clear();
  for (int k = 0; k < 3; ++k, ++i) {
    b->submitState(m.at(i, true));
    w.step(0.05);
  }
  w.settle(10);
  ASSERT_FALSE(a.rec.states.empty());
  for (const auto& s : a.rec.states) expectTurned(s);
}

}  // namespace
}  // namespace ka::net::test
