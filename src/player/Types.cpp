/*
 * Enters the avatar, ragdoll, respawn and name tag components in the global type registry under
 * string names. Member functions that are to be reached by name are attached to their type in the
 * same chain, with coroutines added separately from plain methods.
 */
#include "economy/Economy.h"
#include "platform/core/TypeRegistry.h"
#include "player/CamTouch1.h"
#include "player/NameTag.h"
#include "player/Player.h"
#include "player/PlayerControllerMobile.h"
#include "player/Ragdoll.h"
#include "player/Respawn.h"
#include "registry/Registry.h"

namespace ka::player {

void registerTypes() {
  namespace rpc = registry::rpc;
  auto& reg = TypeRegistry::global();
  // Remote calls take their names from the shared registry constants, while the routine names are
  // literals, so renaming one of those members does not change its registered string.
  reg.add<PlayerControllerMobile>("PlayerControllerMobile")
      .method(rpc::punchEnum.name, &PlayerControllerMobile::punchEnum)
      .method(rpc::OnRagdollRPC.name, &PlayerControllerMobile::OnRagdollRPC)
      .method(rpc::FallingTileRPC.name, &PlayerControllerMobile::FallingTileRPC)
      .method(rpc::SteppingStoneRPC.name, &PlayerControllerMobile::SteppingStoneRPC)
      .method(rpc::RedTeamRpc.name, &PlayerControllerMobile::RedTeamRpc)
      .method(rpc::BlueTeamRpc.name, &PlayerControllerMobile::BlueTeamRpc)
      .routine("camEnable", &PlayerControllerMobile::camEnable)
      .routine("Stun", &PlayerControllerMobile::Stun)
      .routine("Stun2", &PlayerControllerMobile::Stun2)
      .routine("FollowRagdoll", &PlayerControllerMobile::FollowRagdoll);
  reg.add<RagdollScript>("RagdollScript")
      .method("hit", &RagdollScript::hit)
      .method("ToggleRagdoll", &RagdollScript::ToggleRagdoll);
  // Types without a chained call register only their name and expose no functions through it.
  reg.add<Impact>("Impact");
  reg.add<punchTest>("punchTest");
  reg.add<RespawnNew>("RespawnNew");
  reg.add<Respawn>("Respawn");
  reg.add<NameTag>("NameTag");
  reg.add<NameTagBots>("NameTagBots").method("BotNameRpc", &NameTagBots::BotNameRpc);
  reg.add<CamTouch1>("CamTouch1");
  // The avatar template carries the wardrobe, which belongs to the economy.
  economy::registerTypes();
}

}  // namespace ka::player
