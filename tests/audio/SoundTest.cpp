// The sound components on small scenes: one music object across reloads, the sound button's pause
// and pictures, a source's volume, a scene's random track, and the welcome popup's stored flag.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/Audio.h"
#include "audio/Sound.h"
#include "platform/audio/Audio.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Widgets.h"
#include "support/GameFixture.h"

namespace ka {
namespace {

// Each test builds a three-scene project in temporary assets, opens a peer whose audio goes to a
// recording null backend, loads a scene and runs frames. It then compares what the components hold
// with what the backend recorded. Scene 1 is the menu and scene 2 the level, while scene 0 stays
// empty. SetUp must register the component types before a scene names them, and a test must call
// open() before it uses recorder(). Stored preferences, the pause state and the random seed belong
// to the opened peer or its audio, so they are set up before the scene that reads them loads.
class SoundTest : public test::GameFixture {
protected:
  void SetUp() override {
    ui::registerTypes();
    audio::registerTypes();
    gameaudio::registerTypes();
    assets.buildList(3);
    // The files hold four bytes and no sound data; the tests look at clip names and backend
    // records only.
    assets.write("sounds/music.wav", "RIFF");
    assets.write("sounds/music2.wav", "RIFF");
    assets.scene(0, "[]");
    // A menu: the music object, the sound button and the welcome popup.
    assets.scene(1, R"([
      {"name":"Music","components":[{"type":"MusicRef"},
        {"type":"AudioSource","fields":{"clip":"music","loop":true}},{"type":"VolumeValue"}]},
      {"name":"Button","components":[{"type":"Image"}]},
      {"name":"Popups","components":[{"type":"PopupComponent"}],
        "children":[{"name":"TutorialPopUp","active":false}]},
      {"name":"Sound","components":[{"type":"SoundManager","fields":{"soundControlButton":"@Button",
        "audioOffSprite":"off","AudioOnSprite":"on","_popRef":"@Popups"}}]}])");
    // A level: the manager's source and two track pickers, one with nothing to pick.
    assets.scene(2, R"([
      {"name":"SpecialManager","components":[{"type":"AudioSource","fields":{"playOnAwake":false}}]},
      {"name":"Picker","components":[{"type":"RandomAudio","fields":{"audioClips":["music","music2"]}}]},
      {"name":"EmptyPicker","components":[{"type":"RandomAudio"}]}])");
  }
  // Looked up on each call and not kept, because a test that calls open() in a loop gets a new
  // audio system each time.
  audio::NullBackend& recorder() { return *audio::current()->recorder(); }
  int musicObjects() {
    // The isAlive() check leaves out a destroyed copy that is still in the engine's list, which
    // would otherwise be counted as a second music object.
    return static_cast<int>(std::count_if(engine->objects().begin(), engine->objects().end(), [](const auto& o) {
      return o->isAlive() && o->template getComponent<gameaudio::MusicRef>() != nullptr;
    }));
  }
};

TEST_F(SoundTest, WelcomePopupShowsOnlyWhileTheFlagIsNotExactlyOne) {
  struct Case {
    int stored;  ///< -1: never stored
    bool shown;
  };
  // Covers a missing key, both neighbours of 1, and 1 itself, so a test for "non-zero" or "stored
  // at all" would fail on 2 or 0.
  for (Case c : {Case{-1, true}, Case{0, true}, Case{2, true}, Case{1, false}}) {
    SCOPED_TRACE(c.stored);
    test::Peer& p = open(-1, {test::kAudio});
    // Must come before the scene loads, since the popup decides from the flag then. For -1 nothing
    // is written, which leaves the key missing.
    if (c.stored >= 0) p.prefs->setInt("DialogueAlreadyShown", c.stored);
    ASSERT_TRUE(loadScene(1));
    // The scene file has the popup inactive, so finding it here means the component switched it
    // on.
    EXPECT_EQ(static_cast<bool>(engine->find("Popups/TutorialPopUp")), c.shown);
    // The default of -1 tells a flag that was never written from one stored as 1.
    EXPECT_EQ(p.prefs->getInt("DialogueAlreadyShown", -1), 1);
    EXPECT_EQ(logs().count("Seen"), c.shown ? 0 : 1);
    EXPECT_TRUE(gameaudio::BoolPrefs::GetBool("DialogueAlreadyShown"));
  }
}

