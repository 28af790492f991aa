// Stepping stones (a third of a field of tiles, the same third on every peer) and HoleinWall, which
// brings a row of walls into the level one after another.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Ref.h"

namespace ka {
class GameObject;
}

namespace ka::obstacles {

/// Needs a NetworkView on its object: the master sends "Generate" on it.
class StepStones : public Component {
public:
  StepStones() { setHooks(0); }
  std::vector<Ref<GameObject>> tiles;

  void fields(Fields& f) override;
  void Start() override;
  /// Remote call "Generate": marks stepping stones from this component's stream of the round seed.
  void Generate();

private:
  std::int32_t m_generations = 0;  ///< each Generate gets its own stream, in call order
};

class HoleinWall : public Component {
public:
  static constexpr float kInterval = 2;
  HoleinWall() { setHooks(kHookUpdate); }
  std::vector<Ref<GameObject>> walls;
  float timer = kInterval;
  std::int32_t bruh = 0;

  void fields(Fields& f) override;
  void Update() override;
};

}  // namespace ka::obstacles
