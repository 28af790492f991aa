/*
 * Steers a bot by moving its object directly: each frame the range sensor gives the nearest route
 * point, ball and wall, and Update picks a run, a kick or idling from them. Start draws a speed
 * and one of two routes and puts the other route's points on the sensor's ignore list. Points
 * reached are added to that list too, so the sensor moves on to the next. Contacts act on later
 * frames through shared fields: floors and stuns change the speed, and falling tiles switch on the
 * marker chase.
 */
#include "bots/BotMovement.h"

#include <cmath>
#include <sstream>

#include "match/GameManager.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/PhysicsSystem.h"
#include "player/NameTag.h"
#include "player/Ragdoll.h"
#include "registry/Registry.h"

namespace ka::bots {

namespace tag = registry::tag;
namespace param = registry::anim;

namespace {

// Stream formatting gives up to six significant digits without trailing zeros: 1.25 stays "1.25",
// where std::to_string would give "1.250000".
std::string distanceText(float d) {
  std::ostringstream s;
  s << d;
  return s.str();
}

}  // namespace

Color tileTint(const Color& tile, const Color& toucher) { return math::blendHalf8(tile, toucher); }

void BOT_Movement::fields(Fields& f) {
  f("Tag", Tag);
  f("RedTeam", RedTeam);
  f("controller", controller);
  f("anim", anim);
  f("rgdoll", rgdoll);
  f("speed", speed);
  f("TempSpeed", TempSpeed);
  f("TempSpeed1", TempSpeed1);
  f("punchSpeed", punchSpeed);
  f("jumpForce", jumpForce);
  f("velocity", velocity);
  f("gravity", gravity);
  f("isGrounded", isGrounded);
  f("Rsensor", Rsensor);
  f("FinPoints", FinPoints);
  f("fincount", fincount);
  f("rb", rb);
  f("isFallingTile", isFallingTile);
  f("myColor", myColor);
}

// True only for a bot whose transform is synchronised and whose owner is another peer; a bot
// without a network view counts as local.
bool BOT_Movement::remoteCopy() const {
  // Ownership can move (a new master takes the bots over), so it is asked each time.
  return m_view && m_view->syncTransform && !m_view->isMine();
}

void BOT_Movement::setNameTagColor(const Color& c) {
  if (Tag && Tag->nameTag) Tag->nameTag->color = c;
}

void BOT_Movement::setFloat(std::string_view name, float v) {
  if (anim) anim->setFloat(name, v);
}

void BOT_Movement::setBool(std::string_view name, bool v) {
  if (anim) anim->setBool(name, v);
}

void BOT_Movement::face(const Vec3& p) {
  // Standing exactly on the point leaves the facing as it was.
  if (math::length(p - gameObject().position()) < 1e-5f) return;
  gameObject().lookAt(p, math::kUp);
}

// Moves along the current facing, so callers turn with face() first. At 4 m/s, a frame of 0.02 s
// moves the bot 0.08 m.
void BOT_Movement::stepForward(float metresPerSecond) {
  GameObject& self = gameObject();
  self.setPosition(self.position() + self.forward() * (metresPerSecond * engine().time().deltaTime));
}

// ---- start-up and the per-frame decision ----

void BOT_Movement::Start() {
  rb = refTo(gameObject().getComponent<Rigidbody>());
  m_view = refTo(gameObject().getComponent<net::NetworkView>());
  punchSpeed = 0;
  Random& rnd = engine().random();
  // One draw fills three fields: speed is what moves the bot, TempSpeed is what normal floors set
  // it back to, and TempSpeed1 is what TempSpeed returns to after a stun.
  speed = rnd.range(kMinSpeed, kMaxSpeed);
  TempSpeed = speed;
  TempSpeed1 = speed;
  // The integer range leaves out its upper end, so the route is 1 or 2.
  const int route = rnd.range(1, 3);
  // Has to be set before the route is chosen, because the other route's points are added through
  // ignore() below.
  if (Rsensor) m_ignore = &Rsensor->ignoreList();

  Ref<match::GameManager> gm = match::GameManager::instance.get();
  if (gm.empty()) {
    // Bots are spawned by the level; without one there is no route and the bot idles.
    log::warning("BOT_Movement on '" + gameObject().name() + "' found no GameManager: no route");
  } else {
    const auto& chosen = route == 2 ? gm->finPoints : gm->finPoints1;
    const auto& other = route == 2 ? gm->finPoints1 : gm->finPoints;
    FinPoints = chosen;
    for (const auto& p : other) ignore().push_back(p);
  }
  setNameTagColor(RedTeam ? Color::red() : Color::blue());
}

// The colour is set again each frame, so a change of RedTeam after Start shows on the tag.
void BOT_Movement::Update() {
  setNameTagColor(RedTeam ? Color::red() : Color::blue());
  // VelocityChange ignores the body's mass, so the pull has to be scaled by the frame time here to
  // be the same at any frame rate.
  if (rb) rb->addForce({0, kPullFactor * gravity * engine().time().deltaTime, 0}, ForceMode::VelocityChange);

  Ref<GameObject> target, ball, wall;
  if (Rsensor) {
    // One sensor query serves all three tags; found[i] belongs to kSought[i], so the order here
    // has to match the moves below.
    static constexpr std::string_view kSought[] = {tag::FightBot, tag::Ball, tag::Wall};
    Ref<GameObject> found[3];
    Rsensor->nearestWithTags(kSought, found);
    target = std::move(found[0]);
    ball = std::move(found[1]);
    wall = std::move(found[2]);
  }

  // In the football scene the ball decides, and a bot that sees none stands still facing the wall.
  // In other scenes only the route point counts.
  if (engine().activeSceneIndex() == registry::scene::kFootball) {
    if (ball) {
      Kick_BOT(*ball);
    } else {
      Idle_BOT(target.get());
      if (wall) Look_BOT(*wall);
    }
  } else if (target) {
    Run_BOT(*target);
  } else {
    Idle_BOT(nullptr);
  }

  // Run_BOT may have retired the point; the marker chase still goes for this frame's target.
  if (target.alive() && isFallingTile) Run_JumpBot(*target);
}

void BOT_Movement::FixedUpdate() {
  // The owner's peer decides where a remote copy is, so its velocities are cleared each physics
  // step to keep local forces, such as the pull in Update, from building up.
  if (!rb || !remoteCopy()) return;
  rb->setVelocity({0, 0, 0});
  rb->setAngularVelocity({0, 0, 0});
}

void BOT_Movement::OnDestroy() {
  // The marker is an object of its own in the scene and would stay behind when the bot is
  // destroyed.
  if (m_marker.alive()) engine().destroy(*m_marker);
}

// ---- steering ----

void BOT_Movement::Run_BOT(GameObject& target) {
  face(target.position());
  setFloat(param::Speed.name, kRunAnimSpeed);
  stepForward(speed);
  if (math::distance(gameObject().position(), target.position()) < kReachDistance) {
    // The retired point is the one at the route index; once the route is used up nothing more is.
    if (fincount >= 0 && static_cast<std::size_t>(fincount) < FinPoints.size()) {
      // With three points, reaching one at index 0 ignores FinPoints[0] and sets the index to 1;
      // at index 3 the list is used up and the index stays there.
      ignore().push_back(FinPoints[static_cast<std::size_t>(fincount)]);
      ++fincount;
    }
  }
}

void BOT_Movement::Run_JumpBot(GameObject& target) {
  // The target is used only to place the marker when it is first created; after that the marker
  // moves along the route by itself.
  if (!m_marker.alive()) {
    // No collider and no tag: no sensor reports it, so it is nobody's route point.
    m_marker = engine().createObject(gameObject().name() + " marker");
    m_marker->setPosition(target.position());
  }
  GameObject& mark = *m_marker;
  face(mark.position());
  setFloat(param::Speed.name, kMarkerSpeed);
  // Comes on top of the step that Run_BOT or Kick_BOT made in the same frame, so the bot covers
  // both distances.
  stepForward(kMarkerSpeed);
  if (math::distance(gameObject().position(), mark.position()) < kMarkerDistance) {
    if (fincount >= 0 && static_cast<std::size_t>(fincount) < FinPoints.size()) {
      const Ref<GameObject>& next = FinPoints[static_cast<std::size_t>(fincount)];
      // An empty entry leaves the marker where it is, but the index still moves on, so one missing
      // point does not block the route. The index is shared with Run_BOT.
      if (next) mark.setPosition(next->position());
      ++fincount;
      ++count;
    }
  }
}

void BOT_Movement::Kick_BOT(GameObject& ball) {
  face(ball.position());
  setFloat(param::Speed.name, speed);
  stepForward(speed);
  const float d = math::distance(gameObject().position(), ball.position());
  // Measured after the step. The impulse is repeated each frame the ball stays within range, and
  // the jump animation is switched off once it is not.
  if (d < kKickDistance) {
    log::info(distanceText(d));
    setBool(param::isJumping.name, true);
    if (rb) rb->addForce({0, kKickImpulse, 0}, ForceMode::Impulse);
  } else {
    setBool(param::isJumping.name, false);
  }
}

void BOT_Movement::Idle_BOT(GameObject*) {
  setFloat(param::Speed.name, 0);
  setBool(param::isPunching.name, false);
}

void BOT_Movement::Look_BOT(GameObject& wall) {
  log::info("Looking");
  face(wall.position());
}

void BOT_Movement::RedTeamRpc() { setNameTagColor(Color::red()); }

void BOT_Movement::BlueTeamRpc() { setNameTagColor(Color::blue()); }

void BOT_Movement::Combat_BOT(GameObject& target) {
  face(target.position());
  setFloat(param::Speed.name, speed);
  const float d = math::distance(gameObject().position(), target.position());
  // d is measured before the step. At 1.6 the bot closes in, below 1.49 it stops and punches, and
  // in between it does neither. The punching flag stays on until one of the idle methods clears
  // it.
  if (d > 1.5f) stepForward(speed);
  log::info(distanceText(d));
  if (d < 1.49f) {
    setFloat(param::Speed.name, 0);
    setBool(param::isPunching.name, true);
  }
}

void BOT_Movement::Idle_BOT2() {
  setFloat(param::Speed.name, 0);
  setBool(param::isPunching.name, false);
}

void BOT_Movement::JumpFunction() {
  const float dt = engine().time().deltaTime;
  const Vec3 from = gameObject().position();
  auto hit = physics::raycast(from, -math::kUp, 0.3f);
  // A ray that hits the bot's own object does not count as ground.
  isGrounded = hit.has_value() && hit->gameObject != &gameObject();
  if (isGrounded) {
    // A steady downward speed instead of 0 keeps the controller pressed to the floor on slopes and
    // small steps.
    velocity.y = -5;
    input::InputSystem* in = input::current();
    if (in && in->keyDown(registry::input::kJumpKey)) velocity.y = jumpForce;
    log::info("Grounded");
  } else {
    // Speed builds up over time here and is multiplied by dt again in the move below, which turns
    // it into a distance.
    velocity.y += 2 * gravity * dt;
    log::info("NotGrounded");
  }
  if (controller) controller->move(velocity * dt);
}

// ---- contacts ----

void BOT_Movement::OnCollisionEnter(const Collision& c) {
  if (!c.gameObject) return;
  GameObject& other = *c.gameObject;
  if (other.compareTag(tag::FallingTile)) {
    isFallingTile = true;
    if (auto* mr = other.getComponent<graphics::MeshRenderer>())
      mr->material.color = tileTint(mr->material.color, myColor);
    // Each peer breaks the tiles its own copies touch; nothing is sent.
    engine().destroy(other, 2.0f);
  } else {
    // Any other new contact, such as a wall or another player, ends the marker chase.
    isFallingTile = false;
  }
  if (other.compareTag(tag::Punch)) {
    if (anim) anim->setTrigger(param::Punching.name);
    startRoutine(stun());
  }
  if (other.compareTag(tag::Lollipop) || other.compareTag(tag::TinCan) || other.compareTag(tag::BucketBall)) {
    if (rgdoll) rgdoll->hit();
  }
}

void BOT_Movement::OnCollisionStay(const Collision& c) {
  if (!c.gameObject) return;
  const GameObject& other = *c.gameObject;
  // Set again at each lasting contact, so leaving a slow floor for a normal one restores the pace.
  // A stun works through this line: TempSpeed is 0 meanwhile, so a bot standing on a normal floor
  // stops.
  speed = other.compareTag(tag::Sauce) || other.compareTag(tag::RollingPlat) ? kSlowFloorSpeed : TempSpeed;
}

void BOT_Movement::OnTriggerStay(Collider& other) {
  // Repeated for each physics step spent inside the pad, so the lift grows with the time in it.
  if (other.gameObject().compareTag(tag::Jump) && rb) rb->addForce({0, kJumpPadImpulse, 0}, ForceMode::Impulse);
}

Routine BOT_Movement::stun() {
  log::info("FLKAJDF;LKWEF");
  TempSpeed = 0;
  co_await wait(kStunSeconds);
  // Restores from TempSpeed1 rather than from a value saved on entry: a second punch during a stun
  // would save 0 and leave the bot stopped.
  TempSpeed = TempSpeed1;
  log::info("couroutine done");
}

void registerTypes() {
  // The two team calls are registered under the shared registry names, so a caller that uses those
  // constants finds them.
  TypeRegistry::global()
      .add<BOT_Movement>("BOT_Movement")
      .method(registry::rpc::RedTeamRpc.name, &BOT_Movement::RedTeamRpc)
      .method(registry::rpc::BlueTeamRpc.name, &BOT_Movement::BlueTeamRpc)
      .method("Idle_BOT2", &BOT_Movement::Idle_BOT2)
      .method("JumpFunction", &BOT_Movement::JumpFunction)
      .routine("stun", &BOT_Movement::stun);
}

}  // namespace ka::bots