TEST_F(SoundTest, LoadingTheMenuAgainKeepsTheOneMusicObjectPlaying) {
  open(-1, {test::kAudio});
  ASSERT_TRUE(loadScene(1));
  frame();
  ASSERT_EQ(recorder().played().size(), 1u);
  // Taken before the reloads, so the state check below follows the first playback itself and a
  // restarted track could not pass for it.
  const audio::VoiceId voice = recorder().played()[0].voice;
  // Two reloads show that the count stays at one, where copies that survived would add up with
  // each load.
  for (int load = 0; load < 2; ++load) {
    engine->loadScene(1);
    frame();
    frame();
    EXPECT_EQ(musicObjects(), 1);
    EXPECT_EQ(recorder().played().size(), 1u) << "the copy in the reloaded scene never starts a track";
    EXPECT_EQ(recorder().state(voice), audio::NullBackend::State::Playing);
    EXPECT_EQ(recorder().audibleCount(), 1);
  }
  ASSERT_TRUE(gameaudio::MusicRef::instance.get());
  EXPECT_EQ(gameaudio::MusicRef::instance.get()->gameObject().name(), "Music");
}

TEST_F(SoundTest, SoundButtonPausesEverySoundAndTwoPressesReturnToTheFirstPicture) {
  open(-1, {test::kAudio});
  ASSERT_TRUE(loadScene(1));
  frame();
  auto* sound = engine->find("Sound")->getComponent<gameaudio::SoundManager>();
  auto* picture = engine->find("Button")->getComponent<ui::Image>();
  EXPECT_EQ(picture->sprite.name, "on");
  sound->SoundControl();
  EXPECT_EQ(picture->sprite.name, "off");
  EXPECT_TRUE(recorder().allPaused());
  EXPECT_EQ(recorder().audibleCount(), 0);
  sound->SoundControl();
  EXPECT_EQ(picture->sprite.name, "on");
  EXPECT_FALSE(recorder().allPaused());
  EXPECT_EQ(recorder().audibleCount(), 1);

  // Paused by a handler before a menu opens: the new button starts on the "off" picture.
  sound->IntroSound();
  // The load replaces the button and the manager, so both are looked up again below and the
  // earlier pointers are not used. The pause belongs to the audio system and outlasts the scene.
  ASSERT_TRUE(loadScene(1));
  frame();
  EXPECT_EQ(engine->find("Button")->getComponent<ui::Image>()->sprite.name, "off");
  engine->find("Sound")->getComponent<gameaudio::SoundManager>()->activatingGameSound();
  EXPECT_FALSE(audio::current()->paused());
}

TEST_F(SoundTest, VolumeValueHoldsItsSourceAtTheSliderVolume) {
  open(-1, {test::kAudio});
  ASSERT_TRUE(loadScene(1));
  frame();
  GameObject& music = *engine->find("Music");
  music.getComponent<gameaudio::VolumeValue>()->SetVolume(0.25f);
  music.getComponent<audio::AudioSource>()->volume = 0.9f;  // anything else is put back next frame
  frame();
  EXPECT_FLOAT_EQ(music.getComponent<audio::AudioSource>()->volume, 0.25f);
  // The recorder must hear the corrected value too: putting back only the component's field would
  // leave the voice at another volume.
  EXPECT_FLOAT_EQ(recorder().volume(recorder().played()[0].voice), 0.25f);
}

// The source has playOnAwake off, so a playing voice can only come from a picker. Each seed opens
// a new peer, which makes the draws independent of one another.
TEST_F(SoundTest, EachLevelStartPlaysARandomTrackOfItsListOnTheManagersSource) {
  std::vector<std::string> picked;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    open(-1, {test::kAudio, {}, {}, seed});
    ASSERT_TRUE(loadScene(2));
    frame();
    auto* picker = engine->find("Picker")->getComponent<gameaudio::RandomAudio>();
    auto* source = engine->find("SpecialManager")->getComponent<audio::AudioSource>();
    // Checked with ASSERT because a negative index would turn into a huge std::size_t in the
    // lookup below.
    ASSERT_GE(picker->random, 0);
    ASSERT_LT(picker->random, 2);
    EXPECT_EQ(picker->audioSource.get(), source);
    EXPECT_EQ(source->clip.name, picker->audioClips[static_cast<std::size_t>(picker->random)].name);
    EXPECT_TRUE(source->isPlaying());
    ASSERT_EQ(recorder().played().size(), 1u) << "the empty list plays nothing";
    picked.push_back(source->clip.name);
  }
  // Both tracks must turn up among the eight draws. A picker stuck on one index would pass every
  // check in the loop and fail only here.
  EXPECT_NE(std::count(picked.begin(), picked.end(), "music"), 0);
  EXPECT_NE(std::count(picked.begin(), picked.end(), "music2"), 0);
}

}  // namespace
}  // namespace ka
