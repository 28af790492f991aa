// The obstacle components of the levels: falling tiles, stepping stones and walls, spawners, belts
// and the door row, decorative movers, and the course every peer shares.
#pragma once

namespace ka::obstacles {

/// Registers every obstacle component type (and its handlers and remote calls) by name.
void registerTypes();

}  // namespace ka::obstacles
