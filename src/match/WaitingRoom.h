// The waiting room: each joined client spawns its avatar, counts later arrivals for its spawn index,
// and the master client may start the match 30 s after its waiting room began.
#pragma once

#include <cstdint>

#include "platform/core/ClassWide.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/ui/Widgets.h"
#include "services/Services.h"

namespace ka::match {

class WaitingRoomScript : public net::NetworkCallbacks {
public:
  /// Players who entered the room while this client was here; the first level's spawn index.
  static inline ClassWide<std::int32_t> playerXValue{0};

  TemplateRef PlayerTemplate;
  Ref<ui::Button> StartButton;
  float timer = 11;
  Ref<GameObject> loading;
  Ref<GameObject> cam;
  Ref<GameObject> ctf;
  Ref<gameservices::AdsManager> adHandler;
  Ref<ui::Text> PlayerCount;
  Ref<GameObject> loading2;
  Ref<GameObject> loading3;
  Ref<ui::Text> EventText;

  /// Seconds before the master client's start button can be pressed.
  static constexpr float kStartDelay = 30;

  void fields(Fields& f) override;
  /// Locks the start button before anything can press it: the scene's first frame comes before Start.
  void Awake() override;
  void Start() override;
  void Update() override;

  void startGame();
  void LoadingDummy();
  void disconnect();

  void OnPlayerEnteredRoom(const net::Player& player) override;
  void OnDisconnected(net::DisconnectCause cause) override;
  /// A client that becomes master here gets the start button, on the room's original 30 s.
  void OnMasterClientSwitched(const net::Player& newMaster) override;

private:
  /// Shows the locked button and opens it 30 s after the room's waiting room began.
  void setUpStartButton();
  Routine enableStartButton(float delay);
  Routine loadingCover();
  Routine disconnectCover();
  bool m_startButtonSetUp = false;
};

}  // namespace ka::match
