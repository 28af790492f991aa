/*
 * Turns named sound files into numbered voices and tracks how long each has been heard. An
 * AudioSource finds the current engine's AudioSystem, asks it for a cached clip and starts a
 * voice, which the system also hands to the Backend. Every frame beginFrame adds real time to the
 * voices and drops those that have ended. Sources hold only voice ids, and a call on an id that
 * has left the voice map does nothing. App-wide silence is kept apart from each voice's own pause
 * flag, so lifting one leaves the other in place.
 */
#include "platform/audio/Audio.h"

#include <cstring>
#include <fstream>

#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"

namespace ka::audio {
namespace {

// Least significant byte first: 44 AC 00 00 in hex reads as 68 + 172 * 256 = 44100. The caller
// must have checked that four bytes are there.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A file that cannot be opened gives an empty string, which the size and marker checks of both
// length readers turn into -1.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Ogg Vorbis: the last page's granule position counts samples; the identification header gives the rate.
float oggLength(const std::filesystem::path& file) {
  const std::string bytes = readAll(file);
  const auto id = bytes.find("\x01vorbis");
  if (id == std::string::npos || id + 16 > bytes.size()) return -1;
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  // The rate follows the 7-byte marker, a 4-byte version and one channel byte, hence offset 12 and
  // the 16 bytes required above.
  const std::uint32_t rate = le32(u + id + 12);
  const auto page = bytes.rfind("OggS");
  if (rate == 0 || page == std::string::npos || page + 14 > bytes.size()) return -1;
  std::uint64_t granule = 0;
  // The position is stored low byte first at offset 6 of the page, so reading goes from the last
  // byte down. A value of 88200 at a rate of 44100 gives 2 seconds.
  for (int i = 7; i >= 0; --i) granule = granule << 8 | u[page + 6 + static_cast<std::size_t>(i)];
  return static_cast<float>(static_cast<double>(granule) / rate);
}

}  // namespace

float wavLength(const std::filesystem::path& file) {
  const std::string bytes = readAll(file);
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return -1;
  std::uint32_t byteRate = 0;
  // Walks the chunks after the 12-byte RIFF header; each has a 4-byte tag and a 4-byte size before
  // its body. A 16-byte body at offset 12 puts the next chunk at 36.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = le32(u + at + 4);
    if (bytes.compare(at, 4, "fmt ") == 0 && at + 20 <= bytes.size()) byteRate = le32(u + at + 16);
    // Needs the format chunk to have come first, otherwise the byte rate is still 0 and the length
    // is unknown. 176400 bytes at 88200 per second last 2 seconds.
    if (bytes.compare(at, 4, "data") == 0) return byteRate ? static_cast<float>(double(size) / byteRate) : -1;
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }
  return -1;
}

// ---- null backend ----

void NullBackend::play(const PlayRequest& r) {
  m_played.push_back({r.voice, r.clip ? r.clip->name : std::string(), r.volume, r.loop, r.oneShot, r.time});
  // The state is Playing even for a request that starts held; audibleCount applies the app-wide
  // pause separately.
  m_state[r.voice] = State::Playing;
  m_volume[r.voice] = r.volume;
}

void NullBackend::pause(VoiceId voice, bool paused) {
  auto it = m_state.find(voice);
  // A stopped or unknown voice is left alone, so a late resume cannot bring it back to Playing.
  if (it != m_state.end() && it->second != State::Stopped) it->second = paused ? State::Paused : State::Playing;
}

std::vector<std::string> NullBackend::clipNames() const {
  std::vector<std::string> out;
  for (const Played& p : m_played) out.push_back(p.clip);
  return out;
}

NullBackend::State NullBackend::state(VoiceId voice) const {
  auto it = m_state.find(voice);
  return it == m_state.end() ? State::Stopped : it->second;
}

float NullBackend::volume(VoiceId voice) const {
  auto it = m_volume.find(voice);
  return it == m_volume.end() ? 0.0f : it->second;
}

int NullBackend::audibleCount() const {
  if (m_allPaused) return 0;
  int n = 0;
  for (const auto& [voice, state] : m_state) n += state == State::Playing;
  return n;
}

// ---- system ----

