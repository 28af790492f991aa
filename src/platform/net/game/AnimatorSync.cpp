/*
 * Converts between an animator's parameters and slot-value pairs, where a slot is the parameter's
 * index in the controller, so both ends need the same parameter order.
 */
#include "platform/net/game/AnimatorSync.h"

#include "platform/anim/Animator.h"
#include "platform/core/GameObject.h"

namespace ka::net {

// An animator on the object itself wins over one found among its children.
anim::Animator* AnimatorSync::animator() const {
  if (auto* a = gameObject().getComponent<anim::Animator>()) return a;
  return gameObject().getComponentInChildren<anim::Animator>(true);
}

std::vector<proto::AnimParam> AnimatorSync::readAnimParams() const {
  std::vector<proto::AnimParam> out;
  anim::Animator* a = animator();
  if (!a || !a->controllerData()) return out;
  const auto& params = a->controllerData()->parameters;
  for (std::size_t i = 0; i < params.size() && out.size() < proto::kMaxAnimParams; ++i) {
    const auto& p = params[i];
    // The slot is the index in the full list: for a float, a trigger and a bool, slots 0 and 2 are
    // sent.
    if (p.type == anim::ParamType::Float) out.push_back({static_cast<std::uint8_t>(i), a->getFloat(p.name)});
    else if (p.type == anim::ParamType::Bool)
      out.push_back({static_cast<std::uint8_t>(i), a->getBool(p.name) ? 1.0f : 0.0f});
  }
  return out;
}

void AnimatorSync::writeAnimParams(const std::vector<proto::AnimParam>& values) {
  anim::Animator* a = animator();
  if (!a || !a->controllerData()) return;
  const auto& params = a->controllerData()->parameters;
  for (const auto& v : values) {
    // A slot this controller does not have is skipped.
    if (v.slot >= params.size()) continue;
    const auto& p = params[v.slot];
    if (p.type == anim::ParamType::Float) a->setFloat(p.name, v.value);
    else if (p.type == anim::ParamType::Bool) a->setBool(p.name, v.value > 0.5f);
  }
}

}  // namespace ka::net
