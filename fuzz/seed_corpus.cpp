// Writes the seed corpus of fuzz_server_decoder (committed under fuzz/corpus/fuzz_server_decoder): short,
// valid sessions in the fuzz input format, so the fuzzer starts inside the handlers rather than at the
// type check. Run again after a message changes: `seed_corpus fuzz/corpus/fuzz_server_decoder`.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "platform/net/protocol/Messages.h"

namespace {

using namespace ka;
using namespace ka::net::proto;
using Bytes = std::vector<std::uint8_t>;

/// One session: packets from peer 1 (the master) or peer 2, framed as the fuzz input has them.
struct Session {
  // Packets stand here in the order they were added, which is the order the fuzz target delivers
  // them.
  Bytes bytes;
  template <class M>
  Session& add(const M& m, bool second = false) {
    // `second` picks the sending peer. State updates and heartbeats go on channel 1, the other
    // messages on channel 0.
    std::uint8_t flags = second ? fuzz::kSecondPeer : 0;
    if (M::kType == MsgType::StateUpdate || M::kType == MsgType::Heartbeat) flags |= fuzz::kStateChannel;
    fuzz::appendPacket(bytes, flags, encode(m));
    // Returns the session itself so that a whole conversation can be written as one chain.
    return *this;
  }
};

// A "Player" spawn whose view ids begin at `first`. The seeds use 1001 for peer 1's and 2001 for
// peer 2's.
SpawnData spawnAt(std::uint32_t first, std::uint8_t count = 1, Ownership mode = Ownership::Fixed) {
  SpawnData s;
  s.templateName = "Player";
  s.firstViewId = first;
  s.viewCount = count;
  s.ownership = mode;
  return s;
}

// One view's state with position, velocity and one animation value filled in.
StateSnapshot stateOf(std::uint32_t view) {
  StateSnapshot s;
  s.viewId = view;
  s.position = {1, 2, 3};
  s.velocity = {0, 1, 0};
  s.anim = {{1, 0.5f}};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_corpus DIRECTORY\n");
    return 2;
  }
  std::vector<std::pair<std::string, Session>> seeds;
  // The reference points into the vector and is good only until the next seed() call, which may
  // move the elements. Finish each chain in its own statement.
  auto seed = [&](const std::string& name) -> Session& { return seeds.emplace_back(name, Session{}).second; };

  // The fuzz target has already put both peers in room "r", with peer 1 as its creator, so a
  // session can begin at LoadScene.
  seed("scene-spawn-call-state")
      .add(LoadScene{1, "Level"})
      .add(Spawn{spawnAt(1001), 1})
      .add(Rpc{1001, "Test", RpcTarget::AllBuffered, {Value(1.0f), Value(0.5f), Value(0.25f)}, 1})
      .add(StateUpdate{10, {}, {stateOf(1001)}})
      .add(Spawn{spawnAt(2001), 1}, true)
      .add(StateUpdate{20, {}, {stateOf(2001)}}, true)
      // Both acknowledge their first bundles, so the next ones are differences.
      .add(Heartbeat{{0, 1}}, true)
      .add(StateUpdate{60, {0, 1}, {stateOf(1001)}})
      .add(StateUpdate{70, {1, 3}, {stateOf(2001)}}, true)
      .add(Rpc{990, "CourseRemove", RpcTarget::All, {Value(std::string("Tiles/Tile#2")), Value(std::int32_t{0})}, 1},
           true);
  // Peer 2 asks for a view peer 1 spawned with Takeover, hands it to player 1, then asks for scene
  // view 5 and sends state for it.
  seed("ownership")
      .add(LoadScene{1, ""})
      .add(SceneViews{{{5, Ownership::Takeover}}})
      .add(Spawn{spawnAt(1001, 2, Ownership::Takeover), 1})
      .add(RequestOwnership{1001}, true)
      .add(TransferOwnership{1001, 1}, true)
      .add(RequestOwnership{5}, true)
      .add(StateUpdate{30, {}, {stateOf(5)}}, true);
  {
    // hasOpen goes with open = false, so the message carries an explicit closing of the room.
    SetRoomProps open;
    open.props.hasOpen = true;
    open.props.open = false;
    open.props.changes = {{"M", std::string("League")}};
    seed("properties")
        .add(SetPlayerProps{1, {{"score", std::int32_t{5}}, {"_pt", std::int32_t{1}}}})
        .add(SetPlayerProps{2, {{"Kills", std::int32_t{2}}}}, true)
        .add(open)
        .add(SetNickname{"renamed"}, true);
  }
  {
    // Peer 2 leaves "r" and creates "second" after a visit to the lobby; peer 1 then leaves too
    // and joins it by that name.
    CreateRoom create;
    create.name = "second";
    create.options.properties = {{"M", std::string("Quick")}};
    create.options.lobbyProperties = {"M"};
    seed("rooms-and-lobby")
        .add(LeaveRoom{true}, true)
        .add(JoinLobby{}, true)
        .add(LeaveLobby{}, true)
        .add(create, true)
        .add(LeaveRoom{false})
        .add(JoinRoom{"second"})
        .add(JoinRandom{}, true);
  }
  // Both peers make buffered calls on their own views. Peer 1 then leaves, and peer 2 sends the
  // next LoadScene.
  seed("buffered-and-leave")
      .add(LoadScene{2, "Football"})
      .add(Spawn{SpawnData{"Bot", 1002, 1, Ownership::Fixed, true, {}, {1, 0, 0, 0}}, 1})
      .add(Rpc{1002, "RedTeamRpc", RpcTarget::AllBuffered, {}, 1})
      .add(Spawn{spawnAt(2001), 1}, true)
      .add(Rpc{2001, "MakeThemTrue", RpcTarget::AllBuffered, ValueList(9, Value(std::int32_t{1})), 1}, true)
      .add(LeaveRoom{false})
      .add(LoadScene{3, ""}, true);

  // Makes missing parent folders too, and accepts a folder that already exists.
  std::filesystem::create_directories(argv[1]);
  for (const auto& [name, s] : seeds) {
    // One file per seed, named after it and overwritten on a new run. Binary mode keeps newline
    // bytes in the packets unchanged.
    std::ofstream out(std::filesystem::path(argv[1]) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    if (!out) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
