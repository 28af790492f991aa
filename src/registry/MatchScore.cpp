/*
 * Keeps the match score as a custom property of the player; an addition is a read of the local
 * copy followed by a write of the sum.
 */
#include "registry/MatchScore.h"

#include <string>

#include "platform/net/Client.h"
#include "registry/Registry.h"

namespace ka::registry {

std::int32_t getScore(const net::Player& player) {
  auto it = player.customProperties.find(std::string(playerProp::Score));
  return it == player.customProperties.end() ? 0 : asInt(it->second, 0);
}

void setScore(net::Client& client, std::int32_t value) {
  client.setLocalPlayerProperties({{std::string(playerProp::Score), value}});
}

void addScore(net::Client& client, std::int32_t amount) {
  const net::Player* self = client.localPlayer();
  // Without a local player there is nothing to add to.
  if (!self) return;
  setScore(client, getScore(*self) + amount);
}

}  // namespace ka::registry
