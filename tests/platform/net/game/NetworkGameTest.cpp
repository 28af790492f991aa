// Networked objects across peers: spawns, remote calls, buffered events for late joiners, messages held
// during a scene load, and smooth state sync under latency and loss.
#include <gtest/gtest.h>

#include <set>

#include "platform/core/TypeRegistry.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/net/game/NetworkView.h"
#include "support/TempAssets.h"
#include "support/TestWorld.h"

namespace ka {
namespace {

class Pinger : public Component {
public:
  std::vector<int> pings;
  void Ping(int n) { pings.push_back(n); }
};

class Mover : public Component {
public:
  float speed = 0;
  void Update() override {
    auto* v = gameObject().getComponent<net::NetworkView>();
    if (v && v->isMine())
      gameObject().setPosition(gameObject().position() + Vec3(speed * engine().time().deltaTime, 0, 0));
  }
};

class Joiner : public net::NetworkCallbacks {
public:
  int joined = 0;
  void OnJoinedRoom() override { ++joined; }
};

class NetworkGameTest : public ::testing::Test {
protected:
  void SetUp() override {
    net::registerTypes();
    TypeRegistry::global().add<Pinger>("Pinger").method("Ping", &Pinger::Ping);
    TypeRegistry::global().add<Mover>("Mover");
    TypeRegistry::global().add<Joiner>("Joiner");
    assets.buildList(4);
    assets.scene(0, R"([{"name":"Menu","components":[{"type":"Joiner"}]}])");
    assets.scene(1,
                 R"([{"name":"Board","components":[{"type":"NetworkView","fields":{"viewId":5}},{"type":"Pinger"}]}])");
    assets.scene(2, R"([{"name":"Level2"}])");
    assets.scene(3, R"([{"name":"Level3"}])");
    assets.write("templates/Avatar.json", R"({"name":"Avatar","components":[
      {"type":"NetworkView","fields":{"syncTransform":true}},{"type":"Pinger"},{"type":"Mover"}]})");
  }

  /// Peer 0 creates room "r" and loads scene 1; the others join it.
  void meet(test::TestWorld& w, int peers) {
    auto& host = w.addPeer("host", 0);
    host.network->connectUsingSettings();
    w.advance(0.2);
    host.engine->makeCurrent();
    host.network->client().createRoom("r", {});
    w.advance(0.2);
    host.engine->makeCurrent();
    host.network->loadLevel(1);
    w.advance(0.2);
    for (int i = 1; i < peers; ++i) join(w, "p" + std::to_string(i));
  }
  test::Peer& join(test::TestWorld& w, const std::string& name) {
    auto& p = w.addPeer(name, 0);
    p.network->connectUsingSettings();
    w.advance(0.2);
    p.engine->makeCurrent();
    p.network->client().joinRoom("r");
    w.advance(0.5);
    return p;
  }
  static Ref<GameObject> findIn(test::Peer& p, const std::string& name) {
    p.engine->makeCurrent();
    return p.engine->find(name);
  }

  test::TempAssets assets;
};

TEST_F(NetworkGameTest, SpawnsAndRemoteCallsReachEveryPeer) {
  test::TestWorld w(assets.dir());
  meet(w, 2);
  auto& host = w.peer(0);
  auto& guest = w.peer(1);
  EXPECT_EQ(guest.engine->activeSceneIndex(), 1) << "a joiner loads the room's scene";

  host.engine->makeCurrent();
  auto mine = host.network->instantiate("Avatar", Vec3(1, 2, 3), Quat(1, 0, 0, 0));
  ASSERT_TRUE(mine);
  auto* view = mine->getComponent<net::NetworkView>();
  EXPECT_TRUE(view->isMine());
  w.advance(0.2);

  auto copy = findIn(guest, "Avatar");
  ASSERT_TRUE(copy);
  auto* copyView = copy->getComponent<net::NetworkView>();
  EXPECT_EQ(copyView->id(), view->id());
  EXPECT_FALSE(copyView->isMine());
  EXPECT_EQ(copyView->ownerNickname(), "host");
  EXPECT_EQ(copy->position(), Vec3(1, 2, 3));

  host.engine->makeCurrent();
  view->rpc("Ping", net::RpcTarget::All, {Value(std::int32_t{3})});
  EXPECT_EQ(mine->getComponent<Pinger>()->pings, std::vector<int>{3}) << "the sender's copy runs at once";
  view->rpc("Ping", net::RpcTarget::Others, {Value(std::int32_t{4})});
  w.advance(0.2);
  EXPECT_EQ(mine->getComponent<Pinger>()->pings, std::vector<int>{3});
  EXPECT_EQ(copy->getComponent<Pinger>()->pings, (std::vector<int>{3, 4}));

  // Scene objects: the master controls them; its call reaches the copy on every peer.
  auto board = findIn(guest, "Board");
  ASSERT_TRUE(board);
  EXPECT_FALSE(board->getComponent<net::NetworkView>()->isMine());
  findIn(host, "Board")->getComponent<net::NetworkView>()->rpc("Ping", net::RpcTarget::All, {Value(std::int32_t{9})});
  w.advance(0.2);
  EXPECT_EQ(board->getComponent<Pinger>()->pings, std::vector<int>{9});
}

