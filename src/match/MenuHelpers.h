// Small title and menu components: name entry and the connect-button check, title scene buttons, a
// self-removing object, a timed loading bar, paged tutorial text, a countdown label with an event and
// the menu's connection status line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/ui/Widgets.h"

namespace ka::match {

class PlayerNameInput : public Component {
public:
  /// The name is stored under the empty key, and again under "PlayerNameKey2".
  static constexpr std::string_view PlayerNameKey = "";

  Ref<ui::InputField> NameInputField;
  Ref<ui::InputField> PlayerCount;
  Ref<GameObject> Button;
  static inline ClassWide<std::string> nameText;

  PlayerNameInput() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void SetPlayerName(std::string value);
};

class StringCheck : public Component {
public:
  std::string UserId;
  Ref<ui::InputField> inputField;
  Ref<ui::Button> Connect;
  Ref<ui::Text> ID;

  StringCheck() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
};

class SceneChanging : public Component {
public:
  SceneChanging() { setHooks(0); }
  void Start() override;
  void Title();
  void EnterRoom();
};

/// Boot helper: a local load of `buildIndex` before its first frame (the boot scene moves on to the title).
class LoadSceneOnStart : public Component {
public:
  std::int32_t buildIndex = 1;
  LoadSceneOnStart() { setHooks(0); }
  void fields(Fields& f) override { f("buildIndex", buildIndex); }
  void Start() override;
};

class DestroyChatScene : public Component {
public:
  DestroyChatScene() { setHooks(kHookUpdate); }
  void Update() override;
};

class LoadingDemoBar : public Component {
public:
  Ref<ui::Image> LoadingImage;
  float waitTime = 3;
  Ref<ui::Text> percent;

  LoadingDemoBar() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Update() override;
};

class tutorialText : public Component {
public:
  std::vector<Ref<GameObject>> TutorialText;
  std::int32_t ID = 0;
  Ref<GameObject> NextButton;
  Ref<GameObject> PreviousButton;

  /// Past this page the next button is hidden.
  static constexpr std::int32_t kLastNextPage = 7;

  tutorialText() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;
  void NextMessage();
  void PreviousMessage();

private:
  void showPage(std::int32_t page, bool shown);
};

class CountDownTimer : public Component {
public:
  Ref<ui::Text> timerLabel;
  float timecount = 60;
  float starttime = 0;
  float minutes = 0;
  float seconds = 0;
  Event TimerEvent;
  std::int32_t i = 0;

  CountDownTimer() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override { starttime = timecount; }
  void Update() override;
};

/// Tells the player in the menu when the connection to the room server could not be made (the
/// client's connect failure: address and reason; hidden again once connected), and why a room could
/// not be created or joined (the server's reason). Sits on an active object; `statusPanel` (or else
/// the text's own object) is shown with the message.
class ConnectionStatus : public net::NetworkCallbacks {
public:
  Ref<ui::Text> statusText;
  Ref<GameObject> statusPanel;

  ConnectionStatus() { setHooks(0); }
  void fields(Fields& f) override;
  /// Shows why the last room was left, if the network says so (a level that could not be loaded, a
  /// match connection that was lost).
  void Start() override;
  void OnConnectedToMaster() override;
  void OnDisconnected(net::DisconnectCause cause) override;
  void OnCreateRoomFailed(net::ErrorCode code, const std::string& message) override;
  void OnJoinRoomFailed(net::ErrorCode code, const std::string& message) override;

  /// For a room operation (`what`: "create the room") asked for without a connection: the menu's
  /// status line says so, with the connect failure's reason when there was one.
  static void notConnected(Engine& engine, std::string_view what);

private:
  void show(const std::string& message);
  void refused(std::string_view what, const std::string& why);
  void showFailure(const net::ConnectFailure& failure);
  /// A connect failure is shown: the next connection clears it (a room notice stays).
  bool m_connectFailureShown = false;
};

}  // namespace ka::match
