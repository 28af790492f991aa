// Audio: clips by name from assets/sounds, sources on scene objects, the app-wide sound pause, and the
// backend seam (SDL2_mixer when windowed, a recording null backend headless). Game-thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Engine.h"

namespace ka::audio {

/// A sound file found by name. `length` is in seconds, negative when not cheaply known.
struct AudioClip {
  std::string name;
  std::filesystem::path file;
  float length = -1;
};

/// One playing sound, numbered by the AudioSystem (never reused within a run).
using VoiceId = std::uint32_t;

struct PlayRequest {
  VoiceId voice = 0;
  const AudioClip* clip = nullptr;  ///< valid for the AudioSystem's lifetime
  float volume = 1;
  bool loop = false;
  bool oneShot = false;
  /// Starts paused because the app-wide pause is on.
  bool paused = false;
  /// Game time of the frame it starts in.
  double time = 0;
};

/// What actually makes sound. Called on the game thread by the AudioSystem only.
class Backend {
public:
  virtual ~Backend() = default;
  virtual void play(const PlayRequest& request) = 0;
  virtual void stop(VoiceId voice) = 0;
  virtual void pause(VoiceId voice, bool paused) = 0;
  virtual void setVolume(VoiceId voice, float volume) = 0;
  /// The app-wide pause switch (every voice at once).
  virtual void pauseAll(bool paused) = 0;
  /// True when the backend knows the voice has run to its end (clips without a known length).
  virtual bool finished(VoiceId) const { return false; }
};

/// Plays nothing; records every play with clip name, volume and game time. Tests read it.
class NullBackend final : public Backend {
public:
  struct Played {
    VoiceId voice;
    std::string clip;
    float volume;
    bool loop;
    bool oneShot;
    double time;  ///< game time of the frame it started in
  };
  enum class State { Playing, Paused, Stopped };

  void play(const PlayRequest& request) override;
  void stop(VoiceId voice) override { m_state[voice] = State::Stopped; }
  void pause(VoiceId voice, bool paused) override;
  void setVolume(VoiceId voice, float volume) override { m_volume[voice] = volume; }
  void pauseAll(bool paused) override { m_allPaused = paused; }

  const std::vector<Played>& played() const { return m_played; }
  /// Clip names in play order.
  std::vector<std::string> clipNames() const;
  State state(VoiceId voice) const;
  float volume(VoiceId voice) const;
  bool allPaused() const { return m_allPaused; }
  /// Voices sounding now: playing and not held by the app-wide pause.
  int audibleCount() const;

private:
  std::vector<Played> m_played;
  std::map<VoiceId, State> m_state;
  std::map<VoiceId, float> m_volume;
  bool m_allPaused = false;
};

/// Owns the backend and the clip table, keeps the time of every voice, and the app-wide pause.
class AudioSystem final : public EngineSystem {
public:
  AudioSystem(std::filesystem::path assetsDir, std::unique_ptr<Backend> backend);
  /// Adds an AudioSystem for the engine's assets; with no backend, a NullBackend.
  static AudioSystem& install(Engine& engine, std::unique_ptr<Backend> backend = nullptr);

  void beginFrame(Engine& engine) override;

  /// assets/sounds/<name>.wav or .ogg; null (warning logged once per name) when there is neither.
  const AudioClip* clip(std::string_view name);

  /// Starts a voice; 0 when the clip is missing. Starts paused while the app-wide pause is on.
  VoiceId play(const AudioClip& clip, float volume, bool loop, bool oneShot);
  void stop(VoiceId voice);
  void pause(VoiceId voice, bool paused);
  void setVolume(VoiceId voice, float volume);
  /// Known and not yet at its end or stopped (paused voices count as playing).
  bool playing(VoiceId voice) const;
  bool voicePaused(VoiceId voice) const;

  /// The app-wide sound pause: while on, every sound is paused. Not stored; a run starts with sound on.
  void setPaused(bool paused);
  bool paused() const { return m_paused; }
  /// While the app is paused every sound is held too, apart from the switch above: resuming the app
  /// leaves sound off if the player had turned it off.
  void applicationPaused(Engine&, bool paused) override;
  /// Sound is held now, by the switch or by the app's pause.
  bool held() const { return m_paused || m_appPaused; }

  Backend& backend() { return *m_backend; }
  /// The backend as a NullBackend, or null.
  NullBackend* recorder() { return dynamic_cast<NullBackend*>(m_backend.get()); }

private:
  struct Voice {
    const AudioClip* clip;
    bool loop;
    bool paused;
    double played;  ///< seconds heard so far
  };

  std::filesystem::path m_soundsDir;
  std::unique_ptr<Backend> m_backend;
  std::map<std::string, std::unique_ptr<AudioClip>, std::less<>> m_clips;  ///< null entry: missing
  std::map<VoiceId, Voice> m_voices;
  VoiceId m_nextVoice = 0;
  bool m_paused = false;
  bool m_appPaused = false;
};

/// The current engine's audio system, or null.
AudioSystem* current();

/// A sound emitter on a scene object: one main clip plus overlapping one-shots.
class AudioSource : public Component {
public:
  AudioSource() { setHooks(kHookLateUpdate); }
  AssetRef clip;
  float volume = 1;
  bool loop = false;
  bool playOnAwake = true;
  bool mute = false;

  void fields(Fields& f) override;
  void OnEnable() override;
  void OnDisable() override { Stop(); }
  void OnDestroy() override { Stop(); }
  /// Pushes volume and mute changes made to the fields this frame.
  void LateUpdate() override;

  /// (Re)starts `clip` from the beginning.
  void Play();
  /// Plays `clipName` once over whatever this source is playing, at volume × volumeScale.
  void PlayOneShot(const AssetRef& clipName, float volumeScale = 1);
  /// Handler form of PlayOneShot at full volume.
  void PlayOneShotNamed(std::string clipName) { PlayOneShot(AssetRef{std::move(clipName)}); }
  /// Pause and resume the main clip and the one-shots.
  void Pause();
  void UnPause();
  /// Stops the main clip and the one-shots.
  void Stop();
  /// The main clip is playing and not paused by this source.
  bool isPlaying() const;
  void setClip(std::string name) { clip.name = std::move(name); }

private:
  float effective(float scale) const { return mute ? 0.0f : volume * scale; }
  void forgetFinished(AudioSystem& sys);

  VoiceId m_main = 0;
  bool m_mainPaused = false;
  struct Shot {
    VoiceId voice;
    float scale;
  };
  std::vector<Shot> m_shots;
  float m_sentVolume = 1;
  bool m_sentMute = false;
};

/// Registers AudioSource (handlers Play, PlayOneShot by clip name, Pause, UnPause, Stop).
void registerTypes();

/// Length of a PCM WAV file in seconds, or negative when it is not a WAV file this can read.
float wavLength(const std::filesystem::path& file);

}  // namespace ka::audio
