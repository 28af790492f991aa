// Three autoplay processes on a real server play a whole league match through the menu and all reach
// the end page; their views of the scores agree, on loopback and over a slow network that loses packets.
#include "app/AutoplayProcess.h"

namespace ka::app::test {
namespace {

TEST_F(AutoplayProcess, ThreePlayersPlayALeagueToTheEndPageWithConsistentScores) {
  if (!levelsHaveFinish()) GTEST_SKIP() << "the shipped levels have no finish volume (Goal) yet";
  const std::vector<std::string> common = {"--mode", "league", "--players", "3", "--timeout", "1500"};
  start("ann", {"--create", "league-room"}, common);
  start("ben", {"--join", "league-room"}, common);
  start("cat", {"--join", "league-room"}, common);
  waitAll(600);
  expectOneLeague(m_players);
}

// A phone network: every player behind its own relay with 150 ms delay, 30 ms jitter and 10 % loss each
// way, which ENet's resends and the state sync's whole entries must ride out.
TEST_F(AutoplayProcess, ALeagueOverALossySlowNetworkEndsTheSameForEveryone) {
  if (!levelsHaveFinish()) GTEST_SKIP() << "the shipped levels have no finish volume (Goal) yet";
  const std::vector<std::string> common = {"--mode", "league", "--players", "3", "--timeout", "1500"};
  const std::vector<std::string> bad = {"--delay", "150", "--jitter", "30", "--loss", "10"};
  const std::vector<std::string> names = {"ann", "ben", "cat"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string> net = bad;
    net.insert(net.end(), {"--seed", std::to_string(i + 1)});
    const std::uint16_t via = relay(net).port();
    ASSERT_NE(via, 0);
    start(names[i], {i == 0 ? "--create" : "--join", "lossy-room"}, common, via);
  }
  waitAll(800);
  expectOneLeague(m_players);
  for (const auto& r : m_relays) r->signal(SIGTERM);
  for (const auto& r : m_relays) {
    r->wait();
    const std::string log = r->log();
    EXPECT_NE(log.find("lost "), std::string::npos) << log;
    EXPECT_EQ(log.find(" lost 0 "), std::string::npos) << "the relay lost nothing:\n" << log;
  }
}

// The team round in the middle of a league: every process plays 4, the football level 8, then 5. The
// shipped round list is drawn at random, so the test plays a copy of the assets whose list [8, 5, 6] is
// taken in order; what the players get is unchanged.
TEST_F(AutoplayProcess, ALeagueWithTheTeamRoundAgreesOnGoalsAndScores) {
  const fs::path assets = m_root / "assets";
  fs::copy(KA_ASSETS_DIR, assets, fs::copy_options::recursive);
  const fs::path boot = assets / "scenes" / "00_Boot.json";
  nlohmann::json scene = nlohmann::json::parse(slurp(boot));
  bool patched = false;
  for (auto& obj : scene["objects"]) {
    if (!obj.contains("components")) continue;
    for (auto& comp : obj["components"])
      if (comp.value("type", "") == "SpecialEffects") {
        comp["fields"]["scenes"] = {8, 5, 6};
        comp["fields"]["inOrder"] = true;
        patched = true;
      }
  }
  ASSERT_TRUE(patched) << "no SpecialEffects in " << boot;
  std::ofstream(boot) << scene.dump(1);

  const std::vector<std::string> common = {"--mode",    "league", "--players", "3",
                                           "--timeout", "2500",   "--assets",  assets.string()};
  start("ann", {"--create", "team-room"}, common);
  start("ben", {"--join", "team-room"}, common);
  start("cat", {"--join", "team-room"}, common);
  waitAll(800);
  expectOneLeague(m_players);
  for (const Player& p : m_players) {
    SCOPED_TRACE(describe(p));
    EXPECT_EQ(p.summary["levels"], nlohmann::json({4, 8, 5}));
    ASSERT_TRUE(p.summary.contains("teamRounds"));
    ASSERT_EQ(p.summary["teamRounds"].size(), 1u);
    EXPECT_EQ(p.summary["teamRounds"], m_players.front().summary["teamRounds"]) << "goal counts differ";
  }
}

}  // namespace
}  // namespace ka::app::test
