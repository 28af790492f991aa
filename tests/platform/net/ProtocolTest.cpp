// The wire format itself: golden bytes of messages (what docs/protocol.md describes), round trips, and
// the decoder's refusal of truncated packets and of counts that cannot fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/net/protocol/Messages.h"

namespace {

using namespace ka;
using namespace ka::net::proto;
using Bytes = std::vector<std::uint8_t>;

// Pins the wire format by keeping each sample message next to its expected bytes in hex. The
// goldens() function encodes every sample, and golden() hides the message type behind a round-trip
// function, so one loop can treat different messages alike. One test compares the bytes and
// re-encodes what was decoded; another feeds every shorter prefix and one extra byte to the same
// functions. The last test builds packets with a bad length or count, some by overwriting a single
// byte at a known offset, and expects decode to return false.
std::string hex(const Bytes& b) {
  std::string out;
  // Two hex digits and the terminating zero; the zero padding in the format keeps the byte 10 as
  // "0a", so two characters always stand for one byte.
  char two[3];
  for (std::uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

StateSnapshot entry(std::uint32_t viewId, std::uint8_t parts) {
  StateSnapshot s;
  s.viewId = viewId;
  // These values survive quantisation exactly, so a round trip can be compared byte for byte.
  // Position travels in steps of 1/256 as three little-endian bytes: 1 is 256, or 000100, and -2
  // is -512, or 00feff. Velocity uses steps of 1/128 in two bytes: 3 is 384, or 8001.
  s.position = Vec3(1, -2, 0.5f);
  s.velocity = Vec3(0, 3, 0);
  s.anim = {{0, 1.0f}, {3, -0.25f}};
  s.timestamp = 0.998;
  s.parts = parts;
  return s;
}

struct Golden {
  const char* name;
  Bytes encoded;
  /// Decodes bytes as the same message type and encodes the result again; false when the decode fails.
  std::function<bool(const Bytes&, Bytes&)> roundTrip;
  const char* hex;
};

template <class M>
Golden golden(const char* name, const M& m, const char* expected) {
  // The lambda captures nothing and knows its message only through M, which lets samples of
  // different types share one vector. It writes the output only after a successful decode.
  return {name, encode(m),
          [](const Bytes& in, Bytes& out) {
            M back;
            if (!decode(in, back)) return false;
            out = encode(back);
            return true;
          },
          expected};
}

std::vector<Golden> goldens() {
  JoinedRoom j;
  j.created = true;
  j.name = "r";
  j.localActor = 2;
  j.masterActor = 1;
  j.maxPlayers = 8;
  j.visible = false;
  j.lobbyProperties = {"m"};
  j.hasScene = true;
  j.sceneIndex = 3;
  j.sceneName = "s";
  // Above 127 on purpose, so the number needs two bytes: the low seven bits of 200 with the
  // continuation bit give c8, and the rest gives 01.
  j.sceneGeneration = 200;
  j.players = {{1, "a", {{"t", true}}}, {2, "b", {}}};
  // The second entry shows that parts selects only the optional blocks: its bytes hold the
  // position and then the velocity, with no rotation or animation.
  std::vector<StateSnapshot> states{entry(2001, kStateAllParts), entry(2002, kStateVelocity)};
  // A plain entry of every part, and a difference entry two ticks from its base: 3 units further along x,
  // a rotation component up by one, the velocity's y down by 2, the first animation value up by 1.
  StateSnapshot s2001 = entry(2001, kStateAllParts);
  StateBase base{quantiseState(s2001), 900};
  // Starts as a copy of the base, so the four fields changed below are the only differences the
  // entry has to carry.
  QuantState moved = base.state;
  moved.position[0] += 3;
  moved.rotation += 1;
  moved.velocity[1] -= 2;
  moved.animValue[0] += 1;
  // Without a base the entry is written in full, 30 bytes here; with one, only the difference is
  // written, 17 bytes.
  std::vector<BundleEntry> bundle{makeBundleEntry(2001, 1, 998, base.state, nullptr, 0),
                                  makeBundleEntry(2002, 0, 1000, moved, &base, 2)};
  return {
      golden("Hello", Hello{kMagic, kProtocolVersion, "ann"}, "014b4e4142080003616e6e"),
      golden("Redirect", Redirect{MsgType::JoinRoom, "r", "h:1"}, "5405017203683a31"),
      golden("CreateRoom", CreateRoom{"r", {8, true, false, {{"m", 2}}, {"m"}}}, "04017208010001016d020200000001016d"),
      golden("JoinedRoom", j,
             "4601017202000000010000000801000001016d01030000000173c80102010000000161010174010102000000016200"),
      golden("RoomPropsChanged", RoomPropsChanged{4, {false, true, true, false, {{"k", std::string("v")}}}},
             "4c0400000002010001016b040176"),
      golden("Spawn", Spawn{{"box", 2001, 2, Ownership::Takeover, false, Vec3(1, 2, 3), Quat(1, 0, 0, 0)}, 7},
             "0b03626f78d10f0201000000803f00000040000040400000000000000000000000000000803f07"),
      golden("Rpc", Rpc{2001, "hit", RpcTarget::Others, {1, std::string("x"), 0.5f}, 7},
             "0cd10f0368697401030201000000040178030000003f07"),
      golden("SceneViews", SceneViews{{{5, Ownership::Takeover}, {999, Ownership::Fixed}}}, "10020501e70700"),
      golden("ObjectsRemoved", ObjectsRemoved{2, {2001, 130}}, "510200000002d10f8201"),
      golden(
          "StateUpdate", StateUpdate{1234, {0x0102, 0x80000001}, states},
          "11d20400000201010000800"
          "2d10f0700010000feff800000000208e00000800100000200000103c0ffd20f0200010000feff800000000080010000"),
      golden("StateBundle", StateBundle{1000, 7, 300, bundle},
             "52e803000007002c010200"
             "d10f010700010000feff800000000208e00000800100000200000103c0ff"
             "d20f001706990100000002000300820200"),
  };
}

// Both checks are needed: a change made alike in encoder and decoder would still pass the round
// trip, while the hex alone would not notice a decoder that loses a field. Comparing encoded bytes
// also spares the message types an equality operator.
TEST(Protocol, MessagesEncodeToTheDocumentedBytesAndDecodeBackToThem) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(hex(g.encoded), g.hex);
    Bytes again;
    ASSERT_TRUE(g.roundTrip(g.encoded, again));
    EXPECT_EQ(again, g.encoded);
  }
}

TEST(Protocol, EveryTruncationAndATrailingByteAreRefused) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    Bytes out;
    // Starts at the empty packet and stops one byte short of the full message, which is the one
    // length that must decode.
    for (std::size_t n = 0; n < g.encoded.size(); ++n)
      EXPECT_FALSE(g.roundTrip(Bytes(g.encoded.begin(), g.encoded.begin() + static_cast<std::ptrdiff_t>(n)), out))
          << "prefix of " << n << " bytes";
    Bytes longer = g.encoded;
    // A decoder that stopped after the last field would accept this packet, so decode has to
    // insist that every byte is consumed.
    longer.push_back(0);
    EXPECT_FALSE(g.roundTrip(longer, out));
  }
}

