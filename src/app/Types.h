// Registers every component type of the platform and the game, so design data can name them.
#pragma once

namespace ka::app {

void registerAllTypes();

}  // namespace ka::app
