// Multi-peer behaviour of the client and the real server on the in-memory network.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/Log.h"
#include "platform/net/NetTestWorld.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"

namespace ka::net::test {
namespace {

// Game calls with and without arguments; the session carries them without knowing what they mean.
const std::string kPunch(registry::rpc::punchEnum.name);
const std::string kRagdoll(registry::rpc::OnRagdollRPC.name);
const std::string kCostume(registry::rpc::MakeThemTrue.name);
const std::string kColour(registry::rpc::Test.name);

RoomOptions modeRoom(const std::string& mode, std::uint8_t maxPlayers = 8) {
  RoomOptions o;
  o.maxPlayers = maxPlayers;
  o.customProperties = {{"M", mode}};
  o.lobbyProperties = {"M"};
  return o;
}

const RoomInfo* lastReport(const Recorder& r, const std::string& name) {
  for (auto list = r.roomLists.rbegin(); list != r.roomLists.rend(); ++list)
    for (const auto& e : *list)
      if (e.name == name) return &e;
  return nullptr;
}

TEST(NetSession, LobbyListCarriesModeAndDropsRoomsThatCloseHideOrEmpty) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "quick", true, modeRoom("Quick"));
  TestPeer& lobby = w.connect("lobby");
  lobby->joinLobby();
  w.settle();
  // Full list on joining: the existing room with its mode and size, nothing unlisted.
  ASSERT_EQ(lobby.rec.roomLists.size(), 1u);
  ASSERT_EQ(lobby.rec.roomLists[0].size(), 1u);
  const RoomInfo& first = lobby.rec.roomLists[0][0];
  EXPECT_EQ(first.name, "quick");
  EXPECT_EQ(first.maxPlayers, 8);
  EXPECT_EQ(first.playerCount, 1);
  EXPECT_EQ(asText(first.customProperties.at("M")), "Quick");
  EXPECT_FALSE(first.removedFromList);

  TestPeer& b = w.inRoom("b", "league", true, modeRoom("League", 4));
  TestPeer& c = w.inRoom("c", "empty-soon", true);
  ASSERT_NE(lastReport(lobby.rec, "league"), nullptr);
  EXPECT_EQ(asText(lastReport(lobby.rec, "league")->customProperties.at("M")), "League");
  // A room created without lobby properties lists none.
  EXPECT_TRUE(lastReport(lobby.rec, "empty-soon")->customProperties.empty());

  TestPeer& a2 = w.inRoom("a2", "quick", false);
  EXPECT_EQ(lastReport(lobby.rec, "quick")->playerCount, 2);
  (void)a2;

  a->setRoomOpen(false);
  b->setRoomVisible(false);
  c->leaveRoom();
  w.settle();
  for (const char* name : {"quick", "league", "empty-soon"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(lastReport(lobby.rec, name), nullptr);
    EXPECT_TRUE(lastReport(lobby.rec, name)->removedFromList);
  }
  // A late lobby member sees none of them.
  TestPeer& late = w.connect("late");
  late->joinLobby();
  w.settle();
  ASSERT_EQ(late.rec.roomLists.size(), 1u);
  EXPECT_TRUE(late.rec.roomLists[0].empty());
}

TEST(NetSession, JoinByNameAndAtRandomWithTheirFailureCodes) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "one", true, modeRoom("Quick", 2));
  EXPECT_TRUE(a->isMasterClient());
  EXPECT_EQ(a->localActor(), 1);

  TestPeer& b = w.connect("b");
  b->joinRandomRoom();
  w.settle();
  ASSERT_TRUE(b->inRoom());
  EXPECT_EQ(b->room().name, "one");
  EXPECT_EQ(b->localActor(), 2);
  EXPECT_EQ(asText(b->room().customProperties.at("M")), "Quick");
  ASSERT_EQ(a->room().playerCount(), 2);

  TestPeer& closedOwner = w.inRoom("x", "closed", true);
  closedOwner->setRoomOpen(false);
  TestPeer& hiddenOwner = w.inRoom("y", "hidden", true, [] {
    RoomOptions o;
    o.isVisible = false;
    return o;
  }());
  w.settle();

  struct Case {
    const char* what;
    std::function<void(Client&)> call;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"missing room", [](Client& c) { c.joinRoom("nope"); }, ErrorCode::GameDoesNotExist},
      {"full room", [](Client& c) { c.joinRoom("one"); }, ErrorCode::GameFull},
      {"closed room", [](Client& c) { c.joinRoom("closed"); }, ErrorCode::GameClosed},
      {"duplicate name", [](Client& c) { c.createRoom("one", {}); }, ErrorCode::GameIdAlreadyExists},
      // The only room with space is hidden, the others are full or closed.
      {"nothing open", [](Client& c) { c.joinRandomRoom(); }, ErrorCode::NoRandomMatchFound},
  };
  TestPeer& c = w.connect("c");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    c.rec.failures.clear();
    tc.call(*c.client);
    w.settle();
    ASSERT_EQ(c.rec.failures.size(), 1u);
    EXPECT_EQ(c.rec.failures[0], tc.expected);
    EXPECT_FALSE(c->inRoom());
  }
  // A hidden room is still joinable by name; an unnamed room gets a server-made name.
  c->joinRoom("hidden");
  w.settle();
  EXPECT_TRUE(c->inRoom());
  TestPeer& d = w.connect("d");
  d->createRoom("", {});
  w.settle();
  ASSERT_TRUE(d->inRoom());
  EXPECT_FALSE(d->room().name.empty());
  EXPECT_EQ(d->room().maxPlayers, 12);
  EXPECT_EQ(d.rec.log.back(), "joined");
  (void)hiddenOwner;
}

