// The item catalogue: the exact bytes of its file, the reader's leniency and its refusals, purchases
// against the balance, and purchases that survive a kill at any moment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "economy/Catalogue.h"
#include "economy/EconomyWorld.h"
#include "platform/storage/PreferenceStore.h"
#include "platform/storage/Preferences.h"

namespace ka::test {
namespace {

using economy::Database_JSON;
using economy::Dummy2;
using economy::Item2;

// Builds the file text by hand, so the writer is not checked against itself. Texts are put in
// without escaping, which limits it to ids and names free of quotes, backslashes and non-ASCII
// characters. An empty list gives {"newAllItems":[]}.
std::string expectedFile(const economy::ItemManager& m, const std::string& tail = "") {
  std::string out = R"({"newAllItems":[)";
  for (std::size_t i = 0; i < m.newAllItems.size(); ++i) {
    const Item2& e = m.newAllItems[i];
    if (i) out += ",";
    out += R"({"itemID":")" + e.itemID + R"(","itemName":")" + e.itemName + R"(","itemCost":)" +
           std::to_string(e.itemCost) + R"(,"isPurchased":)" + (e.isPurchased ? "true" : "false") + "}";
  }
  return out + "]" + tail + "}";
}

class Catalogue : public EconomyFixture {};

TEST_F(Catalogue, FirstLaunchWritesTheBuiltInCatalogueExactlyAndReadsItBack) {
  Database_JSON& db = catalogue();
  const std::string file = data.read(data.catalogue());
  EXPECT_EQ(file, expectedFile(economy::builtInCatalogue()));
  // Pins the first entry as a literal, independent of both the helper and the built-in list that
  // the comparison above shares with the code under test.
  EXPECT_EQ(file.rfind(R"({"newAllItems":[{"itemID":"1","itemName":"Top 1","itemCost":100,"isPurchased":false},)", 0),
            0u);
  EXPECT_EQ(logs().count("OK"), 1);
  EXPECT_EQ(logs().count("OK3"), 1);
  // A first launch logs this line at error level although all goes well, so a test must not take
  // an error entry alone as a sign of failure.
  EXPECT_EQ(logs().count("Inside2 ReadPlayerData", log::Level::Error), 1);
  EXPECT_EQ(logs().count("===> ItemManager"), 1);
  EXPECT_EQ(db.playData, economy::builtInCatalogue());

  // One entry per wardrobe piece, 1 to 81, each priced.
  ASSERT_EQ(db.playData.newAllItems.size(), 81u);
  // Ids follow the position: entry 0 is "1" and entry 80 is "81".
  for (std::size_t i = 0; i < 81; ++i) {
    EXPECT_EQ(db.playData.newAllItems[i].itemID, std::to_string(i + 1));
    EXPECT_GT(db.playData.newAllItems[i].itemCost, 0);
  }
}

TEST_F(Catalogue, WritesNonAsciiTextAsUpperCaseEscapes) {
  economy::ItemManager m{{Item2{"a\"b\\c", "Zo\xC3\xAB \xE2\x98\x83\n\t\x01\x7F \xF0\x9F\x98\x80", -5, true}}};
  EXPECT_EQ(economy::catalogueText(m).value(),
            R"({"newAllItems":[{"itemID":"a\"b\\c","itemName":"Zo\u00EB \u2603\n\t\u0001\u007F \uD83D\uDE00",)"
            R"("itemCost":-5,"isPurchased":true}]})");
  // The byte FF occurs nowhere in UTF-8, so the writer must report an error rather than produce a
  // file its reader would refuse.
  EXPECT_FALSE(economy::catalogueText({{Item2{"\xFF"}}}).ok()) << "not UTF-8";
}

TEST_F(Catalogue, ReaderTakesMembersInAnyOrderSkipsUnknownOnesAndDefaultsMissingOnes) {
  data.write(data.catalogue(),
             "{\"extra\":[1,{}],\"newAllItems\":[{\"isPurchased\":true,\"itemCost\":5,\"itemID\":\"x\",\"note\":null},"
             "{\"itemID\":\"y\",\"itemName\":\"Z\xC3\xAB\"},{}]}");
  Database_JSON& db = catalogue();
  // The first entry lacks a name and gets an empty one, the second lacks cost and purchase state,
  // and the empty object still counts as an entry, made of defaults only.
  const std::vector<Item2> want = {{"x", "", 5, true}, {"y", "Z\xC3\xAB", 0, false}, {}};
  EXPECT_EQ(db.playData.newAllItems, want);
  EXPECT_FALSE(Database_JSON::Checkbought("y")) << "no \"isPurchased\" reads as not bought";
  EXPECT_EQ(logs().count("OK"), 0) << "an existing file is not rewritten at start";
}

TEST_F(Catalogue, BrokenFileIsRefusedWithTheErrorAndTheBuiltInCatalogueKept) {
  const char* broken[] = {
      "{\"newAllItems\":[",                             // cut short
      "[]",                                             // not an object
      "{\"newAllItems\":{}}",                           // not a list
      "{\"newAllItems\":[{\"itemCost\":\"5\"}]}",       // wrong kind
      "{\"newAllItems\":[{\"itemCost\":5000000000}]}",  // beyond 32 bits
      "{\"newAllItems\":[{\"isPurchased\":1}]}",        // not a boolean
      "{\"newAllItems\":[{\"itemID\":\"\xFF\"}]}",      // not UTF-8
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    // Opens the blank world again for each text, while the data folder belongs to the fixture and
    // stays. The write therefore replaces the previous file, and it must come before catalogue(),
    // which reads the file at once.
    SetUp();
    data.write(data.catalogue(), text);
    Database_JSON& db = catalogue();
    EXPECT_EQ(db.playData, economy::builtInCatalogue());
    // Looks for the file name inside any error entry, because the rest of the message differs with
    // the kind of damage.
    bool named = false;
    for (const auto& e : logs().entries())
      named |= e.level == log::Level::Error && e.text.find("GameData2.json") != std::string::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(data.read(data.catalogue()), text) << "the broken file stays until the next save";
    EXPECT_EQ(logs().count("===> ItemManager"), 0);
  }
}

// One purchase of id "7": bought[i] is the expected state of the entry priced costs[i], so both
// lists have the same length.
struct BuyCase {
  std::int32_t coins;
  std::vector<std::int32_t> costs;  ///< entries that all have the id "7"
  std::vector<bool> bought;
  std::int32_t coinsAfter;
};

// NewBuy walks the whole list and decides entry by entry. With 60 coins and prices 100 and 50 the
// first is refused, the walk goes on, and the second is bought, leaving 10.
TEST_F(Catalogue, PurchaseChargesEachEntryAgainstTheBalanceLeftAndWritesTheFile) {
  const BuyCase cases[] = {
      {150, {150}, {true}, 0},              // exact price
      {149, {150}, {false}, 149},           // one coin short: nothing
      {120, {100, 50}, {true, false}, 20},  // two entries with one id: the second finds 20 left
      {150, {100, 50}, {true, true}, 0},
      {60, {100, 50}, {false, true}, 10},
  };
  for (const BuyCase& c : cases) {
    SCOPED_TRACE(c.coins);
    SetUp();
    // An entry with another id stands in front, to show that it is neither charged nor marked. It
    // also shifts the entries with id "7" by one, hence the i + 1 below.
    economy::ItemManager m{{Item2{"6", "Other", 1}}};
    for (std::int32_t cost : c.costs) m.newAllItems.push_back(Item2{"7", "Hat", cost});
    data.write(data.catalogue(), economy::catalogueText(m).value());
    prefs().setInt("Coins", c.coins);
    Database_JSON& db = catalogue();
    Database_JSON::NewBuy("7");
    EXPECT_EQ(prefs().getInt("Coins"), c.coinsAfter);
    // The running total has to follow the stored coins, or the display and the preferences would
    // disagree after a purchase.
    EXPECT_EQ(Dummy2::totalMoney.get(), c.coinsAfter);
    for (std::size_t i = 0; i < c.costs.size(); ++i) m.newAllItems[i + 1].isPurchased = c.bought[i];
    EXPECT_EQ(db.playData, m);
    EXPECT_EQ(data.read(data.catalogue()), expectedFile(m)) << "the purchase is in the file at once, no journal";
    EXPECT_EQ(logs().count("False.....6"), 1);
  }
}

TEST_F(Catalogue, AnEntryAlreadyBoughtIsNotChargedAgain) {
  prefs().setInt("Coins", 1000);
  catalogue();
  Database_JSON::NewBuy("50");
  Database_JSON::NewBuy("50");
  // Piece 50 costs 150, so 1000 becomes 850 once; a second charge would leave 700.
  EXPECT_EQ(prefs().getInt("Coins"), 850);
  EXPECT_TRUE(Database_JSON::Checkbought("50"));
  EXPECT_TRUE(Database_JSON::Checkbought2("50"));
  // Of the two checks above, only one writes this line.
  EXPECT_EQ(logs().count("True.....50"), 3) << "two purchase walks and one check";
  Database_JSON::NewBuy("no such id");
  EXPECT_EQ(prefs().getInt("Coins"), 850);
}

TEST_F(Catalogue, ShopButtonShowsThePriceOpensThePanelAndLiftsTheLockOnceBought) {
  prefs().setInt("Coins", 100);
  Database_JSON& db = catalogue();
  GameObject& root = object("Shop", {});
  GameObject& panel = object("BuyPanel", {}, &root);
  GameObject& lock = object("Lock", {}, &root);
  GameObject& preview = object("Preview", {}, &root);
  GameObject& label = object("Cost", {}, &root);
  panel.setActive(false);
  preview.setActive(false);
  auto& button = root.addComponent<economy::Tester>();
  button.searchItemID = "78";
  button.itemCostText = refTo(&label.addComponent<ui::Text>());
  button.buyPanel = refTo(&panel);
  button.unlockItem = refTo(&lock);
  button.itemObject = refTo(&preview);
  button.db = refTo(&db);
  // The button does not lift the lock by itself here; the listener on unlockEvent calls UnlockItem
  // with the same id the button searches for.
  button.unlockEvent.addListener([&](const Value&) { button.UnlockItem("78"); });
  // The label is filled while the frame runs, so the price can be read only after it.
  frame();
  EXPECT_EQ(button.itemCostText->text, "50");
  button.Buy2();
  EXPECT_TRUE(panel.activeSelf());
  EXPECT_TRUE(preview.activeSelf());
  advance(1.1);
  EXPECT_FALSE(preview.activeSelf()) << "the preview goes after 1 s";
  button.newBuy();
  frame();
  EXPECT_FALSE(lock.activeSelf());
  EXPECT_EQ(prefs().getInt("Coins"), 50);
  EXPECT_GE(logs().count("WORKing 2"), 1);
}

// ---- kills ----

// A game process with its preference store and catalogue on disk.
struct DiskGame {
  std::unique_ptr<Engine> engine;
  storage::Preferences* prefs = nullptr;
  // Preferences and data folder are added before any catalogue exists, because the catalogue reads
  // its file as soon as it is made. The engine owns the preferences; the raw pointer is good only
  // as long as the engine lives.
  explicit DiskGame(const std::filesystem::path& data) {
    engine = std::make_unique<Engine>(EngineConfig{});
    engine->makeCurrent();
    auto store = storage::PreferenceStore::open(data / "prefs.db");
    EXPECT_TRUE(store.ok()) << store.error();
    prefs = &engine->addSystem(std::make_unique<storage::Preferences>(std::move(store).value()));
    engine->addSystem(std::make_unique<storage::DataFolder>(data));
  }
  // Makes a new object on each call, so call it once per game and use the static functions after
  // that.
  Database_JSON& catalogue() {
    engine->makeCurrent();
    return engine->createObject("SpecialManager")->addComponent<Database_JSON>();
  }
};

class CatalogueKill : public ::testing::Test {
protected:
  void SetUp() override { economy::registerTypes(); }
  // The hook is static and would outlive the test, along with whatever its lambda captured by
  // reference.
  void TearDown() override { Database_JSON::onPurchaseStep = nullptr; }

