// Peers on the in-memory network playing the shipped avatar template on a flat test course: a copy of
// the game's assets with a small build list (indices 0, 5 and 8 are the same flat floor with a level
// start that spawns the avatar, so scene rules by index and by name can be tried).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "match/GameManager.h"
#include "match/Match.h"
#include "match/WaitingRoom.h"
#include "platform/anim/Animator.h"
#include "platform/audio/Audio.h"
#include "platform/camera/Camera.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/ui/Ui.h"
#include "player/Player.h"
#include "player/PlayerControllerMobile.h"
#include "services/Services.h"
#include "support/TempAssets.h"
#include "support/TestWorld.h"

namespace ka::test {

inline void registerGameTypes() {
  net::registerTypes();
  ui::registerTypes();
  audio::registerTypes();
  input::registerTypes();
  anim::registerTypes();
  camera::registerTypes();
  graphics::registerTypes();
  physics::registerTypes();
  match::registerTypes();
  gameservices::registerTypes();
  player::registerTypes();
}

/// The flat course: floor tagged "Ground", a level start with two spawn points and the stick.
inline const char* kFlatScene = R"([
 {"name":"GameManager","components":[{"type":"NetworkView","fields":{"viewId":2}},
   {"type":"GameManager","fields":{"PlayerTemplate":"Avatar","BotTemplate":"Bot",
     "Spawnpoints":["@Spawns/S0","@Spawns/S1"],"Spawnpoints_Parent":"@Spawns","CTF":"@Canvas/CTF",
     "moveStick":"@Canvas/CTF/Stick","timer":0.05,"botNames":["A","B"]}}]},
 {"name":"Spawns","children":[{"name":"S0","position":[0,0.2,0]},{"name":"S1","position":[6,0.2,0]}]},
 {"name":"Floor","tag":"Ground","position":[0,-0.5,0],
   "components":[{"type":"BoxCollider","fields":{"size":[400,1,400]}}]},
 {"name":"Finish","position":[0,1,100],"components":[{"type":"BoxCollider","fields":{"size":[4,2,2],"isTrigger":true}},
   {"type":"NetworkView","fields":{"viewId":3}},{"type":"Goal","fields":{"score":100,"Ribbon":"@Finish/Ribbon"}}],
   "children":[{"name":"Ribbon"}]},
 {"name":"Canvas","children":[{"name":"CTF","active":false,
   "children":[{"name":"Stick","components":[{"type":"OnScreenStick"}]}]}]}
])";

class PlayerWorld : public ::testing::Test {
protected:
  TempAssets assets;
  /// Configure the service teams "Red" and "Blue" on every peer before the level loads.
  bool meetTeams = false;

  void SetUp() override {
    registerGameTypes();
    namespace fs = std::filesystem;
    fs::copy(KA_ASSETS_DIR, assets.dir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ifstream in(assets.dir() / "build.json");
    nlohmann::json build = nlohmann::json::parse(in);
    build["scenes"] = nlohmann::json::array({
        {{"index", 0}, {"name", "Flat"}, {"file", "scenes/t_flat.json"}},
        {{"index", 4}, {"name", "Flat 4"}, {"file", "scenes/t_flat.json"}},
        {{"index", 5}, {"name", "LightMapLevelsMain 5"}, {"file", "scenes/t_flat.json"}},
        {{"index", 7}, {"name", "Rising"}, {"file", "scenes/t_flat.json"}},
        {{"index", 8}, {"name", "Football"}, {"file", "scenes/t_flat.json"}},
        {{"index", 9}, {"name", "End"}, {"file", "scenes/t_flat.json"}},
    });
    assets.write("build.json", build.dump());
    assets.write("scenes/t_flat.json", std::string(R"({"objects":)") + kFlatScene + "}");
  }

  static void installSystems(TestWorld& w) {
    w.setSetup([](Engine& e, int) {
      audio::AudioSystem::install(e);
      input::InputSystem::install(e, std::make_unique<input::ScriptedSource>());
      physics::PhysicsSystem::install(e);
    });
  }

  /// Host creates room "r" and loads `scene`; `peers - 1` others join and follow. Each peer's
  /// avatar spawns at its own spawn point.
  void meet(TestWorld& w, int peers, int scene = 0) {
    installSystems(w);
    auto& host = w.addPeer("host");
    host.network->connectUsingSettings();
    if (meetTeams) host.network->client().setTeams({{"Red", 1}, {"Blue", 2}});
    w.advance(0.2);
    host.engine->makeCurrent();
    host.network->client().createRoom("r", {});
    w.advance(0.2);
    for (int i = 1; i < peers; ++i) {
      auto& p = w.addPeer("p" + std::to_string(i));
      p.engine->makeCurrent();
      match::WaitingRoomScript::playerXValue = i;
      p.network->connectUsingSettings();
      if (meetTeams) p.network->client().setTeams({{"Red", 1}, {"Blue", 2}});
      w.advance(0.2);
      p.engine->makeCurrent();
      p.network->client().joinRoom("r");
      w.advance(0.3);
    }
    host.engine->makeCurrent();
    host.network->loadLevel(scene);
    w.advance(0.5);
  }

  static input::ScriptedSource& keys(Peer& p) {
    p.engine->makeCurrent();
    return *input::current()->scripted();
  }

  /// The avatar owned by `owner` as peer `on` sees it.
  static player::PlayerControllerMobile* avatar(Peer& on, const std::string& ownerNick) {
    on.engine->makeCurrent();
    for (auto* c : on.engine->findObjectsOfType<player::PlayerControllerMobile>()) {
      auto* v = c->gameObject().getComponent<net::NetworkView>();
      if (v && v->ownerNickname() == ownerNick) return c;
    }
    return nullptr;
  }
};

}  // namespace ka::test