TEST(NetSession, MasterSwitchesToLowestActorWhenTheMasterLeaves) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  ASSERT_EQ(c->room().players.size(), 3u);
  EXPECT_EQ(c->room().players[0].nickname, "a");
  EXPECT_EQ(c->room().players[2].actorNumber, 3);
  EXPECT_TRUE(c->room().players[2].isLocal);

  a->leaveRoom();
  w.settle();
  EXPECT_EQ(a.rec.log.back(), "left");
  for (TestPeer* p : {&b, &c}) {
    EXPECT_EQ(p->rec.masters, std::vector<std::int32_t>{2});
    EXPECT_EQ((*p)->room().masterActor, 2);
    EXPECT_EQ((*p)->room().playerCount(), 2);
  }
  EXPECT_TRUE(b->isMasterClient());
  EXPECT_FALSE(c->isMasterClient());
  // A non-master leaving switches nothing.
  c->leaveRoom();
  w.settle();
  EXPECT_EQ(b.rec.masters.size(), 1u);
}

// A master that stops sending (killed, or a phone that lost the network) is replaced by the server
// within its away time, long before the connection times out; it keeps its place as a player.
TEST(NetSession, SilentMasterIsReplacedAndItsRoomObjectsPassOnWhileItKeepsItsPlace) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  SpawnOptions roomObject;
  roomObject.roomObject = true;
  const std::uint32_t bot = a->spawn("Bot", Vec3(0), Quat(1, 0, 0, 0), roomObject).viewIds.at(0);
  const std::uint32_t avatar = a->spawn("Avatar", Vec3(0), Quat(1, 0, 0, 0)).viewIds.at(0);
  w.settle();
  a.frozen = true;
  const double silentFrom = w.now();
  while (w.now() < silentFrom + 1.4) w.step();
  EXPECT_EQ(b->room().masterActor, 1) << "a short silence changes nothing";
  while (w.now() < silentFrom + 1.7) w.step();
  for (TestPeer* p : {&b, &c}) {
    EXPECT_EQ((*p)->room().masterActor, 2);
    EXPECT_EQ(p->rec.masters, std::vector<std::int32_t>{2});
    ASSERT_NE((*p)->player(1), nullptr) << "the silent master is still in the room";
    EXPECT_TRUE((*p)->player(1)->isAway);
    EXPECT_EQ((*p)->controllerOf(bot), 2) << "the bot passes to the new master";
    EXPECT_EQ((*p)->controllerOf(avatar), 1) << "a player's own avatar stays its own";
    EXPECT_EQ((*p)->controllerOf(7), 2) << "scene views follow the master";
  }
  EXPECT_TRUE(b->loadScene(5, "Level"));
  w.settle();
  EXPECT_EQ(c.rec.scenes.size(), 1u) << "the new master's load is followed";

  // Back again: a player among the others, not the master.
  a.frozen = false;
  w.settle();
  EXPECT_EQ(a->room().masterActor, 2);
  EXPECT_FALSE(a->isMasterClient());
  EXPECT_EQ(a->room().playerCount(), 3);
  EXPECT_FALSE(b->player(1)->isAway);
  EXPECT_EQ(a.rec.scenes.size(), 1u) << "the load it missed while silent reaches it";
}

