/*
 * Writes a contestant's name into its label and, for the human avatar, turns the label with the
 * camera after the frame's updates. A bot starts with its object name and changes it when the name
 * call arrives.
 */
#include "player/NameTag.h"

#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/net/game/NetworkView.h"

namespace ka::player {

void NameTag::fields(Fields& f) {
  f("nameTag", nameTag);
  f("score", score);
  f("pview", pview);
  f("NameTagNew", NameTagNew);
  f("cam", cam);
}

void NameTag::Start() {
  const std::string nick = pview ? pview->ownerNickname() : std::string();
  if (nameTag) nameTag->setText(nick);
  if (NameTagNew) NameTagNew->setText(nick);
}

camera::Camera* NameTag::facingCamera() const {
  if (cam && cam->isActiveAndEnabled()) return cam.get();
  return camera::Camera::main();
}

void NameTag::LateUpdate() {
  camera::Camera* c = facingCamera();
  if (!c) return;
  const Quat r = c->gameObject().rotation();
  GameObject& self = gameObject();
  // Looking along the camera's forward, not at its position, keeps the label parallel to the
  // screen wherever it stands.
  self.lookAt(self.position() + r * math::kForward, r * math::kUp);
}

void NameTagBots::fields(Fields& f) { f("nameTag", nameTag); }

void NameTagBots::Start() {
  if (nameTag) nameTag->setText(gameObject().name());
}

void NameTagBots::BotNameRpc(std::string name) {
  if (name.empty()) {
    log::warning("BotNameRpc on '" + gameObject().name() + "' without a name: the bot keeps its own");
    return;
  }
  // The object is renamed too, so a Start that runs after this call writes the same name.
  gameObject().setName(name);
  if (nameTag) nameTag->setText(std::move(name));
}

}  // namespace ka::player
