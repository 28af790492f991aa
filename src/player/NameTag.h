// Name labels above contestants: the human avatar's (owner's nickname, facing the camera, team
// colour by remote call) and the bot's (its object name).
#pragma once

#include <string>

#include "platform/camera/Camera.h"
#include "platform/core/Component.h"
#include "platform/ui/Widgets.h"

namespace ka::net {
class NetworkView;
}

namespace ka::player {

class NameTag : public Component {
public:
  Ref<ui::WorldText> nameTag;
  Ref<ui::WorldText> score;
  Ref<net::NetworkView> pview;
  Ref<ui::Text> NameTagNew;
  Ref<camera::Camera> cam;

  NameTag() { setHooks(kHookLateUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  /// After every Update, so the label copies the camera's final orientation of the frame.
  void LateUpdate() override;

  /// The camera the label copies: `cam` while it is shown, else the main camera. Copies owned by
  /// other players keep their own camera hidden, so their labels face the local player's view.
  camera::Camera* facingCamera() const;
};

class NameTagBots : public Component {
public:
  Ref<ui::WorldText> nameTag;

  NameTagBots() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;
  /// Remote call "BotNameRpc", buffered by the master that spawned the bot: names this copy and its
  /// label, so every peer shows the name the level start gave (copies come named by the template).
  void BotNameRpc(std::string name);
};

}  // namespace ka::player