// The room's scene is what the server accepted: the master asking for a load changes nothing until the
// server's SceneLoadEvent, which it gets like everyone else. A master replaced before its load reached
// the server is refused and keeps the room's scene and generation, so what it sends still counts.
TEST(NetSession, AMastersLoadCountsOnceTheServerConfirmsItAndARefusedOneChangesNothing) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  ASSERT_TRUE(a->loadScene(4, "Level"));
  EXPECT_EQ(a->sceneLoadsAwaited(), 1);
  EXPECT_FALSE(a->room().hasScene);
  EXPECT_EQ(a->sceneGeneration(), 0u);
  w.settle();
  for (TestPeer* p : {&a, &b}) {
    ASSERT_EQ(p->rec.scenes.size(), 1u);
    EXPECT_EQ(p->rec.scenes[0].sender, 1);
    EXPECT_EQ((*p)->room().sceneIndex, 4);
    EXPECT_EQ((*p)->sceneGeneration(), 1u);
  }
  EXPECT_EQ(a->sceneLoadsAwaited(), 0);

  a.frozen = true;
  const double silentFrom = w.now();
  while (w.now() < silentFrom + 1.7) w.step();
  ASSERT_EQ(b->room().masterActor, 2);
  ASSERT_TRUE(a->isMasterClient()) << "a has not heard of its replacement yet";
  ASSERT_TRUE(a->loadScene(5, "Other"));
  a.frozen = false;
  w.settle();
  EXPECT_EQ(a.rec.errors, std::vector<ErrorCode>{ErrorCode::NotMaster});
  EXPECT_EQ(a->sceneLoadsAwaited(), 0);
  EXPECT_EQ(a.rec.scenes.size(), 1u);
  EXPECT_EQ(b.rec.scenes.size(), 1u);
  EXPECT_EQ(a->room().sceneIndex, 4);
  EXPECT_EQ(a->sceneGeneration(), 1u);
  a->spawn("Player", {}, Quat(1, 0, 0, 0));
  w.settle();
  EXPECT_EQ(b.rec.spawns.size(), 1u) << "the refused master still spawns in the room's scene";
}

TEST(NetSession, LateJoinerGetsBufferedEventsOfTheCurrentSceneOnly) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  ASSERT_TRUE(a->loadScene(3, "WaitingRoom"));
  w.settle();
  SpawnEvent avatar = a->spawn("Player", {1, 2, 3}, Quat(1, 0, 0, 0));
  ASSERT_EQ(avatar.viewIds, std::vector<std::uint32_t>{1001});
  ValueList nine(9, Value(std::int32_t{4}));
  a->rpc(1001, kCostume, nine, RpcTarget::AllBuffered);
  a->rpc(1001, kPunch, {}, RpcTarget::All);
  w.settle();

  TestPeer& b = w.inRoom("b", "r", false);
  ASSERT_EQ(b.rec.scenes.size(), 1u);
  EXPECT_EQ(b.rec.scenes[0].sceneIndex, 3);
  EXPECT_EQ(b->room().sceneName, "WaitingRoom");
  ASSERT_EQ(b.rec.spawns.size(), 1u);
  EXPECT_EQ(b.rec.spawns[0].templateName, "Player");
  EXPECT_EQ(b.rec.spawns[0].sender, 1);
  EXPECT_EQ(b.rec.spawns[0].position, Vec3(1, 2, 3));
  ASSERT_EQ(b.rec.rpcs.size(), 1u);  // the unbuffered call is not replayed
  EXPECT_EQ(b.rec.rpcs[0].method, kCostume);
  EXPECT_EQ(b.rec.rpcs[0].args, nine);
  // Order as the binding needs it: joined, scene, spawn, then calls on the spawned object.
  auto at = [&](const std::string& s) { return std::find(b.rec.log.begin(), b.rec.log.end(), s) - b.rec.log.begin(); };
  EXPECT_LT(at("joined"), at("scene 3"));
  EXPECT_LT(at("scene 3"), at("spawn Player"));
  EXPECT_LT(at("spawn Player"), at("rpc MakeThemTrue"));

  // A new synchronised load drops everything buffered for the old scene.
  a->loadScene(4, "Level");
  w.settle();
  ASSERT_EQ(b.rec.scenes.size(), 2u);
  EXPECT_EQ(b.rec.scenes[1].sceneIndex, 4);
  EXPECT_EQ(b.rec.scenes[1].sender, 1);
  TestPeer& c = w.inRoom("c", "r", false);
  ASSERT_EQ(c.rec.scenes.size(), 1u);
  EXPECT_EQ(c.rec.scenes[0].sceneIndex, 4);
  EXPECT_TRUE(c.rec.spawns.empty());
  EXPECT_TRUE(c.rec.rpcs.empty());

  // A client with sync off hears no loads.
  c->setAutomaticallySyncScene(false);
  a->loadScene(5);
  w.settle();
  EXPECT_EQ(c.rec.scenes.size(), 1u);
  EXPECT_EQ(c->room().sceneIndex, 5);
  EXPECT_EQ(b.rec.scenes.size(), 3u);
}

