// The match score: player property "score", a 32-bit signed integer per human player, absent = 0.
// Free functions over the multiplayer client's player properties; each client writes only its own.
#pragma once

#include <cstdint>

namespace ka::net {
class Client;
struct Player;
}  // namespace ka::net

namespace ka::registry {

/// The player's match score, 0 when the property is absent (or not an integer).
std::int32_t getScore(const net::Player& player);
/// Writes the local player's score; every peer sees it. Does nothing outside a room.
void setScore(net::Client& client, std::int32_t value);
/// Local player's score plus `amount` (which may be zero or negative), then written.
void addScore(net::Client& client, std::int32_t amount);

}  // namespace ka::registry