  // The game is closed when this returns, so the child process later opens a store nobody else
  // holds, with the coins already flushed.
  void seedCoins(const TempDataDir& d, std::int32_t coins) {
    DiskGame g(d.dir());
    g.prefs->setInt("Coins", coins);
    ASSERT_TRUE(g.prefs->flush().ok());
  }
  /// Coins plus the price of everything bought: what a purchase must never change.
  static std::int32_t worth(DiskGame& g) {
    // Comes before the coins are read: making the catalogue completes a purchase that was cut
    // short, which may still take its price from the balance.
    Database_JSON& db = g.catalogue();
    std::int32_t total = g.prefs->getInt("Coins");
    for (const Item2& e : db.playData.newAllItems) total += e.isPurchased ? e.itemCost : 0;
    return total;
  }
};

TEST_F(CatalogueKill, APurchaseCutAfterAnyStepIsCompletedOnceAtTheNextStart) {
  // "none" matches no step, so the purchase runs to its end and the process leaves without a
  // flush. Even a finished purchase has to be on disk by then.
  for (std::string step : {"file", "coins", "none"}) {
    SCOPED_TRACE(step);
    TempDataDir d;
    seedCoins(d, 500);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DiskGame g(d.dir());
      g.catalogue();
      Database_JSON::onPurchaseStep = [&](std::string_view at) {
        if (at == step) ::_exit(0);  // as a kill: no destructor, no flush
      };
      Database_JSON::NewBuy("1");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that crashed would end by a signal and fail here, instead of passing for a planned
    // cut.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The first start completes the purchase, the second shows that it is not repeated: 500 - 100
    // = 400 both times, where a second charge would give 300.
    for (int start = 0; start < 2; ++start) {
      DiskGame g(d.dir());
      g.catalogue();
      EXPECT_TRUE(Database_JSON::Checkbought("1"));
      EXPECT_EQ(g.prefs->getInt("Coins"), 400) << "start " << start;
      EXPECT_EQ(d.read(d.catalogue()).find("pendingPurchase"), std::string::npos);
    }
  }
}

TEST_F(CatalogueKill, KillNineAtAnyMomentOfPurchasesKeepsCoinsAndFileInAgreement) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TempDataDir d;
    seedCoins(d, 5000);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DiskGame g(d.dir());
      g.catalogue();
      for (int id = 1; id <= 40; ++id) Database_JSON::NewBuy(std::to_string(id));
      ::_exit(0);
    }
    // The delays run from 0 to 27.5 ms, so the kill can fall before the first purchase, between
    // two or inside one. The child may also have finished already; until waitpid collects it the
    // pid cannot go to another process, so the kill is harmless.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 2500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    DiskGame g(d.dir());
    // Holds however many purchases got through: with only piece 1 bought, 4900 coins and its price
    // of 100 still make 5000.
    EXPECT_EQ(worth(g), 5000);
  }
}

}  // namespace
}  // namespace ka::test
