// The real game binary and its shop (autoplay --buy): a match earns the coins that the next run
// spends on an item it then wears into a level; and a run killed with SIGKILL at moments spread over
// the whole purchase leaves, after a restart, the stored coins and the catalogue file in agreement:
// the item is bought and paid for once, or neither.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "economy/Catalogue.h"
#include "platform/storage/Files.h"
#include "platform/storage/PreferenceStore.h"
#include "support/ServerProcess.h"

namespace ka::app::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kCoins = 1000;
constexpr const char* kItem = "52";
constexpr std::int32_t kCost = 150;  // a hat in the built-in catalogue

struct Stored {
  std::int32_t coins = -1;
  std::int32_t sequence = -1;
  bool bought = false;
  int othersBought = 0;
  bool pending = false;
  std::string error;
};

class ShopProcess : public ::testing::Test {
protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("ka-shopprocess-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  void TearDown() override {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (!HasFailure()) fs::remove_all(m_root);
  }

  /// A fresh data folder holding only a wallet of kCoins.
  fs::path freshData(const std::string& name) {
    const fs::path data = m_root / name;
    fs::create_directories(data);
    auto store = storage::PreferenceStore::open(data / "prefs.db");
    EXPECT_TRUE(store.ok());
    if (store.ok()) {
      (*store)->setInt("Coins", kCoins);
      EXPECT_TRUE((*store)->flush().ok());
    }
    return data;
  }

