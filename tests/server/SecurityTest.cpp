// The server refuses malformed, oversized, spoofed and flooding input with an error to the sender, keeps
// serving everybody else, and nothing changes for other peers or rooms.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/core/Log.h"
#include "platform/net/NetTestWorld.h"
#include "registry/Registry.h"

namespace ka::net::test {
namespace {

using namespace proto;

// A call every avatar takes; the server relays it without knowing what it means.
const std::string kPunch(registry::rpc::punchEnum.name);

/// Room "r": a master (actor 1), the attacker (actor 2) and a bystander (actor 3); room "other" with
/// one player elsewhere.
struct Arena {
  NetTestWorld w;
  TestPeer* master;
  TestPeer* attacker;
  TestPeer* bystander;
  TestPeer* elsewhere;
  std::uint32_t masterAvatar = 0;

  Arena() {
    RoomOptions o;
    o.customProperties = {{"M", std::string("Quick")}};
    o.lobbyProperties = {"M"};
    master = &w.inRoom("master", "r", true, o);
    attacker = &w.inRoom("attacker", "r", false);
    bystander = &w.inRoom("bystander", "r", false);
    elsewhere = &w.inRoom("elsewhere", "other", true);
    (*master)->loadScene(3);
    masterAvatar = (*master)->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
    (*master)->setLocalPlayerProperties({{"score", std::int32_t{5}}});
    w.settle();
    for (TestPeer* p : {master, attacker, bystander, elsewhere}) p->rec = Recorder{};
  }

  /// Nobody but the attacker heard anything, and the room looks as before from outside.
  void expectUndisturbed() {
    for (TestPeer* p : {master, bystander, elsewhere}) EXPECT_TRUE(p->rec.log.empty()) << p->rec.log.front();
    const Room& seen = (*bystander)->room();
    EXPECT_TRUE(seen.isOpen);
    EXPECT_TRUE(seen.isVisible);
    EXPECT_EQ(asText(seen.customProperties.at("M")), "Quick");
    EXPECT_EQ(seen.masterActor, 1);
    EXPECT_EQ(seen.sceneIndex, 3);
    EXPECT_EQ(asInt((*bystander)->player(1)->customProperties.at("score")), 5);
    EXPECT_EQ((*bystander)->controllerOf(masterAvatar), 1);
  }

  /// The server still relays for everybody.
  void expectStillServing() {
    (*master)->rpc(masterAvatar, kPunch, {}, RpcTarget::Others);
    (*elsewhere)->setLocalPlayerProperties({{"Kills", std::int32_t{1}}});
    w.settle();
    ASSERT_FALSE(bystander->rec.rpcs.empty());
    EXPECT_EQ(bystander->rec.rpcs.back().method, kPunch);
    EXPECT_TRUE((*attacker)->isConnected());
  }
};

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> p) {
  p.resize(p.size() / 2);
  return p;
}

StateSnapshot stateFor(std::uint32_t view) {
  StateSnapshot s;
  s.viewId = view;
  s.position = {9, 9, 9};
  return s;
}

TEST(ServerSecurity, RefusesEachBadOrSpoofedMessageWithAnErrorToTheSenderOnly) {
  struct Case {
    const char* what;
    std::uint8_t channel;
    std::function<std::vector<std::uint8_t>(Arena&)> packet;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"garbage type", 0,
       [](Arena&) {
         return std::vector<std::uint8_t>{0xEE, 1, 2, 3};
       },
       ErrorCode::UnknownMessage},
      {"empty packet", 0, [](Arena&) { return std::vector<std::uint8_t>{}; }, ErrorCode::Malformed},
      {"truncated rpc", 0,
       [](Arena& a) {
         return truncated(encode(Rpc{a.masterAvatar, kPunch, RpcTarget::All, {Value(1.0f)}}));
       },
       ErrorCode::Malformed},
      {"trailing bytes", 0,
       [](Arena&) {
         auto p = encode(SetNickname{"x"});
         p.push_back(0);
         return p;
       },
       ErrorCode::Malformed},
      {"text length past the end", 0,
       [](Arena&) {
         return std::vector<std::uint8_t>{8, 0xFF, 0xFF, 0x03, 'a'};
       },
       ErrorCode::Malformed},
      {"oversized reliable", 0,
       [](Arena&) {
         return encode(SetPlayerProps{2, {{"k", std::string(5000, 'x')}}});
       },
       ErrorCode::Oversized},
      {"oversized state", 1,
       [](Arena&) {
         std::vector<std::uint8_t> p(1500, 0);
         p[0] = static_cast<std::uint8_t>(MsgType::StateUpdate);
         return p;
       },
       ErrorCode::Oversized},
      {"operation on the state channel", 1, [](Arena&) { return encode(JoinLobby{}); }, ErrorCode::Malformed},
      {"state for another's object", 1,
       [](Arena& a) {
         return encode(StateUpdate{0, {stateFor(a.masterAvatar)}});
       },
       ErrorCode::NotOwner},
      {"state for a scene object by a non-master", 1,
       [](Arena&) {
         return encode(StateUpdate{0, {stateFor(5)}});
       },
       ErrorCode::NotOwner},
      {"spawn in another actor's range", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         s.firstViewId = 1500;
         return encode(Spawn{s, 1});
       },
       ErrorCode::BadViewRange},
      {"spawn running past the own range", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         s.firstViewId = 2995;
         s.viewCount = 10;
         return encode(Spawn{s, 1});
       },
       ErrorCode::BadViewRange},
      {"spawn over a scene id", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         s.firstViewId = 5;
         return encode(Spawn{s, 1});
       },
       ErrorCode::BadViewRange},
      {"room object by a non-master", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Bot";
         s.firstViewId = 2001;
         s.roomObject = true;
         return encode(Spawn{s, 1});
       },
       ErrorCode::NotMaster},
      {"another player's properties", 0,
       [](Arena&) {
         return encode(SetPlayerProps{1, {{"score", std::int32_t{999}}}});
       },
       ErrorCode::ForeignProperties},
      {"close the room", 0,
       [](Arena&) {
         SetRoomProps m;
         m.props.hasOpen = true;
         m.props.open = false;
         return encode(m);
       },
       ErrorCode::NotMaster},
      {"hide the room", 0,
       [](Arena&) {
         SetRoomProps m;
         m.props.hasVisible = true;
         m.props.visible = false;
         return encode(m);
       },
       ErrorCode::NotMaster},
      {"room properties", 0,
       [](Arena&) {
         SetRoomProps m;
         m.props.changes = {{"M", std::string("League")}};
         return encode(m);
       },
       ErrorCode::NotMaster},
      {"scene load", 0,
       [](Arena&) {
         return encode(LoadScene{9, ""});
       },
       ErrorCode::NotMaster},
      {"scene view modes", 0,
       [](Arena&) {
         return encode(SceneViews{{{5, Ownership::Takeover}}});
       },
       ErrorCode::NotMaster},
      {"take a fixed object", 0, [](Arena& a) { return encode(RequestOwnership{a.masterAvatar}); },
       ErrorCode::FixedOwnership},
      {"give away another's fixed object", 0,
       [](Arena& a) {
         return encode(TransferOwnership{a.masterAvatar, 2});
       },
       ErrorCode::FixedOwnership},
      {"take a fixed scene object", 0, [](Arena&) { return encode(RequestOwnership{5}); }, ErrorCode::FixedOwnership},
      {"rpc for an unknown view", 0,
       [](Arena&) {
         return encode(Rpc{77777, kPunch, RpcTarget::All, {}, 1});
       },
       ErrorCode::UnknownView},
      {"spawn made in the scene the room left", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         s.firstViewId = 2001;
         return encode(Spawn{s, 0});
       },
       ErrorCode::StaleScene},
      {"rpc made in the scene the room left", 0,
       [](Arena& a) {
         return encode(Rpc{a.masterAvatar, kPunch, RpcTarget::AllBuffered, {}, 0});
       },
       ErrorCode::StaleScene},
      {"spawn stamped with a generation the room never had", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         s.firstViewId = 2001;
         return encode(Spawn{s, 7});
       },
       ErrorCode::StaleScene},
      {"second hello", 0, [](Arena&) { return encode(Hello{}); }, ErrorCode::OperationNotAllowed},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Arena a;
    log::Capture logs;
    auto packet = tc.packet(a);
    (*a.attacker)->sendRaw(tc.channel, packet);
    a.w.settle();
    ASSERT_EQ(a.attacker->rec.errors.size(), 1u);
    EXPECT_EQ(a.attacker->rec.errors[0], tc.expected);
    EXPECT_TRUE(logs.contains("refused message"));
    a.expectUndisturbed();
    a.expectStillServing();
  }
}

