// The server refuses malformed, oversized, spoofed and flooding input with an error to the sender, keeps
// serving everybody else, and nothing changes for other peers or rooms.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "platform/core/Log.h"
#include "platform/net/NetTestWorld.h"
#include "registry/Registry.h"
#include "server/Server.h"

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
  // View id of the master's avatar. Many cases aim at it, and it can only be filled once the scene
  // is loaded and the spawn has returned its ids.
  std::uint32_t masterAvatar = 0;

  Arena() {
    RoomOptions o;
    o.customProperties = {{"M", std::string("Quick")}};
    o.lobbyProperties = {"M"};
    // The joining order matters: it hands out actors 1, 2 and 3, and the cases write those numbers
    // and their view ranges (1500, 2001, 2995) as constants.
    master = &w.inRoom("master", "r", true, o);
    attacker = &w.inRoom("attacker", "r", false);
    bystander = &w.inRoom("bystander", "r", false);
    elsewhere = &w.inRoom("elsewhere", "other", true);
    (*master)->loadScene(3);
    w.settle();  // the master's scene is the room's once the server confirms it
    // Spawned after the scene change, so the avatar belongs to the loaded scene and messages
    // stamped with generation 1 can refer to it.
    masterAvatar = (*master)->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
    (*master)->setLocalPlayerProperties({{"score", std::int32_t{5}}});
    w.settle();
    // The recorders are emptied only after the last settle; otherwise the joins, the spawn and the
    // score set up here would count as a disturbance.
    for (TestPeer* p : {master, attacker, bystander, elsewhere}) p->rec = Recorder{};
  }

  /// Nobody but the attacker heard anything, and the room looks as before from outside.
  void expectUndisturbed() {
    // Streaming front() is fine here: the message is evaluated only when the check fails, and then
    // the log has at least one line.
    for (TestPeer* p : {master, bystander, elsewhere}) EXPECT_TRUE(p->rec.log.empty()) << p->rec.log.front();
    // The room is read through the bystander's own client, so a change that the server had wrongly
    // relayed would show up in this copy.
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
    // Run this after expectUndisturbed(), never before it: the call and the property change made
    // here land in the recorders that the other check wants empty.
    w.settle();
    // A fatal check, because back() on an empty list is undefined. It leaves only this helper; the
    // calling test goes on.
    ASSERT_FALSE(bystander->rec.rpcs.empty());
    EXPECT_EQ(bystander->rec.rpcs.back().method, kPunch);
    EXPECT_TRUE((*attacker)->isConnected());
  }
};

// Keeps the first half, rounded down: 9 bytes become 4. The type byte stays in front, so the
// packet passes the type check and fails in its decoder.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> p) {
  p.resize(p.size() / 2);
  return p;
}

// Only the view id decides how these cases end; the position just has to be some value.
StateSnapshot stateFor(std::uint32_t view) {
  StateSnapshot s;
  s.viewId = view;
  s.position = {9, 9, 9};
  return s;
}