TEST_F(NetworkGameTest, LateJoinerGetsBufferedEventsOfTheCurrentSceneOnly) {
  test::TestWorld w(assets.dir());
  meet(w, 1);
  auto& host = w.peer(0);
  host.engine->makeCurrent();
  auto mine = host.network->instantiate("Avatar", Vec3(0), Quat(1, 0, 0, 0));
  mine->getComponent<net::NetworkView>()->rpc("Ping", net::RpcTarget::AllBuffered, {Value(std::int32_t{7})});
  mine->getComponent<net::NetworkView>()->rpc("Ping", net::RpcTarget::All, {Value(std::int32_t{8})});
  w.advance(0.2);

  auto& late = join(w, "late");
  auto copy = findIn(late, "Avatar");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getComponent<Pinger>()->pings, std::vector<int>{7}) << "only the buffered call is replayed";

  host.engine->makeCurrent();
  host.network->loadLevel(2);
  w.advance(0.5);
  auto& later = join(w, "later");
  EXPECT_EQ(later.engine->activeSceneIndex(), 2);
  EXPECT_FALSE(findIn(later, "Avatar")) << "a new scene drops the old scene's buffered spawns";
}

TEST_F(NetworkGameTest, MessagesArrivingDuringASceneLoadGoToTheNewScene) {
  test::TestWorld w(assets.dir());
  meet(w, 2);
  auto& host = w.peer(0);
  auto& guest = w.peer(1);
  // A slow guest reads the load and the host's first spawn in the new scene at once.
  guest.paused = true;
  host.engine->makeCurrent();
  host.network->loadLevel(2);
  w.advance(0.1);
  ASSERT_EQ(host.engine->activeSceneIndex(), 2);
  host.engine->makeCurrent();
  host.network->instantiate("Avatar", Vec3(4, 0, 0), Quat(1, 0, 0, 0));
  w.advance(0.1);
  guest.paused = false;
  w.advance(0.5);
  EXPECT_EQ(guest.engine->activeSceneIndex(), 2);
  auto copy = findIn(guest, "Avatar");
  ASSERT_TRUE(copy) << "the spawn was held until the new scene existed";
  EXPECT_EQ(guest.network->heldMessages(), 0u);
}

TEST_F(NetworkGameTest, CallsForVanishedObjectsAreDroppedWithAWarning) {
  test::TestWorld w(assets.dir());
  meet(w, 2);
  auto& host = w.peer(0);
  host.engine->makeCurrent();
  auto mine = host.network->instantiate("Avatar", Vec3(0), Quat(1, 0, 0, 0));
  w.advance(0.2);
  auto copy = findIn(w.peer(1), "Avatar");
  ASSERT_TRUE(copy);
  w.peer(1).engine->destroy(*copy);
  w.advance(0.1);
  host.engine->makeCurrent();
  mine->getComponent<net::NetworkView>()->rpc("Ping", net::RpcTarget::Others, {Value(std::int32_t{1})});
  w.advance(0.2);
  EXPECT_TRUE(w.logs().contains("remote call Ping for view"));
}

// A master replaced (it went silent) after it decided on the next level but before the server handled
// its load. The new master's load reaches the server before or after the refused one, and the new master
// may go silent in turn and hand the room back. Every peer stays in the scene the room is in: nobody
// ever shows the refused level, and whoever is the master afterwards can still move the room on.
struct MasterChangeCase {
  const char* name;
  bool newMasterLoadsFirst;
  bool handedBack;  ///< the new master goes silent too, so the old one is the master again
};

