// The persistent match manager: the round list of the current match, the sound one-shots and the
// particle templates that avatars spawn, and the quit popup on the back key.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/Audio.h"
#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/ui/PopupComponent.h"

namespace ka::match {

class SpecialEffects : public Component {
public:
  static inline ClassWide<Ref<SpecialEffects>> instance;

  Ref<audio::AudioSource> Source;
  AssetRef FallingAudio;
  AssetRef LollipopAudio;
  AssetRef PunchAudio;
  AssetRef SauseAudio;
  AssetRef JumpAudio;
  AssetRef FootBallAudio;
  AssetRef WinAudio;
  AssetRef CountDown;
  TemplateRef FallingEffect;
  TemplateRef LollipopEffect;
  TemplateRef PunchEffect;
  TemplateRef SauseEffect;
  TemplateRef Win;
  TemplateRef JumpEffect;
  /// Cleared by the first sauce contact and by every knock-down; set again only by a new run.
  static inline ClassWide<bool> Sause{true};
  std::vector<std::int32_t> scenes;
  std::vector<std::int32_t> removedScenes;
  std::int32_t result = 0;
  std::int32_t randomIndex = 0;
  bool IsLast = false;
  /// Picks take the entries in list order instead of at random: a scripted match (tests, showcases).
  bool inOrder = false;
  static inline ClassWide<bool> count{true};
  static inline ClassWide<bool> count2{true};
  static inline ClassWide<bool> falling{false};
  Ref<ui::PopupComponent> _popRef;

  /// What a pick from an empty round list yields: the end page, so the match ends cleanly.
  static constexpr std::int32_t kEmptyPick = 9;

  SpecialEffects() { setHooks(kHookFixedUpdate | kHookUpdate); }
  void fields(Fields& f) override;
  void Awake() override;
  void FixedUpdate() override;
  void Update() override;

  /// Random entry of `scenes` (lists unchanged). An empty list yields kEmptyPick with a warning.
  std::int32_t Randomize();
  void PlayCountDown();
  void PlayWin();
  void PlayFalling();
  void PlayLollipop();
  void PlayPunch();
  void PlayRun() {}
  void PlaySause();
  void FootBall();
  void PlayJump();

private:
  void playOnce(const AssetRef& clip);
  Routine quitPopup();
  void recordRound();
  bool m_duplicate = false;
  /// The scene load whose round the end page's table is recording; none before the first round.
  std::uint64_t m_recordedLoad = ~std::uint64_t{0};
};

/// Picking the next round: Randomize, then move the picked entry from `scenes` to `removedScenes`.
std::int32_t pickNextRound(SpecialEffects& manager);
/// Restoring the round list after a match: every picked entry goes back, in pick order.
void restoreRoundList(SpecialEffects& manager);
/// Makes the lists those of a match in which `picked` were picked, in order: `removedScenes` = `picked`,
/// `scenes` = every entry of both lists less one equal entry per pick. False (lists unchanged) if a
/// pick is not in the lists.
bool adoptRoundList(SpecialEffects& manager, const std::vector<std::int32_t>& picked);
/// "5,6" for 5 then 6, and back; parsing refuses anything but comma-separated integers.
std::string formatRounds(const std::vector<std::int32_t>& rounds);
bool parseRounds(const std::string& text, std::vector<std::int32_t>& out);
/// The same on the surviving manager, when there is one.
void restoreRoundList();

}  // namespace ka::match
