// The level start: spawns the local avatar at its waiting-room spawn index, fills the room with bots
// on the master client, runs the pre-start countdown, and returns a disconnected client to the menu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/ui/Widgets.h"

namespace ka::match {

class GameManager : public net::NetworkCallbacks {
public:
  static inline ClassWide<Ref<GameManager>> instance;
  /// Contestants a level holds: players plus bots.
  static constexpr int kContestants = 12;
  /// `timer` is parked here after the start signal, which stops the countdown.
  static constexpr float kParked = 9000;

  TemplateRef PlayerTemplate;
  TemplateRef BotTemplate;
  std::vector<Ref<GameObject>> Spawnpoints;
  Ref<GameObject> Spawnpoints_Parent;
  Ref<GameObject> Ball;
  std::vector<Ref<GameObject>> finPoints;
  std::vector<Ref<GameObject>> finPoints1;
  std::vector<Ref<GameObject>> finPoints2;
  std::int32_t botCount = 0;
  std::int32_t currentPlayerCount = 0;
  Ref<GameObject> CTF;
  Ref<GameObject> PARENT_finishPoints;
  Ref<ui::Text> timerText;
  Ref<GameObject> StartCamera;
  Ref<GameObject> LevelVCaM;
  Ref<GameObject> PlayerVCaM;
  float timer = 10;
  std::vector<std::string> botNames;
  Ref<ui::Text> EventText;
  Ref<GameObject> Loading;
  Ref<input::OnScreenStick> moveStick;
  Ref<GameObject> EventPanel;

  GameManager() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Awake() override;
  void Start() override;
  void Update() override { CountDown(); }

  void CountDown();
  void LeaveRoom();
  void Disconnect_Button();

  void OnDisconnected(net::DisconnectCause cause) override;

  /// The spawn point for spawn index `index`: indices past the end wrap around (a second match in
  /// the same run keeps counting); null when the level has no spawn points.
  GameObject* spawnPoint(std::int32_t index) const;

private:
  Routine loadingCover();
  bool m_duplicate = false;
};

}  // namespace ka::match
