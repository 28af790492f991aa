#include "teams/FallBall.h"

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/net/game/NetworkView.h"

namespace ka::teams {

void FallBall_Movement::fields(Fields& f) {
  f("fallBall", fallBall);
  f("leftGoaltxt", leftGoaltxt);
  f("rightGoaltxt", rightGoaltxt);
  f("leftcount", leftcount);
  f("rightcount", rightcount);
  f("clientID", clientID);
}

void FallBall_Movement::Awake() {
  Ref<FallBall_Movement>& current = instance.get();
  if (current.alive() && current.get() != this) {
    engine().destroy(gameObject());
    return;
  }
  instance = refTo(this);
}

void FallBall_Movement::Start() {
  rb = refTo(gameObject().getComponent<Rigidbody>());
  followControl();
}

void FallBall_Movement::Update() { followControl(); }

void FallBall_Movement::followControl() {
  if (!rb) return;
  auto* v = gameObject().getComponent<net::NetworkView>();
  const bool mine = !v || v->isMine();
  if (mine == m_simulated) return;
  m_simulated = mine;
  rb->setKinematic(!mine);
  // Taking over mid-flight: the ball goes on the way it was seen moving, not from a standstill.
  if (mine && v) rb->setVelocity(v->shownVelocity());
}

void FallBall_Movement::GoalSpawn() {
  if (!fallBall) return;
  fallBall->setActive(false);
  fallBall->setPosition(kKickOff);
  if (rb) rb->setVelocity(Vec3{0});
}

void FallBall_Movement::kickOff(GameObject& ball) {
  ball.setActive(false);
  ball.setPosition(kKickOff);
  ball.setActive(true);
  // At rest once back in the world (a body out of the world keeps no velocity to set).
  if (auto* body = ball.getComponent<Rigidbody>(); body && !body->isKinematic) {
    body->setVelocity(Vec3{0});
    body->setAngularVelocity(Vec3{0});
  }
  if (auto* v = ball.getComponent<net::NetworkView>()) v->restartMotion();
}

}  // namespace ka::teams
