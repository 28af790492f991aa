// Apart from TestWorld.cpp so that only tests of the match road link the match code.
#include "match/Launcher.h"
#include "match/WaitingRoom.h"
#include "platform/net/game/NetworkSystem.h"
#include "support/TestWorld.h"

namespace ka::test {

void TestWorld::meet(int peers, const std::string& room, int level, const std::function<void(Peer&)>& connected) {
  auto& host = addPeer("host");
  host.network->connectUsingSettings();
  if (connected) connected(host);
  advance(0.2);
  host.engine->makeCurrent();
  host.network->client().createRoom(room, {});
  advance(0.2);
  for (int i = 1; i < peers; ++i) {
    auto& p = addPeer("p" + std::to_string(i));
    match::WaitingRoomScript::playerXValue = i;  // distinct spawn points, as the waiting room gives
    p.network->connectUsingSettings();
    if (connected) connected(p);
    advance(0.2);
    p.engine->makeCurrent();
    p.network->client().joinRoom(room);
    advance(0.3);
  }
  if (level < 0) return;
  host.engine->makeCurrent();
  host.network->loadLevel(level);
  advance(0.5);
}

void TestWorld::loadLevelWithBots(Peer& host, int level) {
  host.engine->makeCurrent();
  auto menu = host->createObject("MenuLeftOver");
  menu->setActive(false);
  auto& launcher = menu->addComponent<match::Launcher>();
  launcher.BotsBool = true;
  match::Launcher::instance = refTo(&launcher);
  host.network->loadLevel(level);
}

}  // namespace ka::test