AudioSystem::AudioSystem(std::filesystem::path assetsDir, std::unique_ptr<Backend> backend)
    : m_soundsDir(std::move(assetsDir) / "sounds"), m_backend(std::move(backend)) {
  // Guarantees a non-null backend, which the rest of the class dereferences without checking.
  if (!m_backend) m_backend = std::make_unique<NullBackend>();
}

AudioSystem& AudioSystem::install(Engine& engine, std::unique_ptr<Backend> backend) {
  return engine.addSystem(std::make_unique<AudioSystem>(engine.assetsDir(), std::move(backend)));
}

void AudioSystem::beginFrame(Engine& engine) {
  // Sound runs in real time: the unscaled frame time, and none while paused.
  const double dt = engine.time().unscaledDeltaTime;
  for (auto it = m_voices.begin(); it != m_voices.end();) {
    Voice& v = it->second;
    if (!held() && !v.paused) v.played += dt;
    // The clock ends only unlooped clips of known length: 2 seconds at 0.5 per frame end on the
    // fourth frame. A negative length leaves the end to the backend's finished or to an explicit
    // stop.
    const bool ranOut = !v.loop && v.clip->length >= 0 && v.played >= v.clip->length;
    if (ranOut || m_backend->finished(it->first)) {
      m_backend->stop(it->first);
      it = m_voices.erase(it);
    } else {
      ++it;
    }
  }
}

const AudioClip* AudioSystem::clip(std::string_view name) {
  if (name.empty()) return nullptr;
  // A hit may be a null entry from an earlier miss, which returns null without touching the disk
  // again.
  if (auto it = m_clips.find(name); it != m_clips.end()) return it->second.get();
  std::unique_ptr<AudioClip> found;
  // The order matters when both files exist: the .wav wins and the .ogg is not looked at.
  for (const char* ext : {".wav", ".ogg"}) {
    std::filesystem::path file = m_soundsDir / (std::string(name) + ext);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    found = std::make_unique<AudioClip>();
    found->name = std::string(name);
    found->length = std::strcmp(ext, ".wav") == 0 ? wavLength(file) : oggLength(file);
    found->file = std::move(file);
    break;
  }
  if (!found) {
    log::warning("audio: no clip '" + std::string(name) + "' (looked for " + std::string(name) + ".wav and " +
                 std::string(name) + ".ogg in " + m_soundsDir.string() + "); it plays nothing");
  }
  // Voices and callers keep this raw pointer. It stays valid because the clip is on the heap and
  // entries are never removed from the table.
  const AudioClip* out = found.get();
  m_clips.emplace(std::string(name), std::move(found));  // a miss is remembered: one warning per name
  return out;
}

VoiceId AudioSystem::play(const AudioClip& c, float volume, bool loop, bool oneShot) {
  // Incrementing first makes the first id 1, leaving 0 free to mean no voice.
  const VoiceId id = ++m_nextVoice;
  m_voices[id] = Voice{&c, loop, false, 0.0};
  PlayRequest r;
  r.voice = id;
  r.clip = &c;
  r.volume = volume;
  r.loop = loop;
  r.oneShot = oneShot;
  r.paused = held();
  if (Engine* e = Engine::current()) r.time = e->time().time;
  m_backend->play(r);
  return id;
}

void AudioSystem::stop(VoiceId voice) {
  // The backend is told only when the voice was still known, so stopping id 0 or an ended voice is
  // harmless.
  if (m_voices.erase(voice)) m_backend->stop(voice);
}

void AudioSystem::pause(VoiceId voice, bool paused) {
  auto it = m_voices.find(voice);
  if (it == m_voices.end() || it->second.paused == paused) return;
  it->second.paused = paused;
  m_backend->pause(voice, paused);
}

void AudioSystem::setVolume(VoiceId voice, float volume) {
  if (m_voices.count(voice)) m_backend->setVolume(voice, volume);
}

bool AudioSystem::playing(VoiceId voice) const { return m_voices.count(voice) != 0; }

bool AudioSystem::voicePaused(VoiceId voice) const {
  auto it = m_voices.find(voice);
  return it != m_voices.end() && it->second.paused;
}

void AudioSystem::setPaused(bool paused) {
  const bool before = held();
  m_paused = paused;
  // Only a change of the combined state reaches the backend. With both flags on, clearing one
  // leaves sound held and sends nothing.
  if (held() != before) m_backend->pauseAll(held());
}