TEST(NetSession, RpcTargetsAndTypedArguments) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  std::uint32_t view = a->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds.at(0);
  w.settle();
  const ValueList args = {Value(std::int32_t{-7}),   Value(2.5f),
                          Value(std::string("txt")), Value(true),
                          Value(Vec3(1, -2, 3)),     Value(Color{0.1f, 0.2f, 0.3f, 1})};

  a->rpc(view, kColour, args, RpcTarget::All);
  // The sender's own copy runs at once, inside the call.
  ASSERT_EQ(a.rec.rpcs.size(), 1u);
  EXPECT_EQ(a.rec.rpcs[0].sender, 1);
  a->rpc(view, kPunch, {}, RpcTarget::Others);
  EXPECT_EQ(a.rec.rpcs.size(), 1u);
  w.settle();
  EXPECT_EQ(a.rec.rpcs.size(), 1u);  // never echoed back
  for (TestPeer* p : {&b, &c}) {
    ASSERT_EQ(p->rec.rpcs.size(), 2u);
    EXPECT_EQ(p->rec.rpcs[0].method, kColour);
    EXPECT_EQ(p->rec.rpcs[0].args, args);
    EXPECT_EQ(p->rec.rpcs[0].sender, 1);
    EXPECT_EQ(p->rec.rpcs[0].viewId, view);
    EXPECT_EQ(p->rec.rpcs[1].method, kPunch);
  }
  // A call on another player's object is refused; on its own, the server stamps the real sender.
  b->rpc(view, kRagdoll, {}, RpcTarget::All);
  w.settle();
  EXPECT_EQ(b.rec.errors, std::vector<ErrorCode>{ErrorCode::NotOwner});
  EXPECT_EQ(c.rec.rpcs.size(), 2u);
  std::uint32_t own = b->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds.at(0);
  b->rpc(own, kRagdoll, {}, RpcTarget::All);
  w.settle();
  EXPECT_EQ(c.rec.rpcs.back().sender, 2);
}

/// A ball that anyone may take over, spawned by `owner`.
std::uint32_t spawnBall(TestPeer& owner) {
  SpawnOptions takeover;
  takeover.ownership = Ownership::Takeover;
  return owner->spawn("Ball", {}, Quat(1, 0, 0, 0), takeover).viewIds[0];
}

TEST(NetSession, OwnershipTakeoverIsAllowedAndFixedIsRefused) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  std::uint32_t ball = spawnBall(a);
  std::uint32_t avatar = a->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  w.settle();
  EXPECT_TRUE(a->isMine(ball));

  b->requestOwnership(ball);
  w.settle();
  for (TestPeer* p : {&a, &b, &c}) {
    ASSERT_EQ(p->rec.ownership.size(), 1u);
    EXPECT_EQ(p->rec.ownership[0].newOwner, 2);
    EXPECT_EQ(p->rec.ownership[0].previousOwner, 1);
    EXPECT_EQ((*p)->controllerOf(ball), 2);
  }
  EXPECT_TRUE(b->isMine(ball));
  // The new owner hands it on; a non-owner may not.
  a->transferOwnership(ball, 3);
  w.settle();
  EXPECT_EQ(a.rec.errors, std::vector<ErrorCode>{ErrorCode::NotOwner});
  b->transferOwnership(ball, 3);
  w.settle();
  EXPECT_EQ(c->controllerOf(ball), 3);

  for (auto call : {+[](Client&cl, std::uint32_t v) { cl.requestOwnership(v); },
                    +[](Client&cl, std::uint32_t v) { cl.transferOwnership(v, 2); }}) {
    b.rec.errors.clear();
    call(*b.client, avatar);
    w.settle();
    EXPECT_EQ(b.rec.errors, std::vector<ErrorCode>{ErrorCode::FixedOwnership});
  }
  a.rec.errors.clear();
  a->transferOwnership(avatar, 2);
  w.settle();
  EXPECT_EQ(a.rec.errors, std::vector<ErrorCode>{ErrorCode::FixedOwnership});
  EXPECT_EQ(c->controllerOf(avatar), 1);
  EXPECT_EQ(c.rec.ownership.size(), 2u);
}

