// Decorative movers: spinning objects, scrolling textures, a cloud layer that follows the player,
// props that play their clips in random order, and an empty placeholder. Local to each peer.
#pragma once

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Ref.h"

namespace ka {
class GameObject;
}
namespace ka::anim {
class Animator;
}
namespace ka::graphics {
class MeshRenderer;
}

namespace ka::obstacles {

class Rotator : public Component {
public:
  Rotator() { setHooks(kHookUpdate); }
  float speed = 0;
  bool ForwardX = false, ForwardY = false, ForwardZ = false;
  bool ReverseX = false, ReverseY = false, ReverseZ = false;
  void fields(Fields& f) override;
  void Update() override;
};

class ScrollUV : public Component {
public:
  ScrollUV() { setHooks(kHookUpdate); }
  float ScrollX = 0.5f;
  float ScrollY = 0.5f;
  void fields(Fields& f) override;
  void Update() override;

private:
  // Components are only ever appended to an object, so a renderer found stays the first one
  // while it lives.
  Ref<graphics::MeshRenderer> m_renderer;
};

class SCS : public Component {
public:
  SCS() { setHooks(kHookUpdate); }
  Ref<GameObject> Player;
  float CloudsSpeed = 0;
  void fields(Fields& f) override;
  void Update() override;
};

class RandomAnimations : public Component {
public:
  struct Clip {
    std::string name;
    float length = 0;
  };
  RandomAnimations() { setHooks(0); }
  std::vector<Clip> clips;
  anim::Animator* animator = nullptr;
  void Awake() override;
  void Start() override;
  Routine PlayRandom();
};

class Slime : public Component {
public:
  Slime() { setHooks(0); }
  Ref<GameObject> slime1, slime2, slime3;
  void fields(Fields& f) override;
};

}  // namespace ka::obstacles
