// The item catalogue component with the coin wallet, and the two menu widgets that show them: the
// coin label and the shop item button. The catalogue lives on the persistent "SpecialManager" object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "economy/Catalogue.h"
#include "platform/core/ClassWide.h"
#include "platform/core/Event.h"
#include "platform/ui/Widgets.h"

namespace ka::economy {

class Dummy2;
class Dummy3;

/// Store key of our own: how many purchases have been charged. A purchase journal in the catalogue file
/// with a higher number was written before its coins were, so start-up charges it.
inline constexpr std::string_view kPurchaseSequenceKey = "PurchaseSequence";
/// Catalogue file name in the data folder.
inline constexpr std::string_view kCatalogueFile = "GameData2.json";
/// The development-time catalogue file, under the data folder.
inline constexpr std::string_view kDevCatalogueFile = "Resources/Text/GameData1.json";

/// The catalogue and the purchases. One per process: a second one destroys its own object.
///
/// A purchase is written in three steps so that a kill at any moment leaves the coins and the file in
/// agreement after the next start: (1) the file, with the entries bought and a journal of the charge;
/// (2) "Coins" and the purchase counter, flushed together; (3) the file again without the journal.
/// Start-up finishes a purchase whose journal it finds: it charges the coins unless the counter shows
/// they were charged, then drops the journal.
class Database_JSON : public Component {
public:
  static inline ClassWide<Ref<Database_JSON>> instance;
  Ref<ui::Text> moneyText;
  std::int32_t totalMoney = 0;
  std::string totalMoneyKey = "Coins";
  static inline ClassWide<bool> temp{false};
  static inline ClassWide<bool> temp2{false};
  /// Starts as the built-in catalogue; replaced by the file's content at creation.
  ItemManager playData = builtInCatalogue();
  std::string JsonString;
  /// Text of the last document made by ObjectToJson.
  std::string JsonDatas;
  /// First the catalogue file's path, then its text.
  static inline ClassWide<std::string> JsonString1;
  /// Text of the last document made for the catalogue file.
  static inline ClassWide<std::string> JsonDatas1;
  Ref<Dummy2> dum2;

  /// Test seam: called after the durable steps of a purchase ("file", then "coins"), so a test can
  /// end the process there as a kill would.
  static inline std::function<void(std::string_view step)> onPurchaseStep;

  Database_JSON() { setHooks(0); }
  void fields(Fields& f) override;
  void Awake() override;
  void Start() override;
  void OnApplicationQuit() override;

  void ReadPlayerData();
  void JsonToObject_Android();
  void SavePlayerData();
  void ObjectToJson_Android();
  void SetCoins_UI();
  void JsonToObject();
  void ObjectToJson();
  bool HasEnoughCoins(std::int32_t amount) const;
  void Use_Coins(std::int32_t amount);

  /// The live catalogue, or null.
  static Database_JSON* live();
  /// First entry with that id (exact comparison), or null.
  static Item2* NewGetItemByID(std::string_view id);
  /// Buys every entry with that id that is not bought yet and that the balance covers, in list order.
  static void NewBuy(const std::string& id);
  static bool Checkbought(std::string_view id);
  static bool Checkbought2(std::string_view id);
  /// Hands the id of every entry with that id to the save file, in list order.
  static void Save(const std::string& id);
  /// Asks whether the save file exists (the answer is not used).
  static void Load();

  // Handler forms of the class-wide operations, for buttons bound in the data.
  void newBuyHandler(std::string id) { NewBuy(id); }
  void saveHandler(std::string id) { Save(id); }
  void loadHandler() { Load(); }

  /// The catalogue file's path; empty without a data folder.
  static std::string cataloguePath();

private:
  void buy(const std::string& id);
  /// Writes playData (and the journal when given) to the catalogue file.
  Result<void> writeCatalogue(const PendingPurchase* pending);
  void finishInterruptedPurchase(const PendingPurchase& pending);
  bool parseInto(const std::string& text, std::string_view origin);
  std::optional<PendingPurchase> m_pending;
};

/// The coin label: shows the stored balance every frame.
class Dummy2 : public Component {
public:
  Ref<ui::Text> moneyText;
  /// The in-memory balance every coin check and spend uses.
  static inline ClassWide<std::int32_t> totalMoney{0};
  std::string totalMoneyKey = "Coins";
  Ref<Database_JSON> dbJ;

  Dummy2() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override { SetCoins_UI(); }
  void OnDisable() override;

  void SetCoins_UI();
  /// Adds 1000 coins to the stored balance.
  void ApplyCoins();
  void SaveChanges();
};

/// A shop item button: shows its item's price, opens the buy panel, confirms a purchase, and lifts the
/// lock overlay of a bought item.
class Tester : public Component {
public:
  Ref<ui::Text> itemNameText;
  Ref<ui::Text> itemCostText;
  Ref<ui::Image> itemSprite;
  Ref<GameObject> itemObject;
  Ref<GameObject> unlockItem;
  Event unlockEvent;
  std::string searchItemID;
  /// The item whose button was pressed last, whichever panel it sits in.
  static inline ClassWide<std::string> tempItemID;
  Ref<GameObject> buyPanel;
  Ref<Database_JSON> db;
  /// The preview avatar's wardrobe: without an `itemObject`, the button previews the piece whose id
  /// is its item's, and `Wear` puts that piece on.
  Ref<Dummy3> wardrobe;

  Tester() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void Update() override;
  void OnDisable() override;

  void Buy2();
  void newBuy();
  void UnlockItem(std::string id);
  void ItemObjectFalse();
  void NewSetUI(const Item2& item);
  void GetItemByID() {}
  /// The wardrobe's button: puts the piece on the preview and reads the choice off it, once the item
  /// is bought (a piece not bought is never worn).
  void Wear();
};

/// The buy-confirmation panel's text: what the item last pressed costs, or how many coins are
/// missing, in which case the confirm button cannot be pressed.
class BuyPrompt : public Component {
public:
  Ref<ui::Text> label;
  Ref<ui::Button> confirm;

  BuyPrompt() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Update() override;
};

}  // namespace ka::economy
