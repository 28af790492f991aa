// The main menu's component: connects to the room service, creates or joins "Quick" and "League"
// rooms, sends joined clients to the waiting room, and keeps the menu settings later scenes read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/audio/Audio.h"
#include "platform/core/ClassWide.h"
#include "platform/core/Event.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "match/RoomBrowser.h"
#include "platform/ui/Widgets.h"
#include "services/Services.h"

namespace ka::match {

class Launcher : public net::NetworkCallbacks {
public:
  static inline ClassWide<Ref<Launcher>> instance;

  Ref<GameObject> StartPanel;
  Ref<GameObject> ConnectingPanel;
  Ref<GameObject> roomListPanel;
  Ref<gameservices::AdsManager> adHandler;
  Ref<GameObject> BotsCheckMark_Quick;
  Ref<GameObject> BotsCheckMark_League;
  std::uint8_t maxPlayersPerRoom_Quick = 0;
  std::uint8_t maxPlayersPerRoom_League = 0;
  Ref<ui::Slider> playerCountSlider_QuickPlay;
  Ref<ui::Text> PlayerCount_Text_QuickPlay;
  Ref<ui::Slider> playerCountSlider_League;
  Ref<ui::Text> PlayerCount_Text_League;
  Ref<ui::InputField> RoomName_Quick;
  Ref<ui::InputField> RoomName_League;
  Ref<ui::InputField> RoomName_Private;
  std::int32_t playerXValue = 0;
  Event BotEvent;
  std::int32_t sceneNum = 0;
  float timer = 60;
  bool Solo = true;
  bool BotsBool = false;
  Ref<audio::AudioSource> audioSrc;
  float musicVolume = 1;
  Ref<GameObject> content;
  TemplateRef roomScriptObj;
  RoomRows _listings;
  Ref<ui::Button> Low_Graphics;
  Ref<ui::Button> High_Graphics;
  Ref<ui::Button> Mid_Graphics;
  Ref<ui::Slider> sldr;

  void fields(Fields& f) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  // Handlers bound in the menu's data.
  void Connect();
  void Disconnect();
  void CreateRoom_League(std::string mode);
  void createroom_Quick(std::string mode);
  void JoinRoom();
  void SceneSelect(int buildIndex);
  void LoadWithBotsFunc();
  void soloQueBool() { Solo = true; }
  void ShowRoomButton();
  void back_Room();
  void JoinLobby();
  void Low();
  void Medium();
  void High();
  void SetVolume(float vol);
  void BotsToggle(bool on) { BotsBool = on; }
  void ShowAchievements();

  // Room service callbacks.
  void OnConnectedToMaster() override;
  void OnJoinRandomFailed(net::ErrorCode code, const std::string& message) override;
  void OnJoinedRoom() override;
  void OnCreatedRoom() override;
  /// Adds a row only for a room without one (a row keeps the texts of its first report).
  void OnRoomListUpdate(const std::vector<net::RoomInfo>& rooms) override;
  void OnDisconnected(net::DisconnectCause cause) override;
  void OnPlayerEnteredRoom(const net::Player& player) override;

  static const Color kSelected;
  static const Color kUnselected;

private:
  Routine connectAfterDelay();
  Routine startAfterDelay();
  void createRoom(const Ref<ui::InputField>& nameField, std::uint8_t maxPlayers, const std::string& mode);
  void colour(const Ref<ui::Button>& green, const Ref<ui::Button>& grey1, const Ref<ui::Button>& grey2);
  bool m_duplicate = false;
};

/// A slider value as a label shows it: "3" for whole numbers, "2.5" otherwise.
std::string sliderText(float value);

}  // namespace ka::match