class MasterChangeDuringLoad : public NetworkGameTest, public ::testing::WithParamInterface<MasterChangeCase> {};

TEST_P(MasterChangeDuringLoad, EveryPeerStaysInTheRoomsScene) {
  const MasterChangeCase c = GetParam();
  test::TestWorld w(assets.dir());
  meet(w, 3);
  auto& a = w.peer(0);
  auto& b = w.peer(1);
  auto& watcher = w.peer(2);  // never the master: its client knows the room's scene as the server does
  std::vector<std::set<int>> shown(3);
  auto run = [&](double seconds) {
    const double end = w.now() + seconds - 1e-9;
    while (w.now() < end) {
      w.frame();
      for (std::size_t i = 0; i < 3; ++i) shown[i].insert(w.peer(i).engine->activeSceneIndex());
    }
  };
  a.paused = true;
  run(1.7);
  ASSERT_EQ(watcher.network->client().room().masterActor, 2) << "the silent master was replaced";
  if (c.newMasterLoadsFirst) in(b, [&] { return b.network->loadLevel(3); });
  run(0.2);
  // The old master has not heard of its replacement yet, and decides on level 2.
  in(a, [&] {
    EXPECT_TRUE(a.network->isMasterClient());
    return a.network->loadLevel(2);
  });
  a.paused = false;
  run(0.3);
  if (c.handedBack) {
    b.paused = true;
    run(1.7);
    b.paused = false;
    ASSERT_EQ(watcher.network->client().room().masterActor, 1) << "the old master is the master again";
  }
  if (!c.newMasterLoadsFirst && !c.handedBack) in(b, [&] { return b.network->loadLevel(3); });
  run(1.0);
  const int room = watcher.network->client().room().sceneIndex;
  EXPECT_EQ(room, c.newMasterLoadsFirst || !c.handedBack ? 3 : 1);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w.peer(i).engine->activeSceneIndex(), room) << "peer " << i;
    EXPECT_FALSE(shown[i].count(2)) << "peer " << i << " showed the level the server refused";
  }
  // The room goes on: whoever is the master now loads the next level, and everybody follows.
  auto& master = watcher.network->client().room().masterActor == 1 ? a : b;
  in(master, [&] { return master.network->loadLevel(2); });
  run(0.5);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(w.peer(i).engine->activeSceneIndex(), 2) << "peer " << i;
}

INSTANTIATE_TEST_SUITE_P(Orders, MasterChangeDuringLoad,
                         ::testing::Values(MasterChangeCase{"RefusedFirst", false, false},
                                           MasterChangeCase{"NewMastersLoadFirst", true, false},
                                           MasterChangeCase{"RefusedThenHandedBack", false, true},
                                           MasterChangeCase{"NewMastersLoadFirstThenHandedBack", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(NetworkGameTest, RemoteCopiesFollowSmoothlyUnderLatencyAndLoss) {
  net::LinkConditions bad;
  bad.delay = 0.05;  // 100 ms round trip
  bad.jitter = 0.01;
  bad.loss = 0.05;
  test::TestWorld w(assets.dir(), bad, 3);
  meet(w, 2);
  auto& host = w.peer(0);
  host.engine->makeCurrent();
  auto mine = host.network->instantiate("Avatar", Vec3(0), Quat(1, 0, 0, 0));
  mine->getComponent<Mover>()->speed = 5;
  w.advance(1.0);
  auto copy = findIn(w.peer(1), "Avatar");
  ASSERT_TRUE(copy);
  float last = copy->position().x;
  float worstStep = 0;
  float worstLag = 0;
  for (int i = 0; i < 240; ++i) {
    w.frame();
    float x = copy->position().x;
    EXPECT_GE(x, last - 1e-3f) << "a copy never jumps back";
    worstStep = std::max(worstStep, x - last);
    worstLag = std::max(worstLag, mine->position().x - x);
    last = x;
  }
  const float perFrame = 5.0f / 60;
  EXPECT_LT(worstStep, perFrame * 3) << "no visible jumps";
  EXPECT_GT(worstLag, 5 * 0.1f) << "shown about 100 ms in the past";
  EXPECT_LT(worstLag, 5 * 0.4f);
}

}  // namespace
}  // namespace ka
