/*
 * Adds the sound components to the global registry under their class names, along with the button
 * and slider handlers that can be called by name. The other components are registered without
 * methods.
 */
#include "audio/Audio.h"
#include "audio/Sound.h"
#include "platform/core/TypeRegistry.h"

namespace ka::gameaudio {

void registerTypes() {
  auto& reg = TypeRegistry::global();
  reg.add<SoundManager>("SoundManager")
      .method("SoundControl", &SoundManager::SoundControl)
      .method("IntroSound", &SoundManager::IntroSound)
      .method("activatingGameSound", &SoundManager::activatingGameSound);
  reg.add<MusicRef>("MusicRef");
  reg.add<VolumeValue>("VolumeValue").method("SetVolume", &VolumeValue::SetVolume);
  reg.add<RandomAudio>("RandomAudio");
  reg.add<FootSteps>("FootSteps");
}

}  // namespace ka::gameaudio
