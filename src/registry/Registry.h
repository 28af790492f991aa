// The game's fixed vocabulary: scene indices, tags, object names, preference keys, network
// property and remote-call names, teams, popups, input and animation names. Compile-time only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/input/Bindings.h"

// Every name here is compared exactly (case-sensitive, no trimming) and is the very text that
// goes into scene data, the preference store or the network. Changing one breaks saved files
// and older peers; components use these constants and never build a name from parts.
namespace ka::registry {

/// Scene build indices (the position in the build list) and the few scenes tested by name.
namespace scene {
inline constexpr int kFirst = 0;
inline constexpr int kTitle = 1;
inline constexpr int kMainMenu = 2;
inline constexpr int kWaitingRoom = 3;
/// First level of a "League" match.
inline constexpr int kFirstLeagueLevel = 4;
/// Levels start here: the waiting room shows its level counter only from this index on.
inline constexpr int kFirstCountedLevel = 5;
/// The finish award rises by 15 per finisher and the ribbon stays.
inline constexpr int kRibbonRiseLevel = 7;
/// The team football round.
inline constexpr int kFootball = 8;
inline constexpr int kEndPage = 9;

inline constexpr std::string_view kMenuFinal = "Menu_Final";
/// No jump sound or jump effect in this scene.
inline constexpr std::string_view kLightMapLevelsMain5 = "LightMapLevelsMain 5";
inline constexpr std::string_view kEnterName = "EnterName";
}  // namespace scene

/// Object tags, set in the design data and tested by equality.
namespace tag {
inline constexpr std::string_view Player = "Player";
inline constexpr std::string_view Bot = "Bot";
inline constexpr std::string_view FightBot = "FightBot";
inline constexpr std::string_view Ball = "Ball";
inline constexpr std::string_view Wall = "Wall";
inline constexpr std::string_view Ground = "Ground";
inline constexpr std::string_view FallingDown = "FallingDown";
inline constexpr std::string_view Lollipop = "Lollipop";
inline constexpr std::string_view TinCan = "TinCan";
inline constexpr std::string_view BucketBall = "BucketBall";
inline constexpr std::string_view Sauce = "Sauce";
inline constexpr std::string_view Slide = "Slide";
inline constexpr std::string_view Slow = "Slow";
inline constexpr std::string_view Bounce = "Bounce";
inline constexpr std::string_view RollingPlat = "RollingPlat";
inline constexpr std::string_view Punch = "Punch";
inline constexpr std::string_view FallingTile = "FallingTile";
/// Set at run time by the stepping stones.
inline constexpr std::string_view Stepping = "Stepping";
inline constexpr std::string_view Door = "Door";
inline constexpr std::string_view Jump = "Jump";
inline constexpr std::string_view Hands = "Hands";
inline constexpr std::string_view Tiles1 = "Tiles1";
inline constexpr std::string_view Tiles2 = "Tiles2";
inline constexpr std::string_view Tiles3 = "Tiles3";
inline constexpr std::string_view Tiles4 = "Tiles4";
inline constexpr std::string_view Tiles5 = "Tiles5";
/// Carried by the object that holds the menu music source.
inline constexpr std::string_view Json = "Json";
/// Carried by nothing; compared without effect.
inline constexpr std::string_view LeftGoal = "LeftGoal";
}  // namespace tag

/// Object names looked up at run time.
namespace object {
/// The persistent object with the match manager, item catalogue, ads, popup and music.
inline constexpr std::string_view SpecialManager = "SpecialManager";
inline constexpr std::string_view GameManager2 = "GameManager2";
inline constexpr std::string_view PopUpHandler = "PopUpHandler";
}  // namespace object

/// Physics layers left out of the desktop controller's stand-up ray.
namespace layer {
inline constexpr std::string_view ColliderLayer = "ColliderLayer";
inline constexpr std::string_view ColliderInactiveLayer = "ColliderInactiveLayer";
}  // namespace layer

/// Preference-store keys with their kind and the default a read of a missing key yields.
namespace pref {
struct IntKey {
  std::string_view name;
  std::int32_t defaultValue;
};
struct FloatKey {
  std::string_view name;
  float defaultValue;
};
struct TextKey {
  std::string_view name;
  std::string_view defaultValue;
};
/// A boolean stored as integer 1 or 0.
struct BoolKey {
  std::string_view name;
  bool defaultValue;
  /// Only exactly 1 is true (2 reads as false).
  static constexpr bool fromStored(std::int32_t stored) { return stored == 1; }
  static constexpr std::int32_t toStored(bool value) { return value ? 1 : 0; }
};

inline constexpr IntKey Event{"Event", 0};
inline constexpr IntKey SpawnPos{"SpawnPos", 0};
inline constexpr IntKey LowGraphics{"LowGraphics", 1};
inline constexpr IntKey MediumGraphics{"MediumGraphics", 0};
inline constexpr IntKey HighGraphics{"HighGraphics", 0};
inline constexpr FloatKey audVal{"audVal", 1.0f};
inline constexpr IntKey Coins{"Coins", 0};
/// "current" (experience) has two read defaults: the progress bar reads 100...
inline constexpr IntKey CurrentInProgressBar{"current", 100};
/// ...and the end page, adding a match's experience, reads 0.
inline constexpr IntKey CurrentAtEndPage{"current", 0};
inline constexpr IntKey Max{"max", 6000};
inline constexpr IntKey Level{"level", 1};
inline constexpr IntKey LevelsPlayed{"LevelsPlayed", 0};
/// 0 never, 1 made and not reported, 2 reported.
inline constexpr IntKey HighScore{"HighScore", 0};
inline constexpr std::int32_t kHighScoreNever = 0;
inline constexpr std::int32_t kHighScoreMade = 1;
inline constexpr std::int32_t kHighScoreReported = 2;
/// The name entry stores the player's name under the empty key and tests it for presence.
inline constexpr TextKey PlayerName{"", ""};
inline constexpr TextKey PlayerNameKey2{"PlayerNameKey2", ""};
inline constexpr BoolKey DialogueAlreadyShown{"DialogueAlreadyShown", false};
}  // namespace pref

/// The custom room property "M" holds the match mode.
namespace roomProp {
inline constexpr std::string_view M = "M";
inline constexpr std::string_view Quick = "Quick";
inline constexpr std::string_view League = "League";
/// When the room's waiting room began, in server milliseconds (a 32-bit integer that wraps): written
/// once by the master, so a later master times the start button from the same moment.
inline constexpr std::string_view WaitingSince = "WaitingSince";
/// The rounds picked so far in this match, in order, as text ("5,6"): written by the master at each
/// pick, so that every client, and a master that takes over, holds the same round list.
inline constexpr std::string_view RoundsPicked = "RoundsPicked";
/// The scene generation (a count of the room's loads) of the latest pick: a level adopts only its own.
inline constexpr std::string_view RoundsPickedAt = "RoundsPickedAt";
/// The scene generation in which the master's team-round countdown ran out: every client ends that
/// round then, and no goal counts after it.
inline constexpr std::string_view TeamRoundOverAt = "TeamRoundOverAt";
}  // namespace roomProp

/// Player properties seen by every peer.
namespace playerProp {
/// The match score: a 32-bit signed integer, absent counts as 0.
inline constexpr std::string_view Score = "score";
/// A 32-bit integer raised by the desktop controller.
inline constexpr std::string_view Kills = "Kills";
/// The one-byte team number, written by the service's team facility.
inline constexpr std::string_view Team = "_pt";
}  // namespace playerProp

/// Named remote calls: arguments and target are what every peer must agree on.
namespace rpc {
enum class Arg : std::uint8_t { Int32, Float32, Text };
enum class Target : std::uint8_t {
  /// Every peer in the room, the sender's own copy at once.
  All,
  /// As `All`, and kept for peers that join later.
  AllBuffered,
};
struct Call {
  std::string_view name;
  std::span<const Arg> args;
  Target target;
};

inline constexpr Arg kNineInts[] = {Arg::Int32, Arg::Int32, Arg::Int32, Arg::Int32, Arg::Int32,
                                    Arg::Int32, Arg::Int32, Arg::Int32, Arg::Int32};
/// r, g, b.
inline constexpr Arg kThreeFloats[] = {Arg::Float32, Arg::Float32, Arg::Float32};
inline constexpr Arg kOneText[] = {Arg::Text};

inline constexpr Call TimerFunc{"TimerFunc", {}, Target::All};
inline constexpr Call RibbonDisable{"RibbonDisable", {}, Target::All};
inline constexpr Call punchEnum{"punchEnum", {}, Target::All};
inline constexpr Call OnRagdollRPC{"OnRagdollRPC", {}, Target::All};
inline constexpr Call FallingTileRPC{"FallingTileRPC", {}, Target::All};
inline constexpr Call SteppingStoneRPC{"SteppingStoneRPC", {}, Target::All};
inline constexpr Call RedTeamRpc{"RedTeamRpc", {}, Target::All};
inline constexpr Call BlueTeamRpc{"BlueTeamRpc", {}, Target::All};
inline constexpr Call goalUpdate{"goalUpdate", {}, Target::All};
inline constexpr Call Generate{"Generate", {}, Target::All};
/// The nine costume selections.
inline constexpr Call MakeThemTrue{"MakeThemTrue", kNineInts, Target::AllBuffered};
/// The body colour.
inline constexpr Call Test{"Test", kThreeFloats, Target::AllBuffered};
/// A bot's name from the level start, for its copies on every peer (they are named by the template).
inline constexpr Call BotNameRpc{"BotNameRpc", kOneText, Target::AllBuffered};

/// Every call, for tables and checks that must cover them all.
inline constexpr Call kAll[] = {TimerFunc,        RibbonDisable, punchEnum,   OnRagdollRPC, FallingTileRPC,
                                SteppingStoneRPC, RedTeamRpc,    BlueTeamRpc, goalUpdate,   Generate,
                                MakeThemTrue,     Test,          BotNameRpc};

/// Calls on the level's course object (view 990) that keep one course for every peer.
namespace course {
/// i32 round seed; all, buffered, by the master at level start.
inline constexpr std::string_view CourseSeed = "CourseSeed";
/// text piece id, i32 kind (0 tile, 1 stone); all (buffered by the master).
inline constexpr std::string_view CourseRemove = "CourseRemove";
/// i32 tile row 1..7; all (buffered by the master).
inline constexpr std::string_view CourseRow = "CourseRow";
}  // namespace course
}  // namespace rpc

/// The multiplayer service's two teams.
namespace team {
inline constexpr std::string_view Red = "Red";
inline constexpr std::string_view Blue = "Blue";
}  // namespace team

/// Names the popup component shows.
namespace popup {
inline constexpr std::string_view Pause = "Pause";
inline constexpr std::string_view RefillHealth = "RefillHealth";
inline constexpr std::string_view GetNewGun = "GetNewGun";
/// The welcome popup.
inline constexpr std::string_view TutorialPopUp = "TutorialPopUp";
inline constexpr std::string_view Tutorial = "Tutorial";
inline constexpr std::string_view QuitGame = "QuitGame";
inline constexpr std::string_view LevelUp = "LevelUp";
}  // namespace popup

/// Input axes and button key codes of the touch-input layer (defined by that layer).
namespace input {
inline constexpr std::string_view Horizontal = ka::input::kAxisHorizontal;
inline constexpr std::string_view Vertical = ka::input::kAxisVertical;
inline constexpr std::string_view MouseX = ka::input::kAxisMouseX;
inline constexpr std::string_view MouseY = ka::input::kAxisMouseY;
inline constexpr int kJumpKey = ka::input::kKeyJump;
inline constexpr int kPunchKey = ka::input::kKeyPunch;
/// Opens the quit popup.
inline constexpr int kBackKey = ka::input::kKeyBack;
}  // namespace input

/// Animation parameters and base-layer states the avatar and bot controllers must provide.
namespace anim {
enum class ParamKind : std::uint8_t { Float, Bool, Trigger };
struct Param {
  std::string_view name;
  ParamKind kind;
};
inline constexpr Param Speed{"Speed", ParamKind::Float};
inline constexpr Param isJumping{"isJumping", ParamKind::Bool};
inline constexpr Param isPunching{"isPunching", ParamKind::Bool};
inline constexpr Param Punching{"Punching", ParamKind::Trigger};
/// Desktop controller only.
inline constexpr Param FallV{"FallV", ParamKind::Float};

inline constexpr std::string_view HeadHit = "HeadHit";
inline constexpr std::string_view GettingUp = "Getting up";
inline constexpr std::string_view Running = "Running";
}  // namespace anim

}  // namespace ka::registry