// Each row sends one packet as actor 2 and expects one error code back. A row should be wrong in a
// single way, or the code it expects depends on the order of the server's checks.
TEST(ServerSecurity, RefusesEachBadOrSpoofedMessageWithAnErrorToTheSenderOnly) {
  struct Case {
    const char* what;
    std::uint8_t channel;
    // A function rather than bytes, since some packets need the avatar's id, which exists only
    // once the row's Arena is built.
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
         // The message itself is valid; one byte too many is enough for refusal, so a decoder has
         // to end exactly at the packet's end.
         auto p = encode(SetNickname{"x"});
         p.push_back(0);
         return p;
       },
       ErrorCode::Malformed},
      {"text length past the end", 0,
       [](Arena&) {
         // The length bytes announce far more text than the single 'a' that follows, so the reader
         // must compare the length with what is left before it copies.
         return std::vector<std::uint8_t>{8, 0xFF, 0xFF, 0x03, 'a'};
       },
       ErrorCode::Malformed},
      {"oversized reliable", 0,
       [](Arena&) {
         // The value alone is 5,000 bytes. Oversized, not TooManyProperties, is expected: the
         // packet's size is judged before its table.
         return encode(SetPlayerProps{2, {{"k", std::string(5000, 'x')}}});
       },
       ErrorCode::Oversized},
      {"oversized state", 1,
       [](Arena&) {
         // A real type byte on 1,500 bytes, so that the size is the ground for refusal and not an
         // unknown type.
         std::vector<std::uint8_t> p(1500, 0);
         p[0] = static_cast<std::uint8_t>(MsgType::StateUpdate);
         return p;
       },
       ErrorCode::Oversized},
      {"operation on the state channel", 1, [](Arena&) { return encode(JoinLobby{}); }, ErrorCode::Malformed},
      {"state for another's object", 1,
       [](Arena& a) {
         return encode(StateUpdate{0, {}, {stateFor(a.masterAvatar)}});
       },
       ErrorCode::NotOwner},
      {"state for a scene object by a non-master", 1,
       [](Arena&) {
         // View 5 is a scene object, which the master controls, so a state for it from actor 2
         // counts as one for somebody else's object.
         return encode(StateUpdate{0, {}, {stateFor(5)}});
       },
       ErrorCode::NotOwner},
      {"spawn in another actor's range", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         // Actor 2 takes its ids from the 2000s; 1500 lies among those of actor 1.
         s.firstViewId = 1500;
         return encode(Spawn{s, 1});
       },
       ErrorCode::BadViewRange},
      {"spawn running past the own range", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         // The first id is the sender's own, but ten views from 2995 reach 3004, into the next
         // actor's ids. Checking only the first id would let this through.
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
         // An id from the sender's own range, which leaves the roomObject flag as the one thing to
         // refuse.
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
         // The has flag marks the field as part of the change; without it the message would not
         // ask to close the room.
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
         // Actor 2 names itself as the receiver, an attempt to get the avatar by a transfer
         // instead of a request.
         return encode(TransferOwnership{a.masterAvatar, 2});
       },
       ErrorCode::FixedOwnership},
      {"take a fixed scene object", 0, [](Arena&) { return encode(RequestOwnership{5}); }, ErrorCode::FixedOwnership},
      {"rpc for an unknown view", 0,
       [](Arena&) {
         // Carries the current generation, 1, so that the view lookup is reached; an old one would
         // be answered with StaleScene.
         return encode(Rpc{77777, kPunch, RpcTarget::All, {}, 1});
       },
       ErrorCode::UnknownView},
      {"spawn made in the scene the room left", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         s.firstViewId = 2001;
         // Generation 0 is the room before the Arena's loadScene. The id is a good one for actor
         // 2, so only the stamp is wrong.
         return encode(Spawn{s, 0});
       },
       ErrorCode::StaleScene},
      {"rpc made in the scene the room left", 0,
       [](Arena& a) {
         // The same avatar with generation 1 gives NotOwner further down, so this row also pins
         // that the scene stamp is checked before the ownership.
         return encode(Rpc{a.masterAvatar, kPunch, RpcTarget::AllBuffered, {}, 0});
       },
       ErrorCode::StaleScene},
      {"spawn stamped with a generation the room never had", 0,
       [](Arena&) {
         SpawnData s;
         s.templateName = "Player";
         s.firstViewId = 2001;
         // A stamp from the future is refused like an old one: the server wants the room's own
         // generation, not merely one that is recent enough.
         return encode(Spawn{s, 7});
       },
       ErrorCode::StaleScene},
      {"second hello", 0, [](Arena&) { return encode(Hello{}); }, ErrorCode::OperationNotAllowed},
      {"call on another player's object", 0,
       [](Arena& a) {
         return encode(Rpc{a.masterAvatar, kPunch, RpcTarget::All, {}, 1});
       },
       ErrorCode::NotOwner},
      {"call the game does not list on a scene object", 0,
       [](Arena&) {
         return encode(Rpc{5, "Explode", RpcTarget::All, {}, 1});
       },
       ErrorCode::NotOwner},
      {"course seed by a non-master", 0,
       [](Arena&) {
         // View 990 takes course calls from any player in a later test, but the seed is the
         // master's alone.
         return encode(Rpc{
             990, std::string(registry::rpc::course::CourseSeed), RpcTarget::AllBuffered, {Value(std::int32_t{4})}, 1});
       },
       ErrorCode::NotOwner},
      {"course removal on a player's object", 0,
       [](Arena& a) {
         // Any player may send this call on the scene's course object; on a player's avatar the
         // usual ownership rule holds.
         return encode(Rpc{a.masterAvatar,
                           std::string(registry::rpc::course::CourseRemove),
                           RpcTarget::All,
                           {Value(std::string("Tiles/Tile")), Value(std::int32_t{0})},
                           1});
       },
       ErrorCode::NotOwner},
      {"property table past its byte limit", 0,
       [](Arena&) {
         // Each text is short enough by itself. Together they are 2,700 bytes, which passes the
         // packet limit that 5,000 broke but not the limit of the table.
         return encode(SetPlayerProps{
             2, {{"a", std::string(900, 'x')}, {"b", std::string(900, 'x')}, {"c", std::string(900, 'x')}}});
       },
       ErrorCode::TooManyProperties},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // A new world for each row, so that no error, log line or change carries over to the next.
    Arena a;
    // Starts after the Arena is built, so the line looked for below can only come from this row's
    // packet.
    log::Capture logs;
    auto packet = tc.packet(a);
    (*a.attacker)->sendRaw(tc.channel, packet);
    a.w.settle();
    // Exactly one error per bad message. The check is fatal because the next line indexes the
    // list.
    ASSERT_EQ(a.attacker->rec.errors.size(), 1u);
    EXPECT_EQ(a.attacker->rec.errors[0], tc.expected);
    EXPECT_TRUE(logs.contains("refused message"));
    // The order of these two is fixed: the second one creates traffic that the first would report
    // as a disturbance.
    a.expectUndisturbed();
    a.expectStillServing();
  }
}

