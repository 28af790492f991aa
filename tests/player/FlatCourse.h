// The shipped avatar template on a flat test course: a copy of the game's assets with a small build list
// (indices 0, 4, 5, 7, 8 and 9 are the same flat floor with a level start that spawns the avatar, so
// scene rules by index and by name can be tried), and peers that meet there.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "audio/Audio.h"
#include "match/GameManager.h"
#include "match/Match.h"
#include "obstacles/Obstacles.h"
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
#include "teams/Teams.h"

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
  obstacles::registerTypes();
  player::registerTypes();
  obstacles::registerTypes();  // the shipped levels carry obstacles
  teams::registerTypes();
  gameaudio::registerTypes();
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

/// Registers the game's types and writes the flat course into `assets`.
inline void writeFlatCourse(const TempAssets& assets) {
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

/// Peers meet in room "r" on the course: see TestWorld::meet. With `teams` every peer configures the
/// service teams "Red" and "Blue" before the level loads.
inline void meetOnCourse(TestWorld& w, int peers, int scene = 0, bool teams = false) {
  w.meet(peers, "r", scene, [teams](Peer& p) {
    if (teams) p.network->client().setTeams({{"Red", 1}, {"Blue", 2}});
  });
}

/// The avatar owned by `owner` as peer `on` sees it.
inline player::PlayerControllerMobile* avatar(Peer& on, const std::string& ownerNick) {
  on.engine->makeCurrent();
  for (auto* c : on.engine->findObjectsOfType<player::PlayerControllerMobile>()) {
    auto* v = c->gameObject().getComponent<net::NetworkView>();
    if (v && v->ownerNickname() == ownerNick) return c;
  }
  return nullptr;
}

}  // namespace ka::test
