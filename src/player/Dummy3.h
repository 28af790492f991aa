// Placeholder for the avatar's and bot's wardrobe component (costume pieces and body colour shared
// with peers). The templates carry it already; the wardrobe itself fills it in.
#pragma once

#include "platform/core/Component.h"

namespace ka::player {

class Dummy3 : public Component {
public:
  Dummy3() { setHooks(0); }
};

}  // namespace ka::player
