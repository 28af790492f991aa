/*
 * Enters the match components in the global TypeRegistry, each under a string name and, where
 * given, with the methods that can be looked up by name. The strings are keys independent of the
 * C++ identifiers: renaming a class or method here does not rename its key, and changing a key
 * breaks whoever looks it up by the old one. Method names are chained onto the type just added, so
 * Launcher and RoomScript can both have a "JoinRoom".
 */
#include "match/GameManager.h"
#include "match/Goal.h"
#include "match/Launcher.h"
#include "match/Match.h"
#include "match/MenuHelpers.h"
#include "match/RaceHud.h"
#include "match/RoomBrowser.h"
#include "match/SpecialEffects.h"
#include "match/WaitingRoom.h"
#include "match/WinPage.h"
#include "platform/core/TypeRegistry.h"
#include "registry/Registry.h"

namespace ka::match {

void registerTypes() {
  auto& reg = TypeRegistry::global();
  reg.add<Launcher>("Launcher")
      .method("Connect", &Launcher::Connect)
      .method("Disconnect", &Launcher::Disconnect)
      .method("CreateRoom_League", &Launcher::CreateRoom_League)
      .method("createroom_Quick", &Launcher::createroom_Quick)
      .method("JoinRoom", &Launcher::JoinRoom)
      .method("SceneSelect", &Launcher::SceneSelect)
      .method("LoadWithBotsFunc", &Launcher::LoadWithBotsFunc)
      .method("soloQueBool", &Launcher::soloQueBool)
      .method("ShowRoomButton", &Launcher::ShowRoomButton)
      .method("back_Room", &Launcher::back_Room)
      .method("JoinLobby", &Launcher::JoinLobby)
      .method("Low", &Launcher::Low)
      .method("Medium", &Launcher::Medium)
      .method("High", &Launcher::High)
      .method("SetVolume", &Launcher::SetVolume)
      .method("BotsToggle", &Launcher::BotsToggle)
      .method("ShowAchievements", &Launcher::ShowAchievements);
  reg.add<WaitingRoomScript>("WaitingRoomScript")
      .method("startGame", &WaitingRoomScript::startGame)
      .method("LoadingDummy", &WaitingRoomScript::LoadingDummy)
      .method("disconnect", &WaitingRoomScript::disconnect);
  reg.add<GameManager>("GameManager")
      .method("LeaveRoom", &GameManager::LeaveRoom)
      .method("Disconnect_Button", &GameManager::Disconnect_Button);
  // Has no named methods: its work is done in the Update override, which needs no lookup by name.
  reg.add<RaceHud>("RaceHud");
  // The first two names come from registry::rpc instead of literals, so the registration follows
  // those constants if they change.
  reg.add<Goal>("Goal")
      .method(registry::rpc::TimerFunc.name, &Goal::TimerFunc)
      .method(registry::rpc::RibbonDisable.name, &Goal::RibbonDisable)
      .method("updatePlayerNames", &Goal::updatePlayerNames)
      .method("updateText", &Goal::updateText);
  // "PlayRun" is bound to an empty body, so a lookup finds it and the call plays nothing. The
  // round list functions are free functions called from C++ and have no entry here.
  reg.add<SpecialEffects>("SpecialEffects")
      .method("PlayCountDown", &SpecialEffects::PlayCountDown)
      .method("PlayWin", &SpecialEffects::PlayWin)
      .method("PlayFalling", &SpecialEffects::PlayFalling)
      .method("PlayLollipop", &SpecialEffects::PlayLollipop)
      .method("PlayPunch", &SpecialEffects::PlayPunch)
      .method("PlayRun", &SpecialEffects::PlayRun)
      .method("PlaySause", &SpecialEffects::PlaySause)
      .method("FootBall", &SpecialEffects::FootBall)
      .method("PlayJump", &SpecialEffects::PlayJump);
  reg.add<WinPage>("WinPage").method("disconnect", &WinPage::disconnect);
  reg.add<PlayerNameInput>("PlayerNameInput").method("SetPlayerName", &PlayerNameInput::SetPlayerName);
  reg.add<StringCheck>("StringCheck");
  reg.add<SceneChanging>("SceneChanging")
      .method("Title", &SceneChanging::Title)
      .method("EnterRoom", &SceneChanging::EnterRoom);
  reg.add<LoadSceneOnStart>("LoadSceneOnStart");
  reg.add<DestroyChatScene>("DestroyChatScene");
  reg.add<LoadingDemoBar>("LoadingDemoBar");
  reg.add<tutorialText>("tutorialText")
      .method("NextMessage", &tutorialText::NextMessage)
      .method("PreviousMessage", &tutorialText::PreviousMessage);
  reg.add<CountDownTimer>("CountDownTimer");
  reg.add<ConnectionStatus>("ConnectionStatus");
  reg.add<RoomScript>("RoomScript").method("JoinRoom", &RoomScript::JoinRoom);
  // OnRoomListUpdate is an override of NetworkCallbacks and is reached through the virtual call,
  // so it is not listed as a method.
  reg.add<RoomListing>("RoomListing");
}

}  // namespace ka::match