TEST(ServerSecurity, FloodBeyondThePeerRateIsDroppedWithOneErrorASecond) {
  Arena a;
  std::uint32_t own = (*a.attacker)->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  a.w.settle();
  a.bystander->rec = Recorder{};
  const auto& limits = a.w.net().server().limits();
  int sent = static_cast<int>(limits.messageBurst) * 3;
  for (int i = 0; i < sent; ++i) (*a.attacker)->rpc(own, kPunch, {}, RpcTarget::Others);
  a.w.step();
  ASSERT_EQ(a.attacker->rec.errors, std::vector<ErrorCode>{ErrorCode::RateLimited});
  // What got through is at most the bucket; the rest never reached anybody.
  EXPECT_LE(a.bystander->rec.rpcs.size(), static_cast<std::size_t>(limits.messageBurst) + 1);
  EXPECT_GE(a.bystander->rec.rpcs.size(), static_cast<std::size_t>(limits.messageBurst) - 1);
  // After a pause the peer is served again.
  a.w.settle(300);
  a.bystander->rec = Recorder{};
  (*a.attacker)->rpc(own, kPunch, {}, RpcTarget::Others);
  a.w.settle();
  EXPECT_EQ(a.bystander->rec.rpcs.size(), 1u);
}

TEST(ServerSecurity, RandomGarbageNeverStopsTheServer) {
  Arena a;
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> p(rng() % 64);
    for (auto& b : p) b = static_cast<std::uint8_t>(rng());
    // Half of them start with a real type byte so that decoders are exercised, not just the type check.
    if (!p.empty() && i % 2) p[0] = static_cast<std::uint8_t>(1 + rng() % 17);
    (*a.attacker)->sendRaw(static_cast<std::uint8_t>(rng() % 2), p);
    if (i % 50 == 0) a.w.settle(50);  // stay under the rate limit
  }
  a.w.settle();
  for (TestPeer* p : {a.master, a.elsewhere}) {
    for (const auto& line : p->rec.log) {
      // Garbage may be valid by chance, but then it came stamped from the attacker and nobody else.
      EXPECT_TRUE(line.rfind("rpc", 0) == 0 || line.rfind("player props 2", 0) == 0 || line.rfind("spawn", 0) == 0 ||
                  line.rfind("owner", 0) == 0)
          << line;
    }
  }
  a.expectStillServing();
  EXPECT_EQ((*a.bystander)->room().masterActor, 1);
}

}  // namespace
}  // namespace ka::net::test
