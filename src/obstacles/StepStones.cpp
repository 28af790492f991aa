/*
 * Tags some tiles of a field as stepping stones, drawn from the shared round seed when the
 * master's remote call arrives, and switches on a row of walls one after another by timer.
 */
#include "obstacles/StepStones.h"

#include <string>

#include "obstacles/Course.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "registry/Registry.h"

namespace ka::obstacles {

void StepStones::fields(Fields& f) { f("tiles", tiles); }

void StepStones::Start() {
  net::NetworkSystem* sys = net::networkOrNull();
  bool inRoom = sys && sys->inRoom();
  // Alone (no room) this peer is its own master.
  if (inRoom && !sys->isMasterClient()) return;
  auto* view = getComponent<net::NetworkView>();
  if (!view) {
    log::error("StepStones on " + gameObject().path() + " has no NetworkView; no stepping stones");
    return;
  }
  view->rpc(std::string(registry::rpc::Generate.name), net::RpcTarget::All);
}

void StepStones::Generate() {
  // The counter gives each call its own stream key; peers agree only while they have run the same
  // number of calls.
  std::string key = Course::pieceId(gameObject()) + "|StepStones|" + std::to_string(m_generations++);
  Course::get().whenSeeded(*this, std::move(key), [this](Random& r) {
    for (auto& t : tiles) {
      // Draw for every entry, so a missing tile does not shift the draws of the others.
      bool stone = r.range(0, 3) == 1;
      if (stone && t.alive()) t->setTag(std::string(registry::tag::Stepping));
    }
  });
}

void HoleinWall::fields(Fields& f) {
  f("walls", walls);
  f("timer", timer);
  f("bruh", bruh);
}

void HoleinWall::Update() {
  timer -= time().deltaTime;
  // bruh is the next wall's index. A missing wall still uses up its turn, and nothing more happens
  // once the index passes the end.
  if (timer <= 0 && bruh >= 0 && static_cast<std::size_t>(bruh) < walls.size()) {
    if (walls[bruh].alive()) walls[bruh]->setActive(true);
    ++bruh;
    timer = kInterval;
  }
}

}  // namespace ka::obstacles