  pid_t startAutoplay(const fs::path& data, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {KA_GAME_BINARY,
                                     "--headless",
                                     "--autoplay",
                                     "--time-scale",
                                     "0",
                                     "--name",
                                     "Buyer",
                                     "--data-dir",
                                     data.string(),
                                     "--seed",
                                     "3",
                                     "--summary-json",
                                     (data / "summary.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    m_pid = ka::test::launch(args, data / "out.txt", data / "err.txt");
    EXPECT_GT(m_pid, 0);
    return m_pid;
  }
  pid_t startBuyer(const fs::path& data) { return startAutoplay(data, {"--buy", kItem, "--stop-after", "bought"}); }

  /// Waits for the child; its exit code, or -1 when it did not exit normally.
  int reap() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void killBuyer() {
    ::kill(m_pid, SIGKILL);
    reap();
  }

  /// A normal start and exit of the game on `data`, as the next launch after a kill.
  int restart(const fs::path& data) {
    m_pid = ka::test::launch({KA_GAME_BINARY, "--headless", "--frames", "30", "--data-dir", data.string()},
                             data / "restart-out.txt", data / "restart-err.txt");
    return reap();
  }

  static Stored readBack(const fs::path& data) {
    Stored s;
    {
      auto store = storage::PreferenceStore::open(data / "prefs.db");
      if (!store.ok()) {
        s.error = store.error();
        return s;
      }
      s.coins = (*store)->getInt("Coins", -1);
      s.sequence = (*store)->getInt("PurchaseSequence", 0);
    }
    auto text = storage::readFile(data / "GameData2.json");
    if (!text.ok()) {
      s.error = text.error();
      return s;
    }
    auto file = economy::parseCatalogue(text.value(), "GameData2.json");
    if (!file.ok()) {
      s.error = file.error();
      return s;
    }
    s.pending = file->pending.has_value();
    for (const economy::Item2& item : file->items.newAllItems) {
      if (item.itemID == kItem) s.bought = item.isPurchased;
      else if (item.isPurchased) ++s.othersBought;
    }
    return s;
  }

  fs::path m_root;
  pid_t m_pid = -1;
};

TEST_F(ShopProcess, EarnBuyAndWearRunHeadless) {
  const fs::path data = m_root / "road";
  fs::create_directories(data);
  startAutoplay(data, {"--stop-after", "end page"});
  ASSERT_EQ(reap(), 0) << ka::test::slurp(data / "out.txt");
  const Stored earned = readBack(data);
  ASSERT_GE(earned.coins, 50) << "a match pays for the cheapest piece\n" << ka::test::slurp(data / "out.txt");

  // The eyes cost 50: the next run buys them with the match's coins, wears them and plays on.
  startAutoplay(data, {"--buy", "78", "--stop-after", "countdown done"});
  ASSERT_EQ(reap(), 0) << ka::test::slurp(data / "out.txt") << ka::test::slurp(data / "err.txt");
  const std::string out = ka::test::slurp(data / "out.txt");
  for (const char* line : {"autoplay: bought item 78 (Eyes 1) for 50 coins", "autoplay: wearing item 78 (Eyes 1)",
                           "autoplay: level 4 loaded", "autoplay: countdown done"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  const Stored after = readBack(data);
  EXPECT_EQ(after.othersBought, 1) << "the eyes, and nothing else, are bought";
  EXPECT_EQ(after.coins, earned.coins - 50);
  auto store = storage::PreferenceStore::open(data / "prefs.db");
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->getInt("LookEYE", 0), 78) << "the worn look is kept for the next start";
}

TEST_F(ShopProcess, CoinsAndCatalogueAgreeAfterAKillAtAnyMoment) {
  // One whole run first: how long the road to the purchase takes on this machine now.
  const fs::path whole = freshData("whole");
  const auto began = Clock::now();
  startBuyer(whole);
  ASSERT_EQ(reap(), 0) << ka::test::slurp(whole / "out.txt") << ka::test::slurp(whole / "err.txt");
  const double runSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  const Stored paid = readBack(whole);
  EXPECT_TRUE(paid.bought);
  EXPECT_EQ(paid.coins, kCoins - kCost);

  // Kills spread over the run: one random moment in each of kSlices equal slices of 1.2 runs.
  constexpr int kSlices = 14;
  std::mt19937 rng(20261225);
  std::uniform_real_distribution<double> within(0, 1);
  std::vector<double> delays;
  for (int i = 0; i < kSlices; ++i) delays.push_back(runSeconds * 1.2 * (i + within(rng)) / kSlices);
  delays.front() = 0;  // before anything happened
  int bought = 0, notBought = 0;
  for (std::size_t i = 0; i <= delays.size(); ++i) {
    const fs::path data = freshData("kill" + std::to_string(i));
    startBuyer(data);
    if (i < delays.size()) {
      std::this_thread::sleep_for(std::chrono::duration<double>(delays[i]));
    } else {
      // The last one dies the moment it says it bought: after the purchase, before a clean exit.
      const auto deadline = Clock::now() + std::chrono::seconds(120);
      while (ka::test::slurp(data / "out.txt").find("autoplay: bought") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    killBuyer();
    ASSERT_EQ(restart(data), 0) << ka::test::slurp(data / "restart-err.txt");
    const Stored s = readBack(data);
    SCOPED_TRACE("kill " + std::to_string(i) + (i < delays.size() ? " after " + std::to_string(delays[i]) + " s" : ""));
    if (!fs::exists(data / "GameData2.json")) {
      ADD_FAILURE() << "the restart wrote no catalogue";
      continue;
    }
    ASSERT_TRUE(s.error.empty()) << s.error;
    EXPECT_FALSE(s.pending) << "the restart settles an interrupted purchase";
    EXPECT_EQ(s.othersBought, 0);
    EXPECT_EQ(s.coins, s.bought ? kCoins - kCost : kCoins) << "bought " << s.bought;
    EXPECT_EQ(s.sequence, s.bought ? 1 : 0);
    (s.bought ? bought : notBought)++;
  }
  EXPECT_GE(bought, 1);
  EXPECT_GE(notBought, 1);
  RecordProperty("killsAfterThePurchase", bought);
  RecordProperty("killsBeforeIt", notBought);
}

}  // namespace
}  // namespace ka::app::test
