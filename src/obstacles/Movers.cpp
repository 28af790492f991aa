/*
 * Moves and animates scenery on each peer from its own clock and random numbers, with no network
 * calls. Rotator, ScrollUV and SCS do their work per frame in Update. RandomAnimations reads its
 * clip list from the animator in Awake, and the routine begun in Start draws from it endlessly.
 */
#include "obstacles/Movers.h"

#include "platform/anim/Animator.h"
#include "platform/core/Engine.h"
#include "platform/graphics/Graphics.h"

namespace ka::obstacles {

void Rotator::fields(Fields& f) {
  f("speed", speed);
  f("ForwardX", ForwardX);
  f("ForwardY", ForwardY);
  f("ForwardZ", ForwardZ);
  f("ReverseX", ReverseX);
  f("ReverseY", ReverseY);
  f("ReverseZ", ReverseZ);
}

void Rotator::Update() {
  const float a = speed * time().deltaTime;
  GameObject& o = gameObject();
  // The flags are independent: a Forward and a Reverse flag on the same axis cancel out, and
  // several axes are turned one after the other.
  if (ForwardX) o.rotate({a, 0, 0});
  if (ForwardY) o.rotate({0, a, 0});
  if (ForwardZ) o.rotate({0, 0, a});
  if (ReverseX) o.rotate({-a, 0, 0});
  if (ReverseY) o.rotate({0, -a, 0});
  if (ReverseZ) o.rotate({0, 0, -a});
}

void ScrollUV::fields(Fields& f) {
  f("ScrollX", ScrollX);
  f("ScrollY", ScrollY);
}

void ScrollUV::Update() {
  // Looked up again only while no live renderer is held, so one added later is still picked up.
  if (!m_renderer.alive()) m_renderer = refTo(getComponent<graphics::MeshRenderer>());
  graphics::MeshRenderer* renderer = m_renderer.get();
  if (!renderer) return;
  // From the clock, not accumulated: no drift with the frame rate.
  const float t = static_cast<float>(time().time);
  renderer->material.textureOffset = Vec2(t * ScrollX, t * ScrollY);
}

void SCS::fields(Fields& f) {
  f("Player", Player);
  f("CloudsSpeed", CloudsSpeed);
}

void SCS::Update() {
  if (!Player.alive()) return;
  gameObject().setPosition(Player->position());
  gameObject().rotate({0, CloudsSpeed * time().deltaTime, 0});
}

void RandomAnimations::Awake() {
  animator = getComponent<anim::Animator>();
  clips.clear();
  if (!animator) return;
  if (const anim::AnimatorController* c = animator->controllerData()) {
    for (const auto& s : c->states) clips.push_back({s.clip, s.length});
  }
}

void RandomAnimations::Start() { startRoutine(PlayRandom()); }

Routine RandomAnimations::PlayRandom() {
  // Without clips there is nothing to play (and nothing to wait for).
  if (clips.empty() || !animator) co_return;
  for (;;) {
    // The upper bound is exclusive, so the index stays inside the list; the same clip may come up
    // twice in a row.
    const Clip& clip = clips[random().range(0, static_cast<int>(clips.size()))];
    animator->play(clip.name);
    co_await wait(clip.length);
  }
}

void Slime::fields(Fields& f) {
  f("slime1", slime1);
  f("slime2", slime2);
  f("slime3", slime3);
}

}  // namespace ka::obstacles
