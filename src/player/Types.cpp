#include "platform/core/TypeRegistry.h"
#include "player/Player.h"
#include "player/Ragdoll.h"

namespace ka::player {

void registerTypes() {
  auto& reg = TypeRegistry::global();
  reg.add<RagdollScript>("RagdollScript")
      .method("hit", &RagdollScript::hit)
      .method("ToggleRagdoll", &RagdollScript::ToggleRagdoll);
  reg.add<Impact>("Impact");
  reg.add<punchTest>("punchTest");
}

}  // namespace ka::player
