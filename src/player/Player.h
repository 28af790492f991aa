// Registration of the player-character components (avatar controller, ragdoll family, respawn
// volumes, name tags, camera input) with their handlers, remote calls and routines.
#pragma once

namespace ka::player {

/// Registers every component of this folder; safe to call more than once.
void registerTypes();

}  // namespace ka::player
