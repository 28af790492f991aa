// The sound backend of the windowed game on SDL2_mixer: every voice is a chunk on its own mixer
// channel, so one-shots overlap; looping voices (the music) loop until stopped. Game-thread only.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/audio/Audio.h"
#include "platform/core/Result.h"

struct Mix_Chunk;

namespace ka::render {

class MixerBackend final : public audio::Backend {
public:
  /// Opens the audio device; an error when there is none.
  static Result<std::unique_ptr<MixerBackend>> open();
  ~MixerBackend() override;

  void play(const audio::PlayRequest& request) override;
  void stop(audio::VoiceId voice) override;
  void pause(audio::VoiceId voice, bool paused) override;
  void setVolume(audio::VoiceId voice, float volume) override;
  void pauseAll(bool paused) override;
  bool finished(audio::VoiceId voice) const override;

private:
  MixerBackend() = default;
  Mix_Chunk* chunk(const audio::AudioClip& clip);
  int freeChannel();

  std::map<std::string, Mix_Chunk*> m_chunks;  ///< by file; null: unreadable
  struct Voice {
    int channel;
    Mix_Chunk* chunk;
    bool paused;
  };
  std::map<audio::VoiceId, Voice> m_voices;
  int m_channels = 32;
  bool m_allPaused = false;
};

}  // namespace ka::render
