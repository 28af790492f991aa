#include "app/Types.h"

#include "platform/anim/Animator.h"
#include "platform/audio/Audio.h"
#include "platform/camera/Camera.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/ui/Ui.h"

namespace ka::app {

void registerAllTypes() {
  anim::registerTypes();
  audio::registerTypes();
  camera::registerTypes();
  graphics::registerTypes();
  input::registerTypes();
  net::registerTypes();
  ui::registerTypes();
}

}  // namespace ka::app
