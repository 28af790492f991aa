/*
 * Calls the type registration of each platform and game module in turn, so one call at start-up
 * fills the registry. A component in a new module can be named by design data only once that
 * module's registerTypes is called here as well.
 */
#include "app/Types.h"

#include "audio/Audio.h"
#include "bots/BotMovement.h"
#include "economy/Economy.h"
#include "match/Match.h"
#include "obstacles/Obstacles.h"
#include "platform/anim/Animator.h"
#include "platform/audio/Audio.h"
#include "platform/camera/Camera.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/sensor/RangeSensor.h"
#include "platform/services/Services.h"
#include "platform/ui/Ui.h"
#include "player/Player.h"
#include "services/Services.h"
#include "teams/Teams.h"

namespace ka::app {

void registerAllTypes() {
  anim::registerTypes();
  audio::registerTypes();
  camera::registerTypes();
  graphics::registerTypes();
  input::registerTypes();
  net::registerTypes();
  physics::registerTypes();
  sensor::registerTypes();
  services::registerTypes();
  ui::registerTypes();
  // The game's own components.
  match::registerTypes();
  // gameservices and gameaudio are the game's own modules, while services and audio above belong
  // to the platform; each has its own registerTypes.
  gameservices::registerTypes();
  player::registerTypes();
  bots::registerTypes();
  obstacles::registerTypes();
  economy::registerTypes();
  teams::registerTypes();
  gameaudio::registerTypes();
}

}  // namespace ka::app
