// Carries an object's animator parameters (floats and booleans) in its network state, so copies on
// other peers play what their owner plays. Triggers are not synced: the game raises them by remote call.
#pragma once

#include "platform/core/Component.h"
#include "platform/net/game/NetworkView.h"

namespace ka::anim {
class Animator;
}

namespace ka::net {

class AnimatorSync : public Component, public AnimSync {
public:
  AnimatorSync() { setHooks(0); }
  std::vector<proto::AnimParam> readAnimParams() const override;
  void writeAnimParams(const std::vector<proto::AnimParam>& params) override;

private:
  anim::Animator* animator() const;
};

}  // namespace ka::net
