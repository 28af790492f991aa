#include "player/Respawn.h"

#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/physics/Rigidbody.h"
#include "registry/Registry.h"

namespace ka::player {

namespace {

/// The object that owns a collider for this purpose: the body's object when the collider is a
/// bone or part of a bigger body, else the collider's own object.
GameObject& ownerOf(Collider& c) {
  if (Rigidbody* b = c.attachedRigidbody()) return b->gameObject();
  return c.gameObject();
}

}  // namespace

void RespawnNew::fields(Fields& f) { f("RespawnPoint", RespawnPoint); }

bool RespawnNew::putBack(GameObject& obj) {
  if (!obj.compareTag(registry::tag::Player) && !obj.compareTag(registry::tag::Bot)) return false;
  obj.setActive(false);
  if (RespawnPoint) obj.setPosition(RespawnPoint->position());
  obj.setActive(true);
  return true;
}

void RespawnNew::OnTriggerExit(Collider& other) {
  GameObject& obj = ownerOf(other);
  // An exit caused by hiding the object (a finished avatar, a removed one) is not a fall.
  if (!obj.activeInHierarchy() || !obj.isAlive()) return;
  putBack(obj);
}

void RespawnNew::OnCollisionStay(const Collision& c) {
  if (!c.collider) return;
  if (putBack(ownerOf(*c.collider))) log::info("player");
}

void Respawn::OnTriggerEnter(Collider& other) {
  GameObject& obj = ownerOf(other);
  if (!obj.compareTag(registry::tag::Player)) return;
  obj.setActive(false);
  log::info("player");
}

}  // namespace ka::player
