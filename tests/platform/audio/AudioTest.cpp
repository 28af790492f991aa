// Audio sources on the null backend: clip lengths, overlapping one-shots, the app-wide pause,
// volume changes and missing clips.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/Audio.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "support/TempAssets.h"

namespace ka::audio {
namespace {

/// A silent 8-bit mono PCM WAV file of `seconds` at 1000 Hz.
std::string silentWav(float seconds) {
  // One byte per sample, so this is also the size of the data chunk: 0.5 s gives 500.
  const auto samples = static_cast<std::uint32_t>(seconds * 1000);
  // WAV numbers are little-endian. Writing the bytes by shifts keeps the file the same on any
  // host, and the brace list keeps zero bytes that a C string would end at.
  auto u32 = [](std::uint32_t v) {
    return std::string{char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
  };
  auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  std::string fmt = u16(1) + u16(1) + u32(1000) + u32(1000) + u16(1) + u16(8);
  // 0x80 is the midpoint of unsigned 8-bit samples, hence silence; zeros would be full negative
  // deflection.
  std::string body =
      "WAVE" + std::string("fmt ") + u32(16) + fmt + "data" + u32(samples) + std::string(samples, char(0x80));
  // The RIFF size leaves out its own first 8 bytes. For 500 samples the body is 4 + 8 + 16 + 8 +
  // 500 = 536 bytes.
  return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

class AudioTest : public ::testing::Test {
protected:
  void SetUp() override {
    registerTypes();
    assets.buildList(1);
    assets.write("sounds/music.wav", silentWav(2.0f));
    assets.write("sounds/hit.wav", silentWav(0.5f));
    assets.scene(0, R"([{"name":"SpecialManager","components":[
      {"type":"AudioSource","fields":{"clip":"music","volume":0.5}}]}])");
    EngineConfig cfg;
    cfg.assetsDir = assets.dir();
    engine = std::make_unique<Engine>(cfg);
    ASSERT_TRUE(engine->loadProjectSettings());
    // Installed before the scene loads, because the scene's source plays on awake; its "music" is
    // therefore the first entry in played().
    audio = &AudioSystem::install(*engine);
    rec = audio->recorder();
    ASSERT_TRUE(engine->loadSceneNow(0));
    source = engine->find("SpecialManager")->getComponent<AudioSource>();
  }
  void run(float seconds) {
    // The margin absorbs rounding in the summed steps, which could otherwise add a frame. Time
    // moves in whole steps: run(1.05f) makes 11 frames, 1.1 s.
    for (float t = 0; t < seconds - 1e-4f; t += 0.1f) engine->frame(0.1f);
  }

