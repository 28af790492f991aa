// The menu's shop, wardrobe, wallet and level-up popup with the shipped design data: what the end
// page paid shows at once, and buying and wearing go through the screens' own widgets.
#include <gtest/gtest.h>

#include "app/Types.h"
#include "economy/Catalogue.h"
#include "economy/Shop.h"
#include "economy/Wardrobe.h"
#include "match/WinPage.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/UiQuery.h"
#include "support/GameFixture.h"

namespace ka {
namespace {

using economy::Dummy3;

constexpr const char* kShop = "Canvas/ShopPanel/Card/";
constexpr const char* kWardrobe = "Canvas/WardrobePanel/Card/";

class MenuShopTest : public test::GameFixture {
protected:
  void SetUp() override { app::registerAllTypes(); }

  /// One player from boot into the menu, with `coins` in the wallet before the first scene.
  test::Peer& menu(std::int32_t coins) {
    test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
    test::Peer& p = w.addPeer("solo");
    p.prefs->setInt("Coins", coins);
    p.engine->makeCurrent();
    EXPECT_TRUE(p.engine->loadSceneNow(0));
    p.engine->makeCurrent();
    EXPECT_TRUE(p.engine->loadSceneNow(2));
    w.frame();
    p.engine->makeCurrent();
    return p;
  }
  std::string text(const std::string& path) { return ui::UiQuery(*engineOf()).text(path); }
  bool press(const std::string& path) { return ui::UiQuery(*engineOf()).press(path); }
  bool shown(const std::string& path) { return ui::UiQuery(*engineOf()).shown(path); }
  void frame() {
    world().frame();
    engineOf()->makeCurrent();
  }
  Engine* engineOf() { return world().peer(0).engine.get(); }
};

TEST_F(MenuShopTest, TheEndPagePaysAndTheMenuShowsItTheNextFrame) {
  test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
  test::Peer& p = w.addPeer("solo");
  p.prefs->setInt("Coins", 40);
  p.prefs->setInt("current", 5900);
  p.engine->makeCurrent();
  ASSERT_TRUE(p.engine->loadSceneNow(0));
  p.engine->makeCurrent();
  match::WinPage::ScoreVal = 301;  // pays 150 coins and 150 XP
  ASSERT_TRUE(p.engine->loadSceneNow(9));
  w.frame();
  p.engine->makeCurrent();
  ASSERT_EQ(p.prefs->getInt("Coins"), 190);
  ASSERT_TRUE(p.engine->loadSceneNow(2));
  w.frame();
  p.engine->makeCurrent();
  EXPECT_EQ(text("Canvas/Wallet/Coins"), "190");
  // 6050 XP over the 6000 threshold: the level goes up at once, with the popup for 3 s.
  EXPECT_EQ(text("Canvas/Wallet/LevelText"), "Level 2");
  frame();  // the XP texts are written before the level-up of their frame
  EXPECT_EQ(text("Canvas/Wallet/CurrentXP"), "current XP 150");
  EXPECT_EQ(text("Canvas/Wallet/NextXP"), "next Level XP 8000");
  EXPECT_TRUE(shown("PopUpHandler/LevelUp"));
  EXPECT_EQ(text("PopUpHandler/LevelUp/Card/Level"), "Level 2");
  w.advance(3.2);
  p.engine->makeCurrent();
  EXPECT_FALSE(shown("PopUpHandler/LevelUp"));
}

TEST_F(MenuShopTest, BuyAndWearThroughTheScreens) {
  menu(150);
  ASSERT_TRUE(press("Canvas/Wallet/ShopButton"));
  EXPECT_TRUE(shown("Canvas/ShopPanel"));
  EXPECT_FALSE(shown("Canvas/QuickPanel")) << "the menu's cards make room for the screen";
  ASSERT_TRUE(press(std::string(kShop) + "Tabs/Hats"));
  EXPECT_TRUE(shown(std::string(kShop) + "Pages/Hats"));
  EXPECT_FALSE(shown(std::string(kShop) + "Pages/Tops"));
  frame();
  const std::string hat3 = std::string(kShop) + "Pages/Hats/Slot52/Item";
  EXPECT_EQ(text(hat3 + "/PriceTag/Cost"), "150");

  // Exactly the price: the panel offers it, the confirm buys it and leaves 0.
  ASSERT_TRUE(press(hat3));
  ASSERT_TRUE(shown("Canvas/BuyPanel"));
  frame();
  EXPECT_EQ(text("Canvas/BuyPanel/Dialog/Prompt"), "Buy Hat 3 for 150 coins?");
  ASSERT_TRUE(press("Canvas/BuyPanel/Dialog/Confirm"));
  EXPECT_FALSE(shown("Canvas/BuyPanel"));
  EXPECT_TRUE(economy::Database_JSON::Checkbought("52"));
  frame();
  EXPECT_EQ(text("Canvas/Wallet/Coins"), "0");
  EXPECT_FALSE(shown(hat3 + "/PriceTag")) << "a bought item shows OWNED";

  // Not enough coins: the panel says so and its confirm cannot be pressed.
  const std::string hat4 = std::string(kShop) + "Pages/Hats/Slot53/Item";
  ASSERT_TRUE(press(hat4));
  frame();
  EXPECT_EQ(text("Canvas/BuyPanel/Dialog/Prompt"), "Hat 4 costs 150 coins.\nYou have 0: win a few matches for more!");
  EXPECT_FALSE(press("Canvas/BuyPanel/Dialog/Confirm"));
  EXPECT_FALSE(economy::Database_JSON::Checkbought("53"));
  ASSERT_TRUE(press("Canvas/BuyPanel/Dialog/Cancel"));
  ASSERT_TRUE(press(std::string(kShop) + "Header/Close"));
  EXPECT_TRUE(shown("Canvas/QuickPanel"));

  // The wardrobe wears what was bought, and only that; None takes the hat off again.
  ASSERT_TRUE(press("Canvas/Wallet/WardrobeButton"));
  ASSERT_TRUE(press(std::string(kWardrobe) + "Tabs/Hats"));
  frame();
  EXPECT_FALSE(shown(std::string(kWardrobe) + "Pages/Hats/Slot52/Item/Lock"));
  EXPECT_TRUE(shown(std::string(kWardrobe) + "Pages/Hats/Slot53/Item/Lock"));
  ASSERT_TRUE(press(std::string(kWardrobe) + "Pages/Hats/Slot53/Item"));
  EXPECT_NE(Dummy3::currentHAT.get(), 53);
  ASSERT_TRUE(press(std::string(kWardrobe) + "Pages/Hats/Slot52/Item"));
  EXPECT_EQ(Dummy3::currentHAT.get(), 52);
  EXPECT_EQ(world().peer(0).prefs->getInt("LookHAT"), 52) << "the look is kept for the next start";
  frame();
  EXPECT_TRUE(shown(std::string(kWardrobe) + "Pages/Hats/Slot52/Item/Worn"));
  ASSERT_TRUE(press(std::string(kWardrobe) + "Pages/Hats/None"));
  EXPECT_EQ(Dummy3::currentHAT.get(), -1);
  frame();
  EXPECT_FALSE(shown(std::string(kWardrobe) + "Pages/Hats/Slot52/Item/Worn"));
}

TEST_F(MenuShopTest, EveryCatalogueEntryHasAShopAndAWardrobeButton) {
  menu(0);
  for (const char* screen : {kShop, kWardrobe}) {
    ASSERT_TRUE(press(screen == kShop ? "Canvas/Wallet/ShopButton" : "Canvas/Wallet/WardrobeButton"));
    Ref<GameObject> pages = engineOf()->find(std::string(screen) + "Pages");
    ASSERT_TRUE(pages);
    for (const economy::Item2& item : economy::builtInCatalogue().newAllItems) {
      SCOPED_TRACE(std::string(screen) + " item " + item.itemID);
      const economy::Tester* button = nullptr;
      for (GameObject* page : pages->children())
        if (GameObject* slot = page->findChild("Slot" + item.itemID + "/Item"))
          button = slot->getComponent<economy::Tester>();
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->searchItemID, item.itemID);
      ASSERT_EQ(button->unlockEvent.bindings.size(), 1u);
      const auto* arg = std::get_if<std::string>(&button->unlockEvent.bindings[0].argument);
      ASSERT_NE(arg, nullptr);
      EXPECT_EQ(*arg, item.itemID) << "the lock lifts for its own item";
    }
  }
}

}  // namespace
}  // namespace ka