// Two players pushing the ball both ask for it on every contact, several contacts a frame, and the
// answers come back within a frame: each asks once per answer and a few times a second at most, so
// neither runs into the server's message rate, which would drop the calls that follow with the flood.
TEST(NetSession, RepeatedTakeoverRequestsStayUnderTheMessageRate) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  std::uint32_t ball = spawnBall(a);
  std::uint32_t own = b->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  w.settle();
  const double seconds = 3, frame = 0.002;
  for (int f = 0; f < static_cast<int>(seconds / frame); ++f) {
    for (int contact = 0; contact < 5; ++contact)
      for (TestPeer* p : {&a, &b})
        if (!(*p)->isMine(ball)) (*p)->requestOwnership(ball);
    w.step(frame);
  }
  b->rpc(own, kRagdoll, {}, RpcTarget::All);
  w.settle();
  for (TestPeer* p : {&a, &b})
    EXPECT_EQ(std::count(p->rec.errors.begin(), p->rec.errors.end(), ErrorCode::RateLimited), 0);
  EXPECT_GE(c.rec.ownership.size(), 2u) << "the ball went back and forth";
  EXPECT_LE(c.rec.ownership.size(), 2 * seconds * 10 + 2) << "ten takeovers a second per player at most";
  ASSERT_FALSE(c.rec.rpcs.empty());
  EXPECT_EQ(c.rec.rpcs.back().method, kRagdoll);
}

TEST(NetSession, StateBundlesCarryOnlyChangedStateUnderTheMtu) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  // 16 views per spawn, 8 spawns: 128 views, far more than one datagram holds.
  SpawnOptions many;
  many.viewCount = 16;
  std::vector<std::uint32_t> views;
  for (int i = 0; i < 8; ++i)
    for (auto id : a->spawn("Crowd", {}, Quat(1, 0, 0, 0), many).viewIds) views.push_back(id);
  std::uint32_t bView = b->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  w.settle();

  auto snapshot = [](std::uint32_t id, float x) {
    StateSnapshot s;
    s.viewId = id;
    s.position = {x, 1.5f, -3.25f};
    s.rotation = glm::angleAxis(0.7f, glm::normalize(Vec3(0.2f, 1, 0.1f)));
    s.velocity = {0.5f, 0, -4};
    s.anim = {{0, 3.5f}, {1, 1}};
    return s;
  };
  for (auto id : views) a->submitState(snapshot(id, static_cast<float>(id % 100)));
  b->submitState(snapshot(bView, 7));
  w.settle(10);

  ASSERT_EQ(c.rec.states.size(), views.size() + 1);
  EXPECT_EQ(b.rec.states.size(), views.size());  // a peer never gets its own state back
  EXPECT_EQ(a.rec.states.size(), 1u);
  for (auto n : w.net().stateDatagramSizes()) EXPECT_LE(n, proto::kPathMtu);
  EXPECT_GT(w.net().stateDatagramSizes().size(), 3u);  // really split

  // Quantisation keeps what the game needs.
  const StateSnapshot& got = *std::find_if(c.rec.states.begin(), c.rec.states.end(),
                                           [&](const StateSnapshot& s) { return s.viewId == bView; });
  StateSnapshot want = snapshot(bView, 7);
  EXPECT_NEAR(glm::distance(got.position, want.position), 0, 1.0 / 256);
  EXPECT_NEAR(std::abs(glm::dot(got.rotation, want.rotation)), 1, 1e-4);
  EXPECT_NEAR(glm::distance(got.velocity, want.velocity), 0, 1.0 / 128);
  ASSERT_EQ(got.anim.size(), 2u);
  EXPECT_EQ(got.anim[0], (AnimParam{0, 3.5f}));
  EXPECT_GT(got.timestamp, 0);

  // Nothing changed: nothing sent. One view changed: only it.
  std::size_t before = w.net().stateDatagramSizes().size();
  c.rec.states.clear();
  w.settle(20);
  EXPECT_EQ(w.net().stateDatagramSizes().size(), before);
  a->submitState(snapshot(views[5], 42));
  w.settle(10);
  ASSERT_EQ(c.rec.states.size(), 1u);
  EXPECT_EQ(c.rec.states[0].viewId, views[5]);
  EXPECT_FLOAT_EQ(c.rec.states[0].position.x, 42);
}

