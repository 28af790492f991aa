// Registration of the team round and score-table components with their remote calls and handlers.
#pragma once

namespace ka::teams {

/// Registers every component of this folder; safe to call more than once.
void registerTypes();

}  // namespace ka::teams
