// The autoplay driver: plays the match road like a person, through the menu's widgets and the touch
// layer, prints one "autoplay: <stage>" line per stage and writes what it reached as JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/Engine.h"
#include "platform/core/Math.h"
#include "platform/core/Result.h"

namespace ka::teams {
class TeamDelete;
}

namespace ka::app {

struct AutoplaySettings {
  bool league = false;
  int players = 1;  ///< the master starts once this many players are in the room
  bool bots = true;
  std::string name;       ///< typed into the menu's name field
  std::string create;     ///< room to create; empty with `join` empty: a generated name
  std::string join;       ///< room to join by name
  bool fromList = false;  ///< find `join` in the room browser and tap its row instead of typing its name
  int level = 4;          ///< quick-play level pressed in the menu
  double timeout = 900;   ///< game seconds
  std::filesystem::path summaryJson;
  std::string stopAfter;  ///< a stage name ("room" matches created and joined): done once reached
  std::string buy;        ///< catalogue id to buy in the shop and wear before playing; empty: none
  bool echo = true;       ///< print the stage lines on stdout
};

/// Ticked at the end of every frame. It only reads public state and operates widgets and the scripted
/// input source; it never calls game components directly. Game-thread only.
class Autoplay final : public EngineSystem {
public:
  enum class Outcome { Running, Done, Stopped };

  explicit Autoplay(AutoplaySettings settings);

  void endFrame(Engine& engine) override;

  Outcome outcome() const { return m_outcome; }
  /// 0 once the end page paid and the client is back in the menu (or the run ended where it was asked
  /// to); 1 when it stopped short or its summary could not be written.
  int exitCode() const { return m_outcome == Outcome::Done && !m_summaryUnwritten ? 0 : 1; }
  /// Ends the run from outside (a signal, a frame limit): records why and writes the summary.
  void abandon(Engine& engine, const std::string& why);
  /// Ends the run as asked (a stage of --stop-after, the screenshot taken): `result` goes in the summary.
  void conclude(Engine& engine, const std::string& result);
  const nlohmann::json& summary() const { return m_summary; }
  /// The stage `key` was reached ("room" stands for created or joined), as --stop-after counts it.
  bool reached(const std::string& key) const;
  /// Stage names reached so far, in order.
  std::vector<std::string> stages() const;

private:
  enum class MenuStep { Name, Shop, Connect, Configure, Enter, InRoom };
  enum class ShopStep { Open, Tab, Item, Confirm, Close, WardrobeOpen, WardrobeTab, Wear, WardrobeClose };

  void stage(Engine& engine, const std::string& key, const std::string& line,
             nlohmann::json detail = nlohmann::json::object());
  void stop(Engine& engine, const std::string& why);
  void finish(Engine& engine);
  /// Writes the summary when asked for one, and says on stderr if it could not.
  void saveSummary();
  Result<void> writeSummary();

  void onSceneChanged(Engine& engine, int index);
  void menu(Engine& engine);
  /// The menu step of --join-from-list: into the lobby, then the room\'s row once it is listed.
  void joinFromList(Engine& engine);
  /// The menu step of --buy: the shop's tab and item, the buy panel, then the same in the wardrobe.
  /// True once done.
  bool shop(Engine& engine);
  void shopStepDone(Engine& engine);
  void roomJoined(Engine& engine);
  void waitingRoom(Engine& engine);
  void level(Engine& engine);
  /// Notes the look (pieces shown, colour received) of every other player's avatar in the level, in
  /// the summary's "looks" by owner, with a "look seen" line whenever one changes.
  void recordLooks(Engine& engine);
  /// The team round: runs for the ball and kicks it towards the goal that pays this player's side.
  void playFootball(Engine& engine, const teams::TeamDelete& round);
  void drive(Engine& engine);
  void endPage(Engine& engine);
  /// Copies the end page's final table into the summary.
  void recordTeamGoals();
  void recordTable();
  static constexpr double kReadTableSeconds = 3;
  void releaseInput();
  double realSeconds() const;
  /// True once `seconds` passed since `since` both in game time and in real time: waits on the
  /// room server run on real time, while game time may run far faster (`--time-scale 0`).
  bool waitedSince(const Engine& engine, double since, double sinceReal, double seconds) const;

  AutoplaySettings m_settings;
  Outcome m_outcome = Outcome::Running;
  nlohmann::json m_summary;
  bool m_summaryUnwritten = false;  ///< the last write of the summary failed
  bool m_summaryErrorShown = false;
  std::chrono::steady_clock::time_point m_realStart = std::chrono::steady_clock::now();

  int m_scene = -1;
  std::uint64_t m_sceneLoads = 0;
  double m_sceneStart = 0;
  double m_sceneStartReal = 0;
  bool m_sawEndPage = false;
  bool m_wasInRoom = false;
  int m_shownCount = -1;

  // Menu.
  MenuStep m_menuStep = MenuStep::Name;
  double m_rowTapped = -1e9;  ///< real time of the last tap on the room's row
  double m_nextTry = 0;       ///< real seconds: the server runs on real time, so retries do too
  int m_tries = 0;
  std::string m_roomName;
  ShopStep m_shopStep = ShopStep::Open;
  double m_shopStepAt = 0;
  std::string m_shopPage;  ///< the category page that holds the item, once the shop is open

  // Waiting room.
  bool m_startPressed = false;
  double m_startPressedAt = 0;
  double m_startPressedAtReal = 0;

  // Level.
  bool m_countdownDone = false;
  bool m_finished = false;
  std::size_t m_target = 0;
  std::vector<Vec3> m_route;
  bool m_routeHasGoal = false;
  double m_progressCheck = 0;
  float m_progressDistance = 0;
  double m_jumpUntil = 0;
  double m_targetSince = 0;
  int m_levelsLoaded = 0;
  std::vector<int> m_levels;
  /// The team round's goals (red, blue) as this client last counted them, kept until the level is left.
  int m_redGoals = 0;
  int m_blueGoals = 0;

  // End page.
  bool m_paid = false;
  bool m_finalPressed = false;
};

}  // namespace ka::app