/// `packet` with the byte at `at` replaced.
Bytes patched(Bytes packet, std::size_t at, std::uint8_t value) {
  // The packet is a copy, and at() throws when an offset lies past its end, so a layout change
  // that shortens a message cannot turn into a stray write.
  packet.at(at) = value;
  return packet;
}

TEST(Protocol, LengthsAndCountsBeyondTheLimitsOrTheBytesLeftAreRefused) {
  CreateRoom manyNames;
  manyNames.options.lobbyProperties.assign(kMaxListCount + 1, "p");
  SetPlayerProps manyProps;
  // The inclusive bound gives one key more than the limit, and numbering the keys keeps them from
  // collapsing into one map entry.
  for (std::size_t i = 0; i <= kMaxListCount; ++i) manyProps.changes["k" + std::to_string(i)] = 1;
  Rpc manyArgs{2001, "m", RpcTarget::All, ValueList(kMaxListCount + 1, 1), 0};
  StateSnapshot anim = entry(2001, kStateAnim);
  anim.anim.assign(kMaxAnimParams, {1, 0});
  // Type, time, acknowledgement, entry count, view id, parts, position: the anim count comes next.
  constexpr std::size_t kAnimCountAt = 1 + 4 + 6 + 1 + 2 + 1 + 9;
  // The sum gives offset 24, and it holds only because 2001 takes two bytes as a view id and
  // kStateAnim leaves out rotation and velocity. The missing parameter is appended next, so the
  // refusal has to come from the limit and not from running out of bytes.
  Bytes manyAnim = patched(encode(StateUpdate{0, {}, {anim}}), kAnimCountAt, kMaxAnimParams + 1);
  manyAnim.insert(manyAnim.end(), {1, 0, 0});  // the bytes for one more parameter are there

  RoomList rooms{true, {{"r", 0, 0, false, {}}, {"r", 0, 0, false, {}}}};
  std::vector<StateSnapshot> one{entry(2001, 0)};
  Bytes bundle = encode(StateBundle{0, 1, 1, {makeBundleEntry(2001, 0, 0, quantiseState(one[0]), nullptr, 0)}});

  struct Case {
    const char* what;
    Bytes packet;
    std::function<bool(const Bytes&)> decodes;
  };
  // Each case gets its own message to decode into; the lambda is mutable because decode writes to
  // that captured copy.
  auto as = [](auto m) { return [m](const Bytes& b) mutable { return decode(b, m); }; };
  // The patched offsets follow from the fields before each count. A room list has type and one
  // flag, so 2; removed objects have type and a four-byte actor, so 5; a state update has 1 + 4 +
  // 6, so 11; a bundle has 1 + 4 + 2 + 2, so 9. Adding a field ahead of a count moves its offset.
  std::vector<Case> cases{
      {"text over the decoder's limit", encode(JoinRoom{std::string(kMaxText + 1, 'n')}), as(JoinRoom{})},
      {"more lobby property names than the limit", encode(manyNames), as(CreateRoom{})},
      {"more properties than the limit", encode(manyProps), as(SetPlayerProps{})},
      {"more call arguments than the limit", encode(manyArgs), as(Rpc{})},
      {"more animation parameters than the limit", manyAnim, as(StateUpdate{})},
      // Two six-byte entries left; three would take at least fifteen.
      {"a room count the bytes left cannot hold", patched(encode(rooms), 2, 3), as(RoomList{})},
      {"a player count with no players after it", patched(encode(JoinedRoom{}), encode(JoinedRoom{}).size() - 1, 1),
       as(JoinedRoom{})},
      {"a view id count over the bytes left", patched(encode(ObjectsRemoved{2, {1, 2, 3, 4}}), 5, 5),
       as(ObjectsRemoved{})},
      {"a state entry count over the bytes left", patched(encode(StateUpdate{0, {}, one}), 11, 2), as(StateUpdate{})},
      {"a bundle entry count over the bytes left", patched(bundle, 9, 2), as(StateBundle{})},
  };
  for (auto& c : cases) EXPECT_FALSE(c.decodes(c.packet)) << c.what;
}

}  // namespace
