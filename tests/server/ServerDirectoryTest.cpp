// The server's side of a directory, against a directory the test answers itself: creates wait for their
// claim, names are released when their rooms (or their creators) go, other servers' rooms reach the lobby,
// and what needs the directory is refused while it is away.
#include <gtest/gtest.h>

#include <deque>

#include "platform/net/NetTestWorld.h"
#include "server/Server.h"

namespace ka::net::test {
namespace {

using server::DirectoryEvent;
using server::DirectoryRoom;
using Kind = DirectoryEvent::Kind;

// Runs a server in a simulated network while the test plays the directory: what the server asks
// for lands in claims, updates and releases, and what the directory answers is queued in events.
// poll hands out one queued event per call, in the order pushed, and returns false once the queue
// is empty. Cluster wires the two together and starts with the directory connected. Requests and
// events take effect as settle runs the world, so a test requests or queues first, settles, and
// then checks the recorded calls and what the peers noted.
struct FakeDirectory : server::RoomDirectory {
  std::string id = "self";
  std::string address = "10.0.0.1:5055";
  std::vector<DirectoryRoom> claims, updates;
  std::vector<std::string> releases;
  std::deque<DirectoryEvent> events;

  const std::string& serverId() const override { return id; }
  const std::string& publicAddress() const override { return address; }
  void claim(const DirectoryRoom& room) override { claims.push_back(room); }
  void update(const DirectoryRoom& room) override { updates.push_back(room); }
  void release(const std::string& name) override { releases.push_back(name); }
  void setLoad(std::uint32_t) override {}
  bool poll(DirectoryEvent& out) override {
    if (events.empty()) return false;
    out = events.front();
    events.pop_front();
    return true;
  }
  // The holder decides the kind of refusal: "srv-b" gives a server id and the text "taken by
  // srv-b", while an empty holder gives no id and "unreachable". Bob and cid get different errors
  // below for that reason.
  void say(Kind kind, const std::string& name = {}, const std::string& holder = {}) {
    DirectoryEvent ev;
    ev.kind = kind;
    ev.room.name = name;
    ev.server.id = holder;
    ev.text = holder.empty() ? "unreachable" : "taken by " + holder;
    events.push_back(ev);
  }
  void remote(const std::string& name, std::uint8_t players, const std::string& server = "other") {
    DirectoryEvent ev;
    ev.kind = Kind::RoomChanged;
    ev.room = {name, server, "10.0.0.2:5055", players, 4, true, true, 1, {{"M", std::string("League")}}};
    events.push_back(ev);
  }
};

struct Cluster {
  NetTestWorld w;
  FakeDirectory dir;
  Cluster() {
    w.net().server().setDirectory(&dir);
    dir.say(Kind::Connected);
    w.settle(2);
  }
};

TEST(ServerDirectory, ACreateWaitsForItsClaimAndFailsWithTheReasonWhenRefused) {
  Cluster c;
  TestPeer& ann = c.w.connect("ann");
  ann->createRoom("arena", {});
  c.w.settle();
  ASSERT_EQ(c.dir.claims.size(), 1u);
  EXPECT_EQ(c.dir.claims[0].name, "arena");
  EXPECT_EQ(c.dir.claims[0].playerCount, 1);
  EXPECT_FALSE(ann->inRoom()) << "not before the name is this server's";
  // The first create is still waiting, as no Claimed event has been queued, so this one is refused
  // at once while the first stays pending and succeeds below.
  ann->createRoom("other", {});
  c.w.settle();
  EXPECT_EQ(ann.rec.failures, std::vector<ErrorCode>{ErrorCode::OperationNotAllowed}) << "one create at a time";
  c.dir.say(Kind::Claimed, "arena");
  c.w.settle();
  ASSERT_TRUE(ann->inRoom());

  TestPeer& bob = c.w.connect("bob");
  TestPeer& cid = c.w.connect("cid");
  bob->createRoom("taken", {});
  cid->createRoom("nowhere", {});
  c.w.settle();
  c.dir.say(Kind::ClaimRefused, "taken", "srv-b");
  c.dir.say(Kind::ClaimRefused, "nowhere");
  c.w.settle();
  EXPECT_EQ(bob.rec.failures, std::vector<ErrorCode>{ErrorCode::GameIdAlreadyExists});
  EXPECT_EQ(cid.rec.failures, std::vector<ErrorCode>{ErrorCode::OperationNotAllowed});
  // A refused name was never held by this server, so releasing it could give up another server's
  // claim.
  EXPECT_TRUE(c.dir.releases.empty());
}

TEST(ServerDirectory, NamesAreReleasedWhenTheirRoomOrTheirWaitingCreatorGoes) {
  Cluster c;
  TestPeer& ann = c.w.connect("ann");
  TestPeer& bob = c.w.connect("bob");
  ann->createRoom("arena", {});
  bob->createRoom("orphan", {});
  // Both creates have to reach the server before bob leaves; otherwise there might be no orphan
  // claim left to answer.
  c.w.settle();
  bob->disconnect();  // before its claim is answered
  c.w.settle();
  c.dir.say(Kind::Claimed, "arena");
  // The grant arrives with no creator left to open the room, so the server holds a name without a
  // room and has to hand it back.
  c.dir.say(Kind::Claimed, "orphan");
  c.w.settle();
  EXPECT_EQ(c.dir.releases, std::vector<std::string>{"orphan"});
  ASSERT_TRUE(ann->inRoom());
  TestPeer& cid = c.w.connect("cid");
  cid->joinRoom("arena");
  c.w.settle();
  ASSERT_FALSE(c.dir.updates.empty());
  EXPECT_EQ(c.dir.updates.back().playerCount, 2);
  EXPECT_EQ(c.dir.updates.back().address, "10.0.0.1:5055");
  ann->leaveRoom();
  cid->leaveRoom();
  c.w.settle();
  EXPECT_EQ(c.dir.releases, (std::vector<std::string>{"orphan", "arena"}));
}

TEST(ServerDirectory, OtherServersRoomsAreListedAndLeaveWithTheirServer) {
  Cluster c;
  TestPeer& ann = c.w.connect("ann");
  ann->joinLobby();
  c.w.settle();
  c.dir.remote("far", 2);
  c.dir.remote("mine", 1, "self");  // this server's own report comes back too: not listed twice
  c.w.settle();
  ASSERT_FALSE(ann.rec.roomLists.empty());
  const auto& appeared = ann.rec.roomLists.back();
  // This server has no room called "mine", so the echoed report adds nothing at all and one entry
  // remains.
  ASSERT_EQ(appeared.size(), 1u);
  EXPECT_EQ(appeared[0].name, "far");
  EXPECT_EQ(appeared[0].playerCount, 2);
  EXPECT_EQ(appeared[0].customProperties, (PropertyTable{{"M", std::string("League")}}));
  TestPeer& late = c.w.connect("late");
  late->joinLobby();
  c.w.settle();
  ASSERT_FALSE(late.rec.roomLists.empty());
  EXPECT_EQ(late.rec.roomLists.front().size(), 1u) << "the full list holds the other servers' rooms";

  ann->createRoom("far", {});
  c.w.settle();
  EXPECT_EQ(ann.rec.failures, std::vector<ErrorCode>{ErrorCode::GameIdAlreadyExists});
  EXPECT_TRUE(c.dir.claims.empty()) << "refused without asking the directory";

  DirectoryEvent gone;
  gone.kind = Kind::ServerRemoved;
  gone.server.id = "other";
  c.dir.events.push_back(gone);
  c.w.settle();
  // A removal reaches the lobby as an entry with removedFromList set, not as a shorter list, so
  // the check looks for far in the newest list instead of for its absence.
  ASSERT_FALSE(late.rec.roomLists.back().empty());
  EXPECT_EQ(late.rec.roomLists.back()[0].name, "far");
  EXPECT_TRUE(late.rec.roomLists.back()[0].removedFromList);
}

TEST(ServerDirectory, WithoutTheDirectoryOnlyThisServersRoomsCanBeJoined) {
  Cluster c;
  TestPeer& ann = c.w.connect("ann");
  c.dir.remote("far", 1);
  c.w.settle();
  ann->createRoom("near", {});
  c.w.settle();
  c.dir.say(Kind::Claimed, "near");
  // Queued after the grant, so the server opens near first and loses the directory second; the
  // other way round, the claim would be answered while the directory is away.
  c.dir.say(Kind::Disconnected);
  c.w.settle();
  ASSERT_TRUE(ann->inRoom());
  TestPeer& bob = c.w.connect("bob");
  bob->joinRoom("far");
  c.w.settle();
  bob->createRoom("new", {});
  c.w.settle();
  EXPECT_EQ(bob.rec.failures, (std::vector<ErrorCode>{ErrorCode::OperationNotAllowed, ErrorCode::OperationNotAllowed}));
  bob->joinRoom("near");
  c.w.settle();
  EXPECT_TRUE(bob->inRoom()) << "this server's room goes on";

  // Back: what the directory does not report again is gone.
  TestPeer& cid = c.w.connect("cid");
  cid->joinLobby();
  c.dir.say(Kind::Connected);
  c.w.settle();
  cid->joinRoom("far");
  c.w.settle();
  // The error tells the two states apart: while the directory was away the same join gave
  // OperationNotAllowed, and now that it is back, far counts as unknown.
  EXPECT_EQ(cid.rec.failures, std::vector<ErrorCode>{ErrorCode::GameDoesNotExist});
}

TEST(ServerDirectory, AJoinOfARoomElsewhereIsRedirectedThere) {
  Cluster c;
  c.dir.remote("far", 1);
  c.w.settle();
  TestPeer& ann = c.w.connect("ann");
  std::vector<std::string> dialled;
  ann->setRedirectTransports([&](const std::string& address) -> std::unique_ptr<Transport> {
    dialled.push_back(address);
    return nullptr;  // a client that cannot reach it fails the join with the reason
  });
  ann->joinRoom("far");
  c.w.settle();
  ann->joinRandomRoom();
  c.w.settle();
  // The random join dials the same address because far is the one room in the cluster.
  EXPECT_EQ(dialled, (std::vector<std::string>{"10.0.0.2:5055", "10.0.0.2:5055"}));
  EXPECT_EQ(ann.rec.failures, (std::vector<ErrorCode>{ErrorCode::OperationNotAllowed, ErrorCode::OperationNotAllowed}));
  EXPECT_EQ(ann.rec.log.back(), "random failed");
  EXPECT_TRUE(ann->isConnected());
}

}  // namespace
}  // namespace ka::net::test
