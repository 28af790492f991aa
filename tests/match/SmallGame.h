// A small game on temporary assets for match-flow tests: boot with the match manager, a menu, the
// waiting room, two levels and the end page, plus avatar and bot templates.
#pragma once

#include <string>

#include "match/Match.h"
#include "platform/audio/Audio.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/ui/Ui.h"
#include "services/Services.h"
#include "support/TempAssets.h"

namespace ka::test {

// Writes a whole game as JSON text: writeSmallGame registers the component types, then writes the
// build list, a sound, two templates and the scenes, with levelScene() giving the text that levels
// 4 and 5 share. A value starting with "@" names an object of the same scene by its path, so
// renaming an object means changing its references too. Scene numbers tie the files together: boot
// loads 2, and the Launcher's sceneNum is 5. Indices 1, 6, 7 and 8 are in the range of the build
// list but get no scene here.
inline std::string levelScene() {
  std::string points, refs, names;
  // One loop makes both the points and the references to them, which keeps them in step: entry k
  // of Spawnpoints is the point at x = k, from 0 to 11.
  for (int i = 0; i < 12; ++i) {
    if (i) points += ",", refs += ",";
    points += R"({"name":"P)" + std::to_string(i) + R"(","position":[)" + std::to_string(i) + ",0,0]}";
    refs += R"("@Spawnpoints/P)" + std::to_string(i) + R"(")";
  }
  // Eleven names, one fewer than the spawn points. The std::string in the middle is needed because
  // two character pointers cannot be added.
  for (int i = 0; i < 11; ++i) names += (i ? "," : "") + std::string(R"("B)") + std::to_string(i) + R"(")";
  // Timer, Controls and Finish start inactive, so a test can see when they are shown. The view id
  // is 2 because the waiting room uses 1.
  return R"([
    {"name":"Level","position":[0,0,-5],"components":[{"type":"NetworkView","fields":{"viewId":2}},
      {"type":"GameManager","fields":{"PlayerTemplate":"Avatar","BotTemplate":"Bot","Spawnpoints":[)" +
         refs + R"(],"Spawnpoints_Parent":"@Spawnpoints","timer":6,"botNames":[)" + names + R"(],
        "timerText":"@Timer","EventText":"@EventPanel/EventText","EventPanel":"@EventPanel",
        "LevelVCaM":"@LevelCam","CTF":"@Controls","PARENT_finishPoints":"@Finish"}}]},
    {"name":"Spawnpoints","children":[)" +
         points + R"(]},
    {"name":"Timer","active":false,"components":[{"type":"Text"}]},
    {"name":"LevelCam"},{"name":"Controls","active":false},{"name":"Finish","active":false},
    {"name":"EventPanel","children":[{"name":"EventText","components":[{"type":"Text"}]}]}])";
}

/// Registers the types the small game uses and writes it into `assets`.
inline void writeSmallGame(const TempAssets& assets) {
  // Scenes name their components by type, so a component from another module can be used below
  // only once that module is registered here too.
  net::registerTypes();
  ui::registerTypes();
  audio::registerTypes();
  input::registerTypes();
  match::registerTypes();
  gameservices::registerTypes();
  // Ten places, for indices 0 to 9. The two templates take their tags from this list.
  assets.buildList(10, R"(["Player","Bot","Json"])");
  // Just the first four letters of a WAV file, without samples: it gives the name "count" a file
  // to refer to.
  assets.write("sounds/count.wav", "RIFF");
  assets.write(
      "templates/Avatar.json",
      R"({"name":"Avatar","tag":"Player","components":[{"type":"NetworkView","fields":{"syncTransform":true}}]})");
  assets.write("templates/Bot.json",
               R"({"name":"Bot","tag":"Bot","components":[{"type":"NetworkView","fields":{"syncTransform":true}}]})");
  // SpecialManager refers to itself, because the audio source and popup its effects use sit on the
  // same object. Boot goes straight to 2, with no title scene between.
  assets.scene(0, R"([
    {"name":"SpecialManager","components":[
      {"type":"SpecialEffects","fields":{"Source":"@SpecialManager","CountDown":"count","scenes":[5,6,7],
        "_popRef":"@SpecialManager"}},
      {"type":"AudioSource","fields":{"playOnAwake":false}},{"type":"AdsManager"},{"type":"PopupComponent"}],
      "children":[{"name":"QuitGame","active":false}]},
    {"name":"Boot","components":[{"type":"LoadSceneOnStart","fields":{"buildIndex":2}}]}])");
  // The quick and league names are filled in and the private one is blank. Both sliders start at 3
  // in a range of 1 to 12, and the connecting and status panels start hidden.
  assets.scene(2, R"([
    {"name":"QuickSlider","components":[{"type":"Slider","fields":{"minValue":1,"maxValue":12,"value":3}}]},
    {"name":"LeagueSlider","components":[{"type":"Slider","fields":{"minValue":1,"maxValue":12,"value":3}}]},
    {"name":"QuickLabel","components":[{"type":"Text"}]},
    {"name":"QuickName","components":[{"type":"InputField","fields":{"text":"qroom"}}]},
    {"name":"LeagueName","components":[{"type":"InputField","fields":{"text":"lroom"}}]},
    {"name":"PrivateName","components":[{"type":"InputField"}]},
    {"name":"CheckQ"},{"name":"CheckL"},{"name":"Connecting","active":false},
    {"name":"Status","active":false,"children":[{"name":"Label","components":[{"type":"Text"}]}]},
    {"name":"Low","components":[{"type":"Image"},{"type":"Button"}]},
    {"name":"Mid","components":[{"type":"Image"},{"type":"Button"}]},
    {"name":"High","components":[{"type":"Image"},{"type":"Button"}]},
    {"name":"Menu","components":[{"type":"MyAppStart"},
      {"type":"ConnectionStatus","fields":{"statusText":"@Status/Label","statusPanel":"@Status"}},
      {"type":"Launcher","fields":{
      "playerCountSlider_QuickPlay":"@QuickSlider","playerCountSlider_League":"@LeagueSlider",
      "PlayerCount_Text_QuickPlay":"@QuickLabel","RoomName_Quick":"@QuickName","RoomName_League":"@LeagueName",
      "RoomName_Private":"@PrivateName","BotsCheckMark_Quick":"@CheckQ","BotsCheckMark_League":"@CheckL",
      "ConnectingPanel":"@Connecting","BotsBool":true,"sceneNum":5,
      "Low_Graphics":"@Low","Mid_Graphics":"@Mid","High_Graphics":"@High"}}]}])");
  // The button reaches startGame by name through the scene data, so renaming that method would
  // break the press at run time, not at compile time.
  assets.scene(3, R"([
    {"name":"WaitingRoom","position":[0,1,0],"components":[{"type":"NetworkView","fields":{"viewId":1}},
      {"type":"WaitingRoomScript","fields":{"PlayerTemplate":"Avatar","StartButton":"@StartButton",
        "PlayerCount":"@Count"}}]},
    {"name":"StartButton","components":[{"type":"Button","fields":{"onClick":[
      {"target":"@WaitingRoom","component":"WaitingRoomScript","method":"startGame"}]}}]},
    {"name":"Count","components":[{"type":"Text"}]}])");
  assets.scene(4, levelScene());
  // The same text as scene 4, so only the scene index tells a test which level was loaded.
  assets.scene(5, levelScene());
  // Final starts inactive, so a test can tell when the page shows it.
  assets.scene(9, R"([
    {"name":"Page","components":[{"type":"WinPage","fields":{"Name":"@Name","Score":"@Score","XPTxt":"@XP",
      "coinsTxt":"@Coins","FinalButton":"@Final"}}]},
    {"name":"Name","components":[{"type":"Text"}]},{"name":"Score","components":[{"type":"Text"}]},
    {"name":"XP","components":[{"type":"Text"}]},{"name":"Coins","components":[{"type":"Text"}]},
    {"name":"Final","active":false}])");
}

}  // namespace ka::test
