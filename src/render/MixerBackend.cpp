/*
 * Plays clips through SDL_mixer and keeps a table from voice id to mixer channel, which the other
 * calls use to find the sound they act on. Starting a voice fetches its decoded chunk from a
 * per-file cache, drops voices that have ended, picks a channel and records the pair. Pausing has
 * two layers, a flag per voice and one for the whole app, and a channel runs only while both are
 * clear. Chunks stay cached until the backend is destroyed.
 */
#include "render/MixerBackend.h"

#include <cmath>

#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/core/Log.h"

namespace ka::render {

Result<std::unique_ptr<MixerBackend>> MixerBackend::open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return fail(std::string("SDL audio does not start: ") + SDL_GetError());
  }
  Mix_Init(MIX_INIT_OGG);
  if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
    std::string why = std::string("no audio device: ") + Mix_GetError();
    // No backend exists yet whose destructor could undo the subsystem start, so it is undone here.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return fail(std::move(why));
  }
  // Built only once the device is open, because the destructor closes it. The constructor is
  // private, which rules out make_unique.
  std::unique_ptr<MixerBackend> b(new MixerBackend());
  Mix_AllocateChannels(b->m_channels);
  return b;
}

MixerBackend::~MixerBackend() {
  // Order matters: channels stop before the chunks they read are freed, and the chunks go before
  // the mixer closes.
  Mix_HaltChannel(-1);
  for (auto& [file, c] : m_chunks) {
    if (c) Mix_FreeChunk(c);
  }
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Mix_Chunk* MixerBackend::chunk(const audio::AudioClip& clip) {
  const std::string key = clip.file.string();
  if (auto it = m_chunks.find(key); it != m_chunks.end()) return it->second;
  Mix_Chunk* c = Mix_LoadWAV(key.c_str());
  if (!c) log::warning("audio: cannot decode " + key + ": " + Mix_GetError());
  // A failed load is stored as null too, so an unreadable file is logged once and not decoded
  // again on every play.
  m_chunks[key] = c;
  return c;
}

// A channel counts as taken while a voice in the table holds it, even if its sound has ended, so
// play() clears out ended voices first. When all 32 are taken the pool grows to 64 and channel 32
// is returned.
int MixerBackend::freeChannel() {
  std::set<int> used;
  for (auto& [id, v] : m_voices) used.insert(v.channel);
  for (int ch = 0; ch < m_channels; ++ch) {
    if (!used.count(ch) && !Mix_Playing(ch)) return ch;
  }
  // Every channel busy: grow, so that a new one-shot never cuts off another.
  const int first = m_channels;
  m_channels *= 2;
  Mix_AllocateChannels(m_channels);
  return first;
}

void MixerBackend::play(const audio::PlayRequest& r) {
  if (!r.clip) return;
  Mix_Chunk* c = chunk(*r.clip);
  if (!c) return;
  // Voices that ran to their end free their channel here.
  for (auto it = m_voices.begin(); it != m_voices.end();) {
    if (!it->second.paused && !m_allPaused && !Mix_Playing(it->second.channel)) it = m_voices.erase(it);
    else ++it;
  }
  const int ch = freeChannel();
  // Maps 0..1 to the mixer's 0..128, so 0.5 becomes 64. It is set before the sound starts, so no
  // moment is heard at the channel's previous volume.
  Mix_Volume(ch, static_cast<int>(std::lround(std::clamp(r.volume, 0.0f, 1.0f) * MIX_MAX_VOLUME)));
  if (Mix_PlayChannel(ch, c, r.loop ? -1 : 0) < 0) {
    log::warning(std::string("audio: cannot play ") + r.clip->name + ": " + Mix_GetError());
    return;
  }
  const bool paused = r.paused || m_allPaused;
  if (paused) Mix_Pause(ch);
  // Stores the request's own pause flag, not the combined one; otherwise a voice started during
  // the app-wide pause would stay silent after it.
  m_voices[r.voice] = Voice{ch, c, r.paused};
}

void MixerBackend::stop(audio::VoiceId voice) {
  auto it = m_voices.find(voice);
  if (it == m_voices.end()) return;
  Mix_HaltChannel(it->second.channel);
  m_voices.erase(it);
}

void MixerBackend::pause(audio::VoiceId voice, bool paused) {
  auto it = m_voices.find(voice);
  if (it == m_voices.end()) return;
  // Recorded even during the app-wide pause, when the channel itself must stay still;
  // pauseAll(false) then acts on it.
  it->second.paused = paused;
  if (paused) Mix_Pause(it->second.channel);
  else if (!m_allPaused) Mix_Resume(it->second.channel);
}

void MixerBackend::setVolume(audio::VoiceId voice, float volume) {
  auto it = m_voices.find(voice);
  if (it == m_voices.end()) return;
  Mix_Volume(it->second.channel, static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME)));
}

void MixerBackend::pauseAll(bool paused) {
  m_allPaused = paused;
  for (auto& [id, v] : m_voices) {
    // Coming back from the app-wide pause leaves voices paused on their own as they were.
    if (paused) Mix_Pause(v.channel);
    else if (!v.paused) Mix_Resume(v.channel);
  }
}

// An unknown id counts as finished, since play() drops ended voices and stop() erases them. A
// paused voice is never finished, and a channel now holding another chunk means this voice's sound
// is over.
bool MixerBackend::finished(audio::VoiceId voice) const {
  auto it = m_voices.find(voice);
  if (it == m_voices.end()) return true;
  const Voice& v = it->second;
  if (v.paused || m_allPaused) return false;
  return !Mix_Playing(v.channel) || Mix_GetChunk(v.channel) != v.chunk;
}

}  // namespace ka::render