TEST(NetSession, TeamsSetTeamPropertyAndRefuseSecondOrUnknownTeam) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  for (TestPeer* p : {&a, &b}) (*p)->setTeams({{"Red", 1}, {"Blue", 2}});
  log::Capture logs;
  EXPECT_TRUE(a->joinTeam("Red"));
  EXPECT_FALSE(a->joinTeam("Blue"));
  EXPECT_FALSE(b->joinTeam("Green"));
  EXPECT_TRUE(logs.contains("already in team 'Red'"));
  EXPECT_TRUE(logs.contains("no such team"));
  w.settle();
  const Player* aOnB = b->player(1);
  ASSERT_NE(aOnB, nullptr);
  EXPECT_EQ(asInt(aOnB->customProperties.at("_pt")), 1);
  ASSERT_TRUE(b->teamOf(*aOnB).has_value());
  EXPECT_EQ(b->teamOf(*aOnB)->name, "Red");
  EXPECT_EQ(b->teamMembers("Red").size(), 1u);
  EXPECT_TRUE(b->teamMembers("Blue").empty());
  // After leaving, another team may be joined.
  EXPECT_TRUE(a->leaveTeam());
  EXPECT_TRUE(a->joinTeam("Blue"));
  w.settle();
  EXPECT_EQ(b->teamOf(*b->player(1))->name, "Blue");
}

TEST(NetSession, PropertyWritesReachEveryPeerAndMatchScoreAdds) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  for (TestPeer* p : {&a, &b, &c}) EXPECT_EQ(registry::getScore(*(*p)->player(2)), 0);
  registry::addScore(*b.client, 15);
  EXPECT_EQ(registry::getScore(*b->localPlayer()), 15);  // the writer reads its own write at once
  registry::addScore(*b.client, -5);
  b->setLocalPlayerProperties({{"Kills", std::int32_t{3}}});
  a->setRoomProperties({{"M", std::string("League")}});
  b->setNickname("bee");
  w.settle();
  for (TestPeer* p : {&a, &b, &c}) {
    const Player* bp = (*p)->player(2);
    EXPECT_EQ(registry::getScore(*bp), 10);
    EXPECT_EQ(asInt(bp->customProperties.at("Kills")), 3);
    EXPECT_EQ(bp->nickname, "bee");
    EXPECT_EQ(asText((*p)->room().customProperties.at("M")), "League");
  }
  EXPECT_NE(std::find(c.rec.log.begin(), c.rec.log.end(), "player props 2"), c.rec.log.end());
  EXPECT_NE(std::find(c.rec.log.begin(), c.rec.log.end(), "room props"), c.rec.log.end());
  // A late joiner gets the current tables, and a set of 0 clears the match score.
  registry::setScore(*b.client, 0);
  w.settle();
  TestPeer& d = w.inRoom("d", "r", false);
  EXPECT_EQ(registry::getScore(*d->player(2)), 0);
  EXPECT_EQ(asInt(d->player(2)->customProperties.at("Kills")), 3);
  EXPECT_EQ(asText(d->room().customProperties.at("M")), "League");
  // A non-master's room write is refused on the client already.
  EXPECT_FALSE(c->setRoomProperties({{"M", std::string("Quick")}}));
}

TEST(NetSession, LeavingPlayersObjectsGoAndMasterObjectsPassToTheNewMaster) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  a->loadScene(4);
  w.settle();  // b spawns in the new scene, not in the one the load left
  std::uint32_t aAvatar = a->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  SpawnOptions bot;
  bot.roomObject = true;
  std::uint32_t botView = a->spawn("Bot", {}, Quat(1, 0, 0, 0), bot).viewIds[0];
  a->rpc(aAvatar, kColour, {Value(1.0f), Value(0.0f), Value(0.0f)}, RpcTarget::AllBuffered);
  std::uint32_t bAvatar = b->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  w.settle();
  EXPECT_EQ(c->controllerOf(botView), 1);

  a->leaveRoom();
  w.settle();
  ASSERT_EQ(c.rec.removed.size(), 1u);
  EXPECT_EQ(c.rec.removed[0].actor, 1);
  EXPECT_EQ(c.rec.removed[0].viewIds, std::vector<std::uint32_t>{aAvatar});
  EXPECT_EQ(c->controllerOf(botView), 2);
  EXPECT_TRUE(b->isMine(botView));
  // Scene views follow the master as well.
  EXPECT_TRUE(b->isMine(7));

  // A late joiner sees the bot (owned by the new master) and b's avatar, nothing of a.
  TestPeer& d = w.inRoom("d", "r", false);
  std::vector<std::string> templates;
  for (const auto& s : d.rec.spawns) templates.push_back(s.templateName);
  EXPECT_EQ(templates, (std::vector<std::string>{"Bot", "Player"}));
  EXPECT_EQ(d.rec.spawns[1].viewIds[0], bAvatar);
  EXPECT_TRUE(d.rec.rpcs.empty());
  EXPECT_EQ(d->controllerOf(botView), 2);
  // The new master's state for the bot is accepted and relayed.
  StateSnapshot s;
  s.viewId = botView;
  s.position = {3, 0, 0};
  b->submitState(s);
  w.settle(10);
  EXPECT_TRUE(b.rec.errors.empty());
  ASSERT_FALSE(d.rec.states.empty());
  EXPECT_EQ(d.rec.states.back().viewId, botView);
}

