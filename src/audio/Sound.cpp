#include "audio/Sound.h"

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/Random.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Widgets.h"
#include "registry/Registry.h"

namespace ka::gameaudio {

void BoolPrefs::SetBool(std::string_view key, bool state) {
  storage::prefs().setInt(key, registry::pref::BoolKey::toStored(state));
}

bool BoolPrefs::GetBool(std::string_view key) {
  return registry::pref::BoolKey::fromStored(storage::prefs().getInt(key, 0));
}

void SoundManager::fields(Fields& f) {
  f("soundControlButton", soundControlButton);
  f("audioOffSprite", audioOffSprite);
  f("AudioOnSprite", AudioOnSprite);
  f("_popRef", _popRef);
}

void SoundManager::Awake() {
  const std::string_view key = registry::pref::DialogueAlreadyShown.name;
  if (BoolPrefs::GetBool(key)) {
    log::info("Seen");
    return;
  }
  BoolPrefs::SetBool(key, true);
  if (_popRef) _popRef->ShowPopup(std::string(registry::popup::TutorialPopUp));
}

bool SoundManager::paused() {
  const audio::AudioSystem* sys = audio::current();
  return sys && sys->paused();
}

void SoundManager::setPaused(bool on) {
  if (audio::AudioSystem* sys = audio::current()) sys->setPaused(on);
}

void SoundManager::showState() {
  if (!soundControlButton) return;
  if (auto* img = soundControlButton->getComponent<ui::Image>())
    img->sprite = paused() ? audioOffSprite : AudioOnSprite;
}

void SoundManager::SoundControl() {
  setPaused(!paused());
  showState();
}

void MusicRef::Awake() {
  if (!instance.get()) {
    instance = refTo(this);
  } else {
    // Inactive at once, so the copy's sources never start before it goes at the end of the frame.
    gameObject().setActive(false);
    engine().destroy(gameObject());
  }
  engine().dontDestroyOnLoad(gameObject());
}

void VolumeValue::fields(Fields& f) { f("musicVolume", musicVolume); }

void VolumeValue::Start() { audioSrc = refTo(gameObject().getComponent<audio::AudioSource>()); }

void VolumeValue::Update() {
  if (audioSrc) audioSrc->volume = musicVolume;
}

namespace {
constexpr std::uint64_t kTrackStream = 0x5EEDA0D10ull;
}  // namespace

void RandomAudio::fields(Fields& f) { f("audioClips", audioClips); }

void RandomAudio::Start() {
  Ref<GameObject> manager = engine().find(registry::object::SpecialManager);
  audioSource = refTo(manager ? manager->getComponent<audio::AudioSource>() : nullptr);
  if (audioClips.empty()) return;  // nothing to choose from: the source keeps what it plays
  // The pick is cosmetic: it comes from a stream of its own (still fixed by the run's seed), so a
  // level's music never shifts the random numbers the game itself draws.
  Random tracks(engine().config().seed ^ (kTrackStream + static_cast<std::uint64_t>(s_picks)));
  s_picks = s_picks + 1;
  random = tracks.range(0, static_cast<int>(audioClips.size()));
  if (!audioSource) return;
  audioSource->clip = audioClips[static_cast<std::size_t>(random)];
  audioSource->Play();
}

}  // namespace ka::gameaudio
