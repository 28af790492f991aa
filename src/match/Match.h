// Registration of the match-flow components (menu, waiting room, level start, match manager, end
// page, menu helpers) with their data-bound handlers.
#pragma once

namespace ka::match {

/// Registers every component of this folder; safe to call more than once.
void registerTypes();

}  // namespace ka::match
