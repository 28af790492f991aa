// Respawn volumes: RespawnNew puts a contestant who leaves its volume (or rests on its solid
// collider) back at a fixed point; Respawn is the older volume that removes an avatar for good.
#pragma once

#include "platform/core/Component.h"
#include "platform/physics/Collider.h"

namespace ka::player {

/// Acts on every peer, on whatever copy meets it; sends nothing. Copies owned by others are moved
/// again by the state sync from their owner.
class RespawnNew : public Component {
public:
  Ref<GameObject> RespawnPoint;

  RespawnNew() { setHooks(0); }
  void fields(Fields& f) override;
  void OnTriggerExit(Collider& other) override;
  void OnCollisionStay(const Collision& c) override;

  /// Deactivate, move, activate: the capsule and routines see a fresh object at the point.
  /// False when the object is neither a "Player" nor a "Bot".
  bool putBack(GameObject& obj);
};

class Respawn : public Component {
public:
  Respawn() { setHooks(0); }
  void OnTriggerEnter(Collider& other) override;
};

}  // namespace ka::player