TEST(ServerSecurity, FloodBeyondThePeerRateIsDroppedWithOneErrorASecond) {
  Arena a;
  // The flood uses the sender's own avatar, so every call is allowed in itself and only the rate
  // can stop it.
  std::uint32_t own = (*a.attacker)->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  a.w.settle();
  a.bystander->rec = Recorder{};
  const auto& limits = a.w.net().server().limits();
  int sent = static_cast<int>(limits.messageBurst) * 3;
  for (int i = 0; i < sent; ++i) (*a.attacker)->rpc(own, kPunch, {}, RpcTarget::Others);
  // A single step, so that the bucket hardly refills while the flood is handled and the bounds
  // below can be tight.
  a.w.step();
  // About two thirds of the calls are dropped, yet one error comes back; answering each drop would
  // turn the flood around.
  ASSERT_EQ(a.attacker->rec.errors, std::vector<ErrorCode>{ErrorCode::RateLimited});
  // What got through is at most the bucket; the rest never reached anybody.
  EXPECT_LE(a.bystander->rec.rpcs.size(), static_cast<std::size_t>(limits.messageBurst) + 1);
  // The lower bound shows that the burst itself gets through. With a burst of 100, between 99 and
  // 101 of the 300 calls would arrive.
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
  // A constant seed gives the same packets on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 63, so empty packets are among them.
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

TEST(ServerSecurity, CallsFromAnyPlayerReachOnlyTheGoalAndTheCourse) {
  // Every call the game makes has a rule; the ones any player may send are the scene's goal and course.
  for (const auto& call : registry::rpc::kAll) EXPECT_TRUE(server::callSenders(call.name)) << call.name;
  for (auto name :
       {registry::rpc::course::CourseSeed, registry::rpc::course::CourseRemove, registry::rpc::course::CourseRow})
    EXPECT_TRUE(server::callSenders(name)) << name;
  Arena a;
  const std::string remove(registry::rpc::course::CourseRemove);
  (*a.attacker)->rpc(990, remove, {Value(std::string("Tiles/Tile#2")), Value(std::int32_t{0})}, RpcTarget::All);
  (*a.attacker)->rpc(3, std::string(registry::rpc::TimerFunc.name), {}, RpcTarget::All);
  a.w.settle();
  // No error for either call, although actor 2 is not the master and owns neither view.
  EXPECT_TRUE(a.attacker->rec.errors.empty());
  ASSERT_EQ(a.bystander->rec.rpcs.size(), 2u);
  EXPECT_EQ(a.bystander->rec.rpcs[0].method, remove);
  // The relayed call bears the number of the actor who sent it.
  EXPECT_EQ(a.bystander->rec.rpcs[0].sender, 2);
}

TEST(ServerSecurity, OnePlayerCannotFillTheBufferForTheMasterOrTheRoom) {
  server::Limits limits;
  // Per actor 4, per room 6: two players using their full share would need 8, so the second one
  // meets the room's limit before its own.
  limits.maxBufferedPerActor = 4;
  limits.maxBufferedPerRoom = 6;
  NetTestWorld w(limits);
  TestPeer& master = w.inRoom("master", "r", true);
  TestPeer& a = w.inRoom("a", "r", false);
  TestPeer& b = w.inRoom("b", "r", false);
  master->loadScene(1);
  w.settle();
  const std::string colour(registry::rpc::Test.name);
  // One spawn and then n buffered calls. The spawn takes a place in the buffer too, which the
  // counts below include.
  auto bufferCalls = [&](TestPeer& p, int n) {
    std::uint32_t own = p->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds.at(0);
    for (int i = 0; i < n; ++i) p->rpc(own, colour, {Value(1.0f), Value(0.f), Value(0.f)}, RpcTarget::AllBuffered);
    w.settle();
  };
  bufferCalls(a, 10);  // a spawn and 3 calls fit its 4; the rest are refused
  // 1 spawn + 3 calls = 4, so 7 of the 10 calls are refused.
  EXPECT_EQ(a.rec.errors, std::vector<ErrorCode>(7, ErrorCode::OperationNotAllowed));
  // Here b holds 2 of its own 4, but a's 4 and b's 2 make the room's 6, so 9 calls are refused.
  bufferCalls(b, 10);  // the others' share of the room (6) is full after b's spawn and one call
  EXPECT_EQ(b.rec.errors.size(), 9u);
  // The master still spawns and buffers: others never starve it.
  master.rec = Recorder{};
  // Six entries, more than one actor's share and on top of a full room, and still none is refused.
  bufferCalls(master, 5);
  EXPECT_TRUE(master.rec.errors.empty());
  TestPeer& late = w.inRoom("late", "r", false);
  EXPECT_EQ(late.rec.spawns.size(), 3u);
  // A late joiner is sent the buffer: a's 3 calls, b's 1 and the master's 5, beside one spawn from
  // each. Refused calls must not appear.
  EXPECT_EQ(late.rec.rpcs.size(), 3u + 1u + 5u);
  EXPECT_EQ(late.rec.spawns.back().sender, 1);
}

TEST(ServerSecurity, RefusalsAreLoggedOncePerPeerAndReasonPerInterval) {
  server::Limits limits;
  limits.refusalLogInterval = 1;
  NetTestWorld w(limits);
  TestPeer& master = w.inRoom("master", "r", true);
  TestPeer& attacker = w.inRoom("attacker", "r", false);
  master->loadScene(1);
  w.settle();
  std::uint32_t avatar = master->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds.at(0);
  w.settle();
  log::Capture logs;
  // The arguments differ from call to call, and below the view ids do, so the log has to group by
  // reason and not by equal text.
  for (int i = 0; i < 50; ++i) attacker->rpc(avatar, kPunch, {Value(std::int32_t{i})}, RpcTarget::All);
  for (int i = 0; i < 50; ++i) attacker->sendRaw(0, encode(Rpc{77000u + i, kPunch, RpcTarget::All, {}, 1}));
  w.settle();
  EXPECT_EQ(attacker.rec.errors.size(), 100u) << "every refusal still answers its sender";
  auto lines = [&](std::string_view part) {  // the server's lines only: each client logs its own errors
    int n = 0;
    for (const auto& e : logs.entries())
      n += e.text.rfind("server: ", 0) == 0 && e.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  };
  EXPECT_EQ(lines("(NotOwner)"), 1);
  EXPECT_EQ(lines("(UnknownView)"), 1);
  w.settle(150);  // the interval is over: one count per reason
  // Of 50 refusals the first was logged in full; the other 49 are summed up when the interval
  // ends.
  EXPECT_EQ(lines("49 more refusals of message type 12 (NotOwner)"), 1);
  EXPECT_EQ(lines("49 more refusals of message type 12 (UnknownView)"), 1);
  // A new interval logs the next refusal again.
  attacker->rpc(avatar, kPunch, {}, RpcTarget::All);
  w.settle();
  // Three lines in all: the first refusal, the summary of 49 and the refusal just made.
  EXPECT_EQ(lines("(NotOwner)"), 3);
}

TEST(ServerSecurity, PropertyLimitsHoldOnCreateAndEveryMessageFitsOrIsRefused) {
  server::Limits limits;
  limits.maxPropertyBytes = 600;
  // Small limits make the edges cheap to reach: one table may hold 600 bytes, one message 1,500.
  limits.maxSendBytes = 1500;
  NetTestWorld w(limits);
  // Create applies the same limits as later writes.
  TestPeer& big = w.connect("big");
  RoomOptions o;
  o.customProperties = {{"k", std::string(700, 'x')}};
  big->createRoom("big", o);
  RoomOptions badKey;
  badKey.customProperties = {{std::string(80, 'k'), std::int32_t{1}}};
  big->createRoom("badkey", badKey);
  w.settle();
  // Both refusals in the order of the requests: 700 bytes break the table's limit of 600, and the
  // key of 80 characters is refused for its length.
  EXPECT_EQ(big.rec.failures, (std::vector<ErrorCode>{ErrorCode::TooManyProperties, ErrorCode::Malformed}));
  EXPECT_EQ(w.net().server().roomCount(), 0u);

  // Three players with full tables: a fourth's view of the room would not fit one message.
  TestPeer& first = w.inRoom("p1", "r", true);
  // 500 bytes fit a single table. Three such tables carry 1,500 bytes of text alone, so with keys
  // and names the room no longer fits one message.
  first->setLocalPlayerProperties({{"k", std::string(500, 'a')}});
  for (const char* n : {"p2", "p3"}) {
    TestPeer& p = w.inRoom(n, "r", false);
    p->setLocalPlayerProperties({{"k", std::string(500, 'b')}});
  }
  w.settle();
  TestPeer& fourth = w.connect("p4");
  fourth->joinRoom("r");
  w.settle();
  EXPECT_EQ(fourth.rec.failures, std::vector<ErrorCode>{ErrorCode::Oversized});
  EXPECT_FALSE(fourth->inRoom());
  EXPECT_EQ((*&first)->room().playerCount(), 3) << "the refused joiner does not count";

  // A lobby list longer than one message comes in pages that together hold every room.
  std::vector<TestPeer*> hosts;
  // Each entry has a name of 23 or 24 characters and a text of 40, so 40 rooms need over 2,500
  // bytes, more than one message of 1,500.
  for (int i = 0; i < 40; ++i) {
    RoomOptions listed;
    listed.customProperties = {{"M", std::string(40, 'm')}};
    listed.lobbyProperties = {"M"};
    hosts.push_back(&w.inRoom("h" + std::to_string(i), "room-with-a-long-name-" + std::to_string(i), true, listed));
  }
  TestPeer& browser = w.connect("browser");
  browser->joinLobby();
  w.settle();
  // A set, so that a room listed twice counts once.
  std::set<std::string> seen;
  for (const auto& list : browser.rec.roomLists)
    for (const auto& e : list) seen.insert(e.name);
  EXPECT_GT(browser.rec.roomLists.size(), 1u);
  // The 40 rooms made here and "r"; the two refused rooms are not among them.
  EXPECT_EQ(seen.size(), 41u);
}

TEST(ServerSecurity, PeersThatJoinNoRoomInTimeAreDropped) {
  server::Limits limits;
  limits.idleTimeout = 1;
  limits.lobbyIdleTimeout = 5;
  NetTestWorld w(limits);
  TestPeer& idle = w.connect("idle");
  TestPeer& browsing = w.connect("browsing");
  browsing->joinLobby();
  TestPeer& player = w.inRoom("player", "r", true);
  TestPeer& leaver = w.inRoom("leaver", "r", false);
  w.settle(80);  // 0.8 s more
  leaver->leaveRoom();
  // Now idle has been without a room for at least 1.6 s, past its limit of 1, while leaver has
  // been out of its room for only 0.8 s.
  w.settle(80);
  EXPECT_EQ(idle.rec.disconnects, std::vector<DisconnectCause>{DisconnectCause::Refused});
  EXPECT_EQ(idle.rec.errors, std::vector<ErrorCode>{ErrorCode::OperationNotAllowed});
  EXPECT_TRUE(browsing->isConnected());
  EXPECT_TRUE(leaver->isConnected()) << "leaving a room starts the clock again";
  w.settle(250);
  EXPECT_FALSE(browsing->isConnected());
  EXPECT_FALSE(leaver->isConnected());
  // The time limit does not touch a peer that is in a room, however long it stays.
  EXPECT_TRUE(player->inRoom());
  // The peers idle, leaver and browsing; the count would be higher if player had been dropped too.
  EXPECT_EQ(w.net().server().stats().idleDropped, 3u);
}

}  // namespace
}  // namespace ka::net::test
