// The avatar's and bot's wardrobe slot: the templates carry it; it holds nothing and does nothing.
#pragma once

#include "platform/core/Component.h"

namespace ka::player {

class Dummy3 : public Component {
public:
  Dummy3() { setHooks(0); }
};

}  // namespace ka::player
