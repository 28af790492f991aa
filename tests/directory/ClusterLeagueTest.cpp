// Three autoplay games, each pointed at a different server of one directory, meet in one room and play a
// league to the end page, while Redis is killed and restarted under the running match.
#include "app/AutoplayProcess.h"
#include "directory/ClusterFixture.h"
#include "directory/DirectoryKeys.h"
#include "directory/RedisProbe.h"

namespace ka::directory::test {
namespace {

using ka::app::test::AutoplayProcess;

class ClusterLeague : public AutoplayProcess {
protected:
  void SetUp() override {
    // The fixture's own single server is not used: the games go to the cluster's.
    m_root = m_cluster.root();
    std::string error;
    ASSERT_TRUE(m_cluster.startRedis(error)) << error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_cluster.startServer(error)) << error;
  }
  /// The room's record in the directory, or nothing.
  std::optional<server::DirectoryRoom> record(const std::string& name) {
    RedisProbe probe(m_cluster.redis().port());
    auto entry = probe.field(roomKey(name), "entry");
    return entry ? decodeRoom(*entry) : std::nullopt;
  }
  bool until(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  Cluster m_cluster{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(ClusterLeague, GamesOnThreeServersMeetInOneRoomAndFinishTheLeagueThroughARedisRestart) {
  if (!ka::app::test::levelsHaveFinish()) GTEST_SKIP() << "the shipped levels have no finish volume (Goal) yet";
  const std::vector<std::string> common = {"--mode", "league", "--players", "3", "--timeout", "1500"};
  start("ann", {"--create", "cluster-league"}, common, m_cluster.port(0));
  start("ben", {"--join", "cluster-league"}, common, m_cluster.port(1));
  start("cat", {"--join", "cluster-league"}, common, m_cluster.port(2));
  // All three in the room on A (the joiners were sent there), then Redis goes away under the match.
  ASSERT_TRUE(until(
      [&] {
        auto r = record("cluster-league");
        return r && r->playerCount == 3;
      },
      120))
      << "the three games never met in the room";
  EXPECT_EQ(record("cluster-league")->address, m_cluster.address(0));
  std::string error;
  m_cluster.redis().kill();
  ASSERT_TRUE(m_cluster.waitForLog(0, "directory unreachable (retrying)", error)) << error;
  ASSERT_TRUE(m_cluster.redis().restart(error)) << error;
  ASSERT_TRUE(until([&] { return record("cluster-league").has_value(); }, 20)) << "the room is registered again";
  waitAll(600);
  ka::app::test::expectOneLeague(m_players);
  for (const auto& p : m_players) {
    EXPECT_EQ(p.err().find("disconnected"), std::string::npos) << p.name << " lost its connection:\n" << p.err();
  }
}

}  // namespace
}  // namespace ka::directory::test
