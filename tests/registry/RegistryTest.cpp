// Pins the names and defaults that saved preference files and other peers depend on: a change
// here is a compatibility break, so it must show up as a failing test, not slip through.
#include "registry/Registry.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace ka::registry {
namespace {

// Compares the registry's constants with the same text and numbers written out again here, so an
// edit made in the registry alone fails. Preference keys, remote calls and network names go
// through tables of expected rows, and the last test compares the constants only with each other.
// The tests share no state and can run in any order. A deliberate change therefore has to be made
// in both places.
TEST(Registry, PreferenceKeysKeepTheirStoredNamesAndDefaults) {
  struct IntCase {
    pref::IntKey key;
    std::string_view name;
    std::int32_t defaultValue;
  };
  // Two rows share the stored name "current" but default to 100 and 0, so the default belongs to
  // the key and not to the stored name. Both rows print the same label when they fail; the
  // expected number tells them apart.
  const IntCase ints[] = {
      {pref::Event, "Event", 0},
      {pref::SpawnPos, "SpawnPos", 0},
      {pref::LowGraphics, "LowGraphics", 1},
      {pref::MediumGraphics, "MediumGraphics", 0},
      {pref::HighGraphics, "HighGraphics", 0},
      {pref::Coins, "Coins", 0},
      {pref::CurrentInProgressBar, "current", 100},
      {pref::CurrentAtEndPage, "current", 0},
      {pref::Max, "max", 6000},
      {pref::Level, "level", 1},
      {pref::LevelsPlayed, "LevelsPlayed", 0},
      {pref::HighScore, "HighScore", 0},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(c.key.name, c.name);
    EXPECT_EQ(c.key.defaultValue, c.defaultValue) << c.name;
  }
  EXPECT_EQ(pref::audVal.name, "audVal");
  // Exact comparison is fine for a float here, because 1.0 has an exact binary form.
  EXPECT_EQ(pref::audVal.defaultValue, 1.0f);
  EXPECT_EQ(pref::PlayerName.name, "");
  EXPECT_TRUE(pref::PlayerName.name.empty());
  EXPECT_EQ(pref::PlayerNameKey2.name, "PlayerNameKey2");
  EXPECT_EQ(pref::PlayerNameKey2.defaultValue, "");
  EXPECT_EQ(pref::DialogueAlreadyShown.name, "DialogueAlreadyShown");
  EXPECT_FALSE(pref::DialogueAlreadyShown.defaultValue);
  // The inner parentheses keep the commas inside the braces from being read as extra macro
  // arguments. Both sides must also deduce the same array type, so the three constants have to be
  // of type int.
  EXPECT_EQ((std::array{pref::kHighScoreNever, pref::kHighScoreMade, pref::kHighScoreReported}), (std::array{0, 1, 2}));
}

TEST(Registry, StoredBooleanIsTrueOnlyForExactlyOne) {
  // The rows for 2 and -1 separate "equals one" from "is not zero": a plain conversion to bool
  // would turn both into true.
  const std::pair<std::int32_t, bool> cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
  for (auto [stored, expected] : cases) {
    EXPECT_EQ(pref::BoolKey::fromStored(stored), expected) << stored;
  }
  EXPECT_EQ(pref::BoolKey::toStored(true), 1);
  EXPECT_EQ(pref::BoolKey::toStored(false), 0);
}

TEST(Registry, RemoteCallsKeepNamesArgumentsAndTargets) {
  using rpc::Arg;
  using rpc::Target;
  // One argKind stands for all arguments of a call, so a call with mixed argument types would need
  // a different row layout. Where argCount is 0 the kind is a filler that is not compared, since
  // the loop over the arguments does not run.
  struct Case {
    std::string_view name;
    std::size_t argCount;
    Arg argKind;
    Target target;
  };
  const Case expected[] = {
      {"TimerFunc", 0, Arg::Int32, Target::All},
      {"RibbonDisable", 0, Arg::Int32, Target::All},
      {"punchEnum", 0, Arg::Int32, Target::All},
      {"OnRagdollRPC", 0, Arg::Int32, Target::All},
      {"FallingTileRPC", 0, Arg::Int32, Target::All},
      {"SteppingStoneRPC", 0, Arg::Int32, Target::All},
      {"RedTeamRpc", 0, Arg::Int32, Target::All},
      {"BlueTeamRpc", 0, Arg::Int32, Target::All},
      {"goalUpdate", 0, Arg::Int32, Target::All},
      {"Generate", 0, Arg::Int32, Target::All},
      {"MakeThemTrue", 9, Arg::Int32, Target::AllBuffered},
      {"Test", 3, Arg::Float32, Target::AllBuffered},
      {"BotNameRpc", 1, Arg::Text, Target::AllBuffered},
  };
  // Must stop the test on a mismatch, because the loop below indexes kAll up to the length of the
  // expected table. Row i is checked against entry i, so reordering the calls fails as well.
  ASSERT_EQ(std::size(rpc::kAll), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const rpc::Call& call = rpc::kAll[i];
    const Case& c = expected[i];
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(call.name, c.name);
    EXPECT_EQ(call.target, c.target);
    // A wrong argument count ends the whole test here, so calls further down the table are not
    // reported until this one is right.
    ASSERT_EQ(call.args.size(), c.argCount);
    for (Arg a : call.args) EXPECT_EQ(a, c.argKind);
  }
}

TEST(Registry, NetworkAndSceneNamesArePinned) {
  // The text often differs from the constant's name: Score is "score" and Team is "_pt". Renaming
  // a constant is harmless to peers, while changing its text is not.
  const std::pair<std::string_view, std::string_view> names[] = {
      {roomProp::M, "M"},
      {roomProp::Quick, "Quick"},
      {roomProp::League, "League"},
      {playerProp::Score, "score"},
      {playerProp::Kills, "Kills"},
      {playerProp::Team, "_pt"},
      {team::Red, "Red"},
      {team::Blue, "Blue"},
      {object::SpecialManager, "SpecialManager"},
      {scene::kLightMapLevelsMain5, "LightMapLevelsMain 5"},
      {input::MouseX, "Mouse X"},
      {anim::GettingUp, "Getting up"},
      {popup::TutorialPopUp, "TutorialPopUp"},
  };
  for (auto [actual, expected] : names) EXPECT_EQ(actual, expected);

  // The list goes from 5 to 7, so index 6 has no constant among those compared here. Values are
  // matched by position, which means both arrays must be edited together.
  EXPECT_EQ((std::array{scene::kFirst, scene::kTitle, scene::kMainMenu, scene::kWaitingRoom, scene::kFirstLeagueLevel,
                        scene::kFirstCountedLevel, scene::kRibbonRiseLevel, scene::kFootball, scene::kEndPage}),
            (std::array{0, 1, 2, 3, 4, 5, 7, 8, 9}));
  EXPECT_EQ((std::array{input::kJumpKey, input::kPunchKey, input::kBackKey}), (std::array{32, 113, 27}));
}

TEST(Registry, TagsAndPopupsAreDistinct) {
  // A copy-paste slip (two constants with one text) would make two obstacles indistinguishable.
  const std::string_view tags[] = {tag::Player, tag::Bot,         tag::FightBot, tag::Ball,   tag::Wall,
                                   tag::Ground, tag::FallingDown, tag::Lollipop, tag::TinCan, tag::BucketBall,
                                   tag::Sauce,  tag::Slide,       tag::Slow,     tag::Bounce, tag::RollingPlat,
                                   tag::Punch,  tag::FallingTile, tag::Stepping, tag::Door,   tag::Jump,
                                   tag::Hands,  tag::Tiles1,      tag::Tiles2,   tag::Tiles3, tag::Tiles4,
                                   tag::Tiles5, tag::Json,        tag::LeftGoal};
  // A set keeps one copy of equal texts, so its size matches the array only if all 28 differ; one
  // repeated text would give 27. Only the constants listed above are compared, so a new tag has to
  // be added to the array to be covered.
  EXPECT_EQ(std::set<std::string_view>(std::begin(tags), std::end(tags)).size(), std::size(tags));
  const std::string_view popups[] = {popup::Pause,    popup::RefillHealth, popup::GetNewGun, popup::TutorialPopUp,
                                     popup::Tutorial, popup::QuitGame,     popup::LevelUp};
  EXPECT_EQ(std::set<std::string_view>(std::begin(popups), std::end(popups)).size(), std::size(popups));
}

}  // namespace
}  // namespace ka::registry
