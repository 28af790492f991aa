// Customization and economy: the item catalogue and coin wallet, the wardrobe and body colour shared
// with peers, the experience bar, and the save file.
#pragma once

namespace ka::economy {

/// Registers every economy component type (and its handlers and remote calls) by name.
void registerTypes();

}  // namespace ka::economy
