// Music that survives scene loads (`MusicRef`), the sound on/off button and welcome popup
// (`SoundManager`), a source's volume from a slider (`VolumeValue`), a scene's random track on the
// persistent manager's source (`RandomAudio`), and booleans in the preference store (`BoolPrefs`).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/audio/Audio.h"
#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/ui/PopupComponent.h"

namespace ka::gameaudio {

/// A boolean kept as the integer 1 or 0; only exactly 1 reads as true (an absent key is false).
struct BoolPrefs {
  static void SetBool(std::string_view key, bool state);
  static bool GetBool(std::string_view key);
};

/// The sound button: pauses and resumes every sound of the app and shows which. Its creation shows
/// the welcome popup the first time ever.
class SoundManager : public Component {
public:
  Ref<GameObject> soundControlButton;  ///< carries the Image whose sprite shows the state
  AssetRef audioOffSprite;
  AssetRef AudioOnSprite;
  Ref<ui::PopupComponent> _popRef;

  SoundManager() { setHooks(0); }
  void fields(Fields& f) override;
  void Awake() override;
  void Start() override { showState(); }

  /// Button handler: toggles the app-wide sound pause and the picture.
  void SoundControl();
  /// Handler: sound off.
  void IntroSound() { setPaused(true); }
  /// Handler: sound on.
  void activatingGameSound() { setPaused(false); }

private:
  static bool paused();
  static void setPaused(bool paused);
  void showState();
};

/// On the music object: the first one of the run stays for good; later copies (a scene loaded
/// again) remove themselves before they make a sound.
class MusicRef : public Component {
public:
  static inline ClassWide<Ref<MusicRef>> instance;

  MusicRef() { setHooks(0); }
  void Awake() override;
};

/// Holds the volume of the audio source on its own object at `musicVolume` (not stored).
class VolumeValue : public Component {
public:
  Ref<audio::AudioSource> audioSrc;
  float musicVolume = 1.0f;

  VolumeValue() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  /// Slider handler.
  void SetVolume(float vol) { musicVolume = vol; }
};

/// Plays a random track of this scene's list on the source of the "SpecialManager" object.
class RandomAudio : public Component {
public:
  Ref<audio::AudioSource> audioSource;
  std::vector<AssetRef> audioClips;
  std::int32_t random = 0;

  RandomAudio() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;

private:
  /// Picks made in this run, so each level start draws a fresh number.
  static inline ClassWide<std::int32_t> s_picks{0};
};

/// Marks the avatar's footstep sound; no behaviour of its own.
class FootSteps : public Component {
public:
  FootSteps() { setHooks(0); }
};

}  // namespace ka::gameaudio