TEST(NetSession, EachDisconnectReachesTheCallbackWithItsCause) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  TestPeer& d = w.connect("d");

  a->disconnect();
  w.settle();
  EXPECT_EQ(a.rec.disconnects, std::vector<DisconnectCause>{DisconnectCause::ClientDisconnect});
  EXPECT_EQ(b->room().playerCount(), 2);
  EXPECT_EQ(b->room().masterActor, 2);

  w.net().sever(w.net().peers().front());  // b's link
  w.settle();
  EXPECT_EQ(b.rec.disconnects, std::vector<DisconnectCause>{DisconnectCause::ClientTimeout});
  EXPECT_EQ(c->room().playerCount(), 1);
  EXPECT_TRUE(c->isMasterClient());

  w.net().server().kick(w.net().peers().front());  // c
  w.settle();
  EXPECT_EQ(c.rec.disconnects, std::vector<DisconnectCause>{DisconnectCause::Kicked});
  EXPECT_FALSE(c->isConnected());

  w.net().server().shutdown();
  w.settle();
  EXPECT_EQ(d.rec.disconnects, std::vector<DisconnectCause>{DisconnectCause::ServerShutdown});
  EXPECT_EQ(w.net().server().peerCount(), 0u);
  for (TestPeer* p : {&a, &b, &c, &d}) EXPECT_FALSE((*p)->connectFailure()) << "each was accepted first";
  // The menu says why a match ended: every loss but the client's own leave is recorded.
  EXPECT_FALSE(a->connectionLost());
  ASSERT_TRUE(b->connectionLost());
  EXPECT_EQ(b->connectionLost()->what().rfind("lost the connection to the room server", 0), 0u);
  EXPECT_EQ(b->connectionLost()->why(), "no answer");
  ASSERT_TRUE(d->connectionLost());
  EXPECT_EQ(d->connectionLost()->cause, DisconnectCause::ServerShutdown);
  EXPECT_TRUE(b->connect());
  EXPECT_FALSE(b->connectionLost()) << "a new attempt starts clean";
}

TEST(NetSession, RefusedWhenVersionDiffersOrServerIsFull) {
  server::Limits limits;
  limits.maxPeers = 1;
  NetTestWorld w(limits);
  TestPeer& a = w.connect("a");
  EXPECT_TRUE(a->isConnected());
  TestPeer& b = w.connect("b");
  EXPECT_EQ(b.rec.disconnects, std::vector<DisconnectCause>{DisconnectCause::Refused});
  ASSERT_TRUE(b->connectFailure()) << "refused before the welcome: the connect failed";
  EXPECT_EQ(b->connectFailure()->describe(),
            "could not connect to the room server: the server is full (1 players); try again later");

  a->disconnect();
  w.settle();
  b->connect();
  w.settle();
  EXPECT_TRUE(b->isConnected());
  EXPECT_FALSE(b->connectFailure()) << "the next attempt starts clean";
  b->disconnect();
  w.settle();
  // A client of another protocol version is refused.
  auto t = w.net().transportFactory()();
  t->connect();
  TransportEvent ev;
  bool refused = false;
  for (int i = 0; i < 30 && !refused; ++i) {
    w.step();
    while (t->poll(ev)) {
      if (ev.kind == TransportEvent::Kind::Connected) {
        proto::Hello h;
        h.version = proto::kProtocolVersion + 1;
        auto p = proto::encode(h);
        t->send(0, p);
      }
      if (ev.kind == TransportEvent::Kind::Disconnected) refused = ev.cause == DisconnectCause::Refused;
    }
  }
  EXPECT_TRUE(refused);
}