  test::TempAssets assets;
  std::unique_ptr<Engine> engine;
  AudioSystem* audio = nullptr;
  NullBackend* rec = nullptr;
  AudioSource* source = nullptr;
};

TEST_F(AudioTest, ClipLengthsComeFromTheFiles) {
  ASSERT_NE(audio->clip("music"), nullptr);
  EXPECT_FLOAT_EQ(audio->clip("music")->length, 2.0f);
  EXPECT_FLOAT_EQ(audio->clip("hit")->length, 0.5f);
  assets.write("sounds/broken.wav", "RIFF....");
  EXPECT_LT(audio->clip("broken")->length, 0) << "unknown length, still playable";
}

TEST_F(AudioTest, OneShotsOverlapAndDoNotInterruptTheClip) {
  ASSERT_TRUE(source->isPlaying()) << "play on awake";
  run(0.5f);
  source->PlayOneShot(AssetRef{"hit"}, 0.4f);
  // The same method called by name, with a plain string as the clip and no scale, so it plays at
  // the source's full 0.5.
  source->callMethod("PlayOneShot", std::vector<Value>{Value(std::string("hit"))});
  EXPECT_TRUE(source->isPlaying());
  EXPECT_EQ(rec->audibleCount(), 3);
  ASSERT_EQ(rec->played().size(), 3u);
  EXPECT_EQ(rec->clipNames(), (std::vector<std::string>{"music", "hit", "hit"}));
  EXPECT_FLOAT_EQ(rec->played()[1].volume, 0.2f) << "source volume × scale";
  EXPECT_FLOAT_EQ(rec->played()[2].volume, 0.5f);
  EXPECT_TRUE(rec->played()[1].oneShot);
  EXPECT_NEAR(rec->played()[1].time, 0.5, 1e-6);

  // The hits last 0.5 s and are over after 0.6 s, while the music stands at 1.1 of its 2 s.
  run(0.6f);
  EXPECT_EQ(rec->audibleCount(), 1) << "the one-shots ran out, the clip goes on";
  EXPECT_TRUE(source->isPlaying());
  run(1.0f);
  EXPECT_FALSE(source->isPlaying()) << "a two-second clip without loop ends";

  source->loop = true;
  source->Play();
  run(5);
  EXPECT_TRUE(source->isPlaying());
  source->Stop();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_EQ(rec->audibleCount(), 0);
}

TEST_F(AudioTest, AppWidePausePausesEverySoundAndHoldsItsTime) {
  run(1.0f);
  source->PlayOneShot(AssetRef{"hit"});
  audio->setPaused(true);
  EXPECT_TRUE(audio->paused());
  EXPECT_EQ(rec->audibleCount(), 0);
  source->PlayOneShot(AssetRef{"hit"});  // started while paused: silent until the pause ends
  EXPECT_EQ(rec->audibleCount(), 0);
  run(10);
  EXPECT_TRUE(source->isPlaying()) << "paused time does not count";
  audio->setPaused(false);
  // The music and both hits, including the one started during the pause.
  EXPECT_EQ(rec->audibleCount(), 3);
  // The music was held at 1.0 s, so another 1.1 s takes it past its end.
  run(1.05f);
  EXPECT_FALSE(source->isPlaying());

  // A source's own pause is separate from the app-wide one.
  source->Play();
  source->Pause();
  EXPECT_FALSE(source->isPlaying());
  // Longer than the two-second clip, so it can only still be playing after UnPause if its position
  // was held.
  run(3);
  source->UnPause();
  EXPECT_TRUE(source->isPlaying());
}

TEST_F(AudioTest, VolumeAndMuteReachTheBackendAndInactiveSourcesStop) {
  source->PlayOneShot(AssetRef{"hit"}, 0.5f);
  const VoiceId main = rec->played()[0].voice;
  const VoiceId shot = rec->played()[1].voice;
  source->volume = 0.8f;
  // The volume field is a plain member; the new value reaches the voices on the next frame. The
  // one-shot keeps its own scale: 0.8 * 0.5 = 0.4.
  engine->frame(0.02f);
  EXPECT_FLOAT_EQ(rec->volume(main), 0.8f);
  EXPECT_FLOAT_EQ(rec->volume(shot), 0.4f);
  source->mute = true;
  engine->frame(0.02f);
  EXPECT_EQ(rec->volume(main), 0);
  source->gameObject().setActive(false);
  // Checked without a frame in between: deactivating the object stops its voices at once,
  // one-shots included.
  EXPECT_EQ(rec->state(main), NullBackend::State::Stopped);
  EXPECT_EQ(rec->state(shot), NullBackend::State::Stopped);
}

TEST_F(AudioTest, MissingClipWarnsOnceAndPlaysNothing) {
  log::Capture capture;
  source->PlayOneShot(AssetRef{"nope"});
  source->PlayOneShot(AssetRef{"nope"});
  source->clip.name = "nope";
  // Play shares the one warning per clip name with PlayOneShot, so three attempts log once. It
  // also ends the music that was playing, as isPlaying shows below.
  source->Play();
  EXPECT_EQ(rec->played().size(), 1u) << "only the clip from the scene";
  EXPECT_FALSE(source->isPlaying());
  int warnings = 0;
  for (const auto& e : capture.entries()) warnings += e.text.find("no clip 'nope'") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace ka::audio