void AudioSystem::applicationPaused(Engine&, bool paused) {
  const bool before = held();
  m_appPaused = paused;
  if (held() != before) m_backend->pauseAll(held());
}

AudioSystem* current() {
  Engine* e = Engine::current();
  return e ? e->system<AudioSystem>() : nullptr;
}

// ---- source ----

void AudioSource::fields(Fields& f) {
  f("clip", clip);
  f("volume", volume);
  f("loop", loop);
  f("playOnAwake", playOnAwake);
  f("mute", mute);
}

void AudioSource::OnEnable() {
  // Runs on every enable, so a source switched off and on again restarts its clip from the
  // beginning.
  if (playOnAwake && !clip.empty()) Play();
}

// Drops ids of ended voices so that m_shots does not grow with every one-shot played.
void AudioSource::forgetFinished(AudioSystem& sys) {
  std::erase_if(m_shots, [&](const Shot& s) { return !sys.playing(s.voice); });
  if (m_main && !sys.playing(m_main)) m_main = 0;
}

void AudioSource::Play() {
  AudioSystem* sys = current();
  if (!sys) return;
  // Only the old main voice is cut off; one-shots go on. If the clip is missing, m_main stays 0
  // and the source is silent.
  sys->stop(m_main);
  m_main = 0;
  m_mainPaused = false;
  if (const AudioClip* c = sys->clip(clip.name)) m_main = sys->play(*c, effective(1), loop, false);
  m_sentVolume = volume;
  m_sentMute = mute;
}

void AudioSource::PlayOneShot(const AssetRef& clipName, float volumeScale) {
  AudioSystem* sys = current();
  if (!sys) return;
  forgetFinished(*sys);
  if (const AudioClip* c = sys->clip(clipName.name)) {
    // The scale is kept with the voice for later volume changes: 0.4 at volume 0.5 sounds at 0.2,
    // and raising the volume to 1 makes it 0.4.
    m_shots.push_back({sys->play(*c, effective(volumeScale), false, true), volumeScale});
  }
}

void AudioSource::Pause() {
  AudioSystem* sys = current();
  if (!sys) return;
  m_mainPaused = true;
  sys->pause(m_main, true);
  for (const Shot& s : m_shots) sys->pause(s.voice, true);
}

void AudioSource::UnPause() {
  AudioSystem* sys = current();
  if (!sys) return;
  m_mainPaused = false;
  sys->pause(m_main, false);
  for (const Shot& s : m_shots) sys->pause(s.voice, false);
}

void AudioSource::Stop() {
  AudioSystem* sys = current();
  if (sys) {
    sys->stop(m_main);
    for (const Shot& s : m_shots) sys->stop(s.voice);
  }
  // Clearing the ids makes a second Stop a no-op, as when OnDisable and OnDestroy both call it.
  m_main = 0;
  m_mainPaused = false;
  m_shots.clear();
}

bool AudioSource::isPlaying() const {
  AudioSystem* sys = current();
  // The app-wide pause is not considered here: a held voice still counts as playing.
  return sys && m_main && sys->playing(m_main) && !m_mainPaused;
}

void AudioSource::LateUpdate() {
  if (volume == m_sentVolume && mute == m_sentMute) return;
  m_sentVolume = volume;
  m_sentMute = mute;
  AudioSystem* sys = current();
  if (!sys) return;
  // Mute sends volume 0 while the voice's time runs on, so unmuting joins the sound further along.
  sys->setVolume(m_main, effective(1));
  for (const Shot& s : m_shots) sys->setVolume(s.voice, effective(s.scale));
}

// The names here are what callMethod and invoke look up. PlayOneShot is bound to the form taking a
// plain string, which plays at scale 1.
void registerTypes() {
  TypeRegistry::global()
      .add<AudioSource>("AudioSource")
      .method("Play", &AudioSource::Play)
      .method("PlayOneShot", &AudioSource::PlayOneShotNamed)
      .method("Pause", &AudioSource::Pause)
      .method("UnPause", &AudioSource::UnPause)
      .method("Stop", &AudioSource::Stop);
}

}  // namespace ka::audio