TEST(NetSession, SpawnAndCallThatCrossTheMastersLoadReachNeitherTheNewSceneNorLateJoiners) {
  // b acts in the scene it still shows while the master's load is on its way: the server sees the load
  // first, then b's spawn and buffered call, which belong to the scene the room has left.
  LinkConditions slow;
  slow.delay = 0.05;
  NetTestWorld w({}, slow);
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  a->loadScene(1);
  w.settle();
  std::uint32_t bOld = b->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  w.settle();
  a.rec = Recorder{};
  b.rec = Recorder{};

  a->loadScene(2);
  w.step();
  w.step();
  ASSERT_TRUE(b.rec.scenes.empty());  // b has not seen the load yet
  b->spawn("Bot", {}, Quat(1, 0, 0, 0));
  b->rpc(bOld, "Taunt", {}, RpcTarget::AllBuffered);
  w.settle();
  ASSERT_EQ(b.rec.scenes.size(), 1u);
  EXPECT_EQ(b.rec.errors, (std::vector<ErrorCode>{ErrorCode::StaleScene, ErrorCode::StaleScene}));
  EXPECT_TRUE(a.rec.spawns.empty());
  EXPECT_TRUE(a.rec.rpcs.empty());

  // Having followed the load, b's spawns count again.
  b->spawn("Player", {}, Quat(1, 0, 0, 0));
  w.settle();
  TestPeer& c = w.inRoom("c", "r", false);
  std::vector<std::string> templates;
  for (const auto& e : c.rec.spawns) templates.push_back(e.templateName);
  EXPECT_EQ(templates, std::vector<std::string>{"Player"});
  EXPECT_TRUE(c.rec.rpcs.empty());
  ASSERT_EQ(c.rec.scenes.size(), 1u);
  EXPECT_EQ(c.rec.scenes[0].sceneIndex, 2);
  EXPECT_TRUE(a.rec.errors.empty());
}

TEST(NetSession, LeavingInactiveIsALeaveThatTellsTheOthers) {
  NetTestWorld w;
  TestPeer& a = w.inRoom("a", "r", true);
  TestPeer& b = w.inRoom("b", "r", false);
  TestPeer& c = w.inRoom("c", "r", false);
  std::uint32_t bAvatar = b->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
  w.settle();
  b->leaveRoom(true);
  c->leaveRoom(false);
  w.settle();
  ASSERT_EQ(a.rec.left.size(), 2u);
  EXPECT_EQ(a.rec.left[0].actorNumber, 2);
  EXPECT_TRUE(a.rec.left[0].isInactive);
  EXPECT_EQ(a.rec.left[1].actorNumber, 3);
  EXPECT_FALSE(a.rec.left[1].isInactive);
  // Otherwise exactly a leave: objects gone, place free, and coming back is a new actor.
  ASSERT_EQ(a.rec.removed.size(), 1u);
  EXPECT_EQ(a.rec.removed[0].viewIds, std::vector<std::uint32_t>{bAvatar});
  EXPECT_EQ(a->room().playerCount(), 1);
  b->joinRoom("r");
  w.settle();
  ASSERT_TRUE(b->inRoom());
  EXPECT_EQ(b->localActor(), 4);
  EXPECT_EQ(a->controllerOf(bAvatar), 0);
}

TEST(NetSession, DeterministicUnderDelayLossAndReordering) {
  // Same seed, same conditions: the same sequence of callbacks; the reliable channel loses nothing.
  auto run = [] {
    LinkConditions cond;
    cond.delay = 0.03;
    cond.jitter = 0.05;
    cond.loss = 0.2;
    NetTestWorld w({}, cond, 42);
    TestPeer& a = w.inRoom("a", "r", true);
    TestPeer& b = w.inRoom("b", "r", false);
    std::uint32_t v = a->spawn("Player", {}, Quat(1, 0, 0, 0)).viewIds[0];
    for (int i = 0; i < 100; ++i) {
      StateSnapshot s;
      s.viewId = v;
      s.position = {static_cast<float>(i), 0, 0};
      a->submitState(s);
      if (i % 10 == 0) a->rpc(v, kPunch, {}, RpcTarget::Others);
      w.step(0.02);
    }
    w.settle(50);
    std::vector<float> xs;
    for (const auto& s : b.rec.states) xs.push_back(s.position.x);
    return std::make_pair(b.rec.rpcs.size(), xs);
  };
  auto first = run();
  auto second = run();
  EXPECT_EQ(first.first, 10u);
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first.second.empty());
  EXPECT_TRUE(std::is_sorted(first.second.begin(), first.second.end()));  // sequenced: never older
}

}  // namespace
}  // namespace ka::net::test
