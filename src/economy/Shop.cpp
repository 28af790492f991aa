/*
 * Holds the item catalogue in memory, keeps it in step with a JSON file, and charges coins from
 * the preference store when an item is bought. At creation the catalogue writes the file if there
 * is none, reads it back, and then settles a purchase whose journal is still in it. A shop button
 * stores its item id class-wide in tempItemID; the buy panel reads its price text from that id,
 * and the confirm handler passes it to NewBuy. The balance exists twice, in the store under
 * "Coins" and in Dummy2::totalMoney, and the store is the one that purchases and the label start
 * from.
 */
#include "economy/Shop.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "economy/SaveLoad.h"
#include "economy/Wardrobe.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/storage/DataFolder.h"
#include "platform/storage/Files.h"
#include "platform/storage/Preferences.h"
#include "registry/Registry.h"

namespace ka::economy {

namespace fs = std::filesystem;
namespace pref = registry::pref;

namespace {

const char* boolText(bool b) { return b ? "True" : "False"; }

Database_JSON* specialManagerCatalogue() {
  Ref<GameObject> holder = engine().find(registry::object::SpecialManager);
  return holder ? holder->getComponent<Database_JSON>() : nullptr;
}

}  // namespace

// ---- Database_JSON ----

void Database_JSON::fields(Fields& f) {
  f("moneyText", moneyText);
  f("totalMoney", totalMoney);
  f("totalMoneyKey", totalMoneyKey);
  f("JsonString", JsonString);
  f("dum2", dum2);
}

// The reference can outlast the component it points to, so it is tested before use. The class-wide
// functions here go through this and do nothing, or find nothing, when it gives null.
Database_JSON* Database_JSON::live() {
  Ref<Database_JSON>& r = instance;
  return r.alive() ? r.get() : nullptr;
}

std::string Database_JSON::cataloguePath() {
  const fs::path* data = storage::dataFolder();
  return data ? (*data / kCatalogueFile).string() : std::string();
}

// ReadPlayerData has to come before the read, because on a first run it creates the very file that
// is read next. JsonString1 holds the path until the read succeeds and the text afterwards, so the
// parse must come last.
void Database_JSON::Awake() {
  const bool first = !live();
  if (first) {
    instance = refTo(this);
    engine().dontDestroyOnLoad(gameObject());
  } else {
    // Destroying the object does not leave this method: a duplicate still reads the file into its
    // own playData. It must not settle a journal though, or two components could act on one
    // purchase; hence the test of first further down.
    engine().destroy(gameObject());
  }
  JsonString1 = cataloguePath();
  if (JsonString1->empty()) {
    log::warning("Database_JSON: no data folder; the item catalogue is kept in memory only");
    return;
  }
  ReadPlayerData();
  Result<std::string> text = storage::readFile(JsonString1.get());
  if (!text) {
    log::error(text.error());
    return;
  }
  JsonString1 = std::move(text).value();
  JsonToObject_Android();
  // Only the surviving catalogue settles a purchase the last run left half done.
  if (first && m_pending) finishInterruptedPurchase(*m_pending);
  m_pending.reset();
}

void Database_JSON::Start() {
  totalMoney = storage::prefs().getInt(totalMoneyKey, 0);
  if (dum2.alive()) dum2->SetCoins_UI();
}

void Database_JSON::OnApplicationQuit() { (void)storage::prefs().flush(); }

// Writes the current catalogue, at creation the built-in one, only when the file does not exist
// yet. An existing file is left alone here, since it may hold purchases that playData does not
// know of yet.
void Database_JSON::ReadPlayerData() {
  const std::string path = cataloguePath();
  if (path.empty() || storage::pathExists(path)) return;
  log::info("OK");
  SavePlayerData();
  log::error("Inside2 ReadPlayerData");
}

// Parses fully before touching anything, so playData and m_pending change together or not at all.
// A success replaces the whole item list: an Item2 pointer obtained earlier from NewGetItemByID
// must not be used after it.
bool Database_JSON::parseInto(const std::string& text, std::string_view origin) {
  Result<CatalogueFile> parsed = parseCatalogue(text, origin);
  if (!parsed) {
    // A broken file keeps the catalogue we had; the next save replaces the file.
    log::error(parsed.error());
    return false;
  }
  playData = std::move(parsed->items);
  m_pending = std::move(parsed->pending);
  log::info("===> ItemManager");
  return true;
}

void Database_JSON::JsonToObject_Android() { parseInto(JsonString1.get(), kCatalogueFile); }

void Database_JSON::JsonToObject() { parseInto(JsonString, "JsonString"); }

void Database_JSON::SavePlayerData() {
  log::info("OK3");
  ObjectToJson_Android();
}

void Database_JSON::ObjectToJson_Android() {
  if (Result<void> w = writeCatalogue(nullptr); !w) log::error(w.error());
}

// The cached text is compared with the journal included, so the same items with and without a
// journal count as different documents. That is why both writes of a purchase reach the disk. The
// file must also still exist for the write to be skipped.
Result<void> Database_JSON::writeCatalogue(const PendingPurchase* pending) {
  Result<std::string> text = catalogueText(playData, pending);
  if (!text) return fail(text.error());
  const std::string path = cataloguePath();
  if (path.empty()) return fail("cannot write the item catalogue: no data folder");
  // Shop buttons save on every frame that finds their item bought: an unchanged file is not
  // written again.
  const bool same = JsonDatas1.get() == text.value() && storage::pathExists(path);
  JsonDatas1 = std::move(text).value();
  if (same) return {};
  Result<void> written = storage::writeFileAtomic(path, JsonDatas1.get());
  if (!written) JsonDatas1 = std::string();  // unknown content on disk: write next time
  return written;
}

void Database_JSON::ObjectToJson() {
  const fs::path* data = storage::dataFolder();
  if (!data) {
    log::error("cannot write " + std::string(kDevCatalogueFile) + ": no data folder");
    return;
  }
  Result<std::string> text = catalogueText(playData);
  if (!text) {
    log::error(text.error());
    return;
  }
  JsonDatas = text.value();
  const fs::path path = *data / kDevCatalogueFile;
  Result<void> r = storage::createDirectories(path.parent_path());
  if (r) r = storage::writeFileAtomic(path, JsonDatas);
  if (!r) log::error(r.error());
}

void Database_JSON::SetCoins_UI() {
  (void)storage::prefs().getInt(totalMoneyKey, 0);
  if (moneyText.alive()) moneyText->text = std::to_string(totalMoney);
}

// Tests the in-memory balance shared through Dummy2, not this component's own totalMoney field.
bool Database_JSON::HasEnoughCoins(std::int32_t amount) const { return Dummy2::totalMoney.get() >= amount; }

// Spends from the in-memory balance and stores the result, without a flush or a journal. An amount
// above the balance changes nothing, and the caller is not told.
void Database_JSON::Use_Coins(std::int32_t amount) {
  if (!HasEnoughCoins(amount)) return;
  Dummy2::totalMoney = Dummy2::totalMoney.get() - amount;
  storage::prefs().setInt(pref::Coins.name, Dummy2::totalMoney);
}

Item2* Database_JSON::NewGetItemByID(std::string_view id) {
  Database_JSON* db = live();
  if (!db) return nullptr;
  for (Item2& item : db->playData.newAllItems)
    if (item.itemID == id) return &item;
  return nullptr;
}

void Database_JSON::NewBuy(const std::string& id) {
  if (Database_JSON* db = live()) db->buy(id);
}

// Marks entries first, writes them with a journal, and only then takes the coins. Example: two
// entries share the id and cost 300 and 500, and the balance is 700. The first is bought and
// leaves 400, the second is not covered, so the journal holds a charge of 300 and the stored
// balance becomes 400.
void Database_JSON::buy(const std::string& id) {
  storage::Preferences& prefs = storage::prefs();
  // The stored balance is what the charge is written over, so the check starts from it.
  Dummy2::totalMoney = prefs.getInt(pref::Coins.name, pref::Coins.defaultValue);
  std::int32_t balance = Dummy2::totalMoney;
  std::int32_t charged = 0;
  // Remembers just the entries changed by this call, so that a failed write can undo them without
  // clearing earlier purchases. The pointers stay valid because nothing adds or removes items
  // before they are used.
  std::vector<Item2*> bought;
  for (Item2& item : playData.newAllItems) {
    // An entry already bought is not charged again.
    if (item.itemID == id && !item.isPurchased && balance >= item.itemCost) {
      balance -= item.itemCost;
      charged += item.itemCost;
      item.isPurchased = true;
      bought.push_back(&item);
    }
    log::info(std::string(boolText(item.isPurchased)) + "....." + item.itemID);
  }
  // Unknown id, everything bought already, or too few coins: no file write, no charge, and the
  // counter stays.
  if (bought.empty()) return;

  // The number is one above the stored counter. While the counter is lower the charge is still
  // owed; once they are equal it has been made.
  const PendingPurchase journal{id, charged, prefs.getInt(kPurchaseSequenceKey, 0) + 1};
  // Without a data folder there is nothing to keep in agreement, so the purchase goes ahead on the
  // coins and the in-memory list alone.
  const bool hasFile = !cataloguePath().empty();
  if (hasFile) {
    if (Result<void> w = writeCatalogue(&journal); !w) {
      // Nothing is charged for a purchase the file does not hold.
      for (Item2* item : bought) item->isPurchased = false;
      log::error("purchase of item " + id + " not made: " + w.error());
      return;
    }
    if (onPurchaseStep) onPurchaseStep("file");
  }
  Dummy2::totalMoney = balance;
  // Coins and counter are both set before the one flush. A flush between them could leave the
  // coins taken with the counter still low, and start-up would then charge a second time.
  prefs.setInt(pref::Coins.name, balance);
  prefs.setInt(kPurchaseSequenceKey, journal.sequence);
  (void)prefs.flush();  // a failure is logged by the store; start-up charges the journal then
  if (onPurchaseStep) onPurchaseStep("coins");
  // Writes the catalogue again without the journal. If this fails, the journal stays in the file,
  // and the next start finds the counter equal to it and charges nothing.
  if (hasFile) ObjectToJson_Android();
}

void Database_JSON::finishInterruptedPurchase(const PendingPurchase& pending) {
  storage::Preferences& prefs = storage::prefs();
  // With the counter at 4 and a journal numbered 5, the kill came before the coins were stored, so
  // the charge is made now. With the counter at 5 only the journal is left to drop.
  if (prefs.getInt(kPurchaseSequenceKey, 0) < pending.sequence) {
    const std::int32_t coins = prefs.getInt(pref::Coins.name, pref::Coins.defaultValue) - pending.itemCost;
    prefs.setInt(pref::Coins.name, coins);
    prefs.setInt(kPurchaseSequenceKey, pending.sequence);
    (void)prefs.flush();
    Dummy2::totalMoney = coins;
    log::info("item catalogue: charged " + std::to_string(pending.itemCost) + " coins for item " + pending.itemID +
              ", bought just before the last exit");
  }
  // Needed in both cases: writing without a journal is what ends the purchase.
  ObjectToJson_Android();
}

bool Database_JSON::Checkbought(std::string_view id) {
  if (Database_JSON* db = live()) {
    for (const Item2& item : db->playData.newAllItems)
      if (item.itemID == id) temp = item.isPurchased;
  }
  return temp;
}

// Starts from false on each call, so an unknown id or a missing catalogue reads as not bought.
// Among entries sharing the id, one that is bought is enough.
bool Database_JSON::Checkbought2(std::string_view id) {
  temp2 = false;
  if (Database_JSON* db = live()) {
    for (const Item2& item : db->playData.newAllItems) {
      if (item.itemID != id || !item.isPurchased) continue;
      temp2 = true;
      log::info("True....." + item.itemID);
    }
  }
  return temp2;
}

void Database_JSON::Save(const std::string& id) {
  Database_JSON* db = live();
  if (!db) return;
  for (const Item2& item : db->playData.newAllItems) {
    if (item.itemID != id) continue;
    if (Result<void> r = SaveLoad::Save(nlohmann::json(item.itemID)); !r) {
      log::error(r.error());
      return;
    }
  }
}

void Database_JSON::Load() { (void)SaveLoad::SaveExists(); }

// ---- Dummy2 ----

void Dummy2::fields(Fields& f) {
  f("moneyText", moneyText);
  f("totalMoneyKey", totalMoneyKey);
}

void Dummy2::Start() {
  dbJ = refTo(specialManagerCatalogue());
  totalMoney = storage::prefs().getInt(totalMoneyKey, 0);
  log::info(std::to_string(totalMoney.get()));
}

void Dummy2::OnDisable() { (void)storage::prefs().flush(); }

// Reads the store again on each call, which from Update means each frame. Coins written by a
// purchase or by ApplyCoins thus reach both the label and the shared balance without a
// notification.
void Dummy2::SetCoins_UI() {
  totalMoney = storage::prefs().getInt(totalMoneyKey, 0);
  if (moneyText.alive()) moneyText->text = std::to_string(totalMoney.get());
}

void Dummy2::ApplyCoins() {
  storage::Preferences& prefs = storage::prefs();
  // Added in 64 bits and then capped, because 2147483000 + 1000 does not fit the stored 32-bit
  // type; that sum is stored as 2147483647.
  const std::int64_t sum = std::int64_t{prefs.getInt(totalMoneyKey, 0)} + 1000;
  prefs.setInt(totalMoneyKey, static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX)));
}

void Dummy2::SaveChanges() {
  if (dbJ.alive()) dbJ->SavePlayerData();
}

// ---- Tester ----

void Tester::fields(Fields& f) {
  f("itemNameText", itemNameText);
  f("itemCostText", itemCostText);
  f("itemSprite", itemSprite);
  f("itemObject", itemObject);
  f("unlockItem", unlockItem);
  f("unlockEvent", unlockEvent);
  f("searchItemID", searchItemID);
  f("buyPanel", buyPanel);
  f("db", db);
  f("wardrobe", wardrobe);
}

namespace {

/// The id as a wardrobe piece id, or nullopt when it is not a whole number.
std::optional<std::int32_t> pieceId(const std::string& id) {
  std::int32_t v = 0;
  const char* end = id.data() + id.size();
  // The whole text must be used up: "12" gives 12, while "12a" stops at the letter and gives
  // nothing. So do an empty id and a number too large for 32 bits.
  auto [ptr, ec] = std::from_chars(id.data(), end, v);
  if (id.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// Same answer as Checkbought2, but without writing the class-wide temp2 or the log.
bool bought(std::string_view id) {
  if (Database_JSON* db = Database_JSON::live()) {
    for (const Item2& item : db->playData.newAllItems)
      if (item.itemID == id && item.isPurchased) return true;
  }
  return false;
}

}  // namespace

// An object set in the data wins over the wardrobe's piece. The search needs the piece list that
// Dummy3 builds in its Awake, so it cannot move to this class's Awake without depending on their
// order.
void Tester::Start() {
  if (itemObject.alive() || !wardrobe.alive()) return;
  if (const auto id = pieceId(searchItemID)) itemObject = refTo(wardrobe->piece(*id));
}

void Tester::Wear() {
  if (!wardrobe.alive() || !bought(searchItemID)) return;
  if (const auto id = pieceId(searchItemID)) wardrobe->wear(*id);
}

void Tester::Update() {
  if (const Item2* item = Database_JSON::NewGetItemByID(searchItemID)) NewSetUI(*item);
  unlockEvent.invoke();
}

void Tester::OnDisable() { (void)storage::prefs().flush(); }

void Tester::NewSetUI(const Item2& item) {
  if (itemCostText.alive()) itemCostText->text = std::to_string(item.itemCost);
}

// Shows the item as a preview at once. If it is not bought, the panel opens and the preview is
// hidden again after one second; a bought item stays shown.
void Tester::Buy2() {
  if (itemObject.alive()) itemObject->setActive(true);
  tempItemID = searchItemID;
  if (!Database_JSON::Checkbought(tempItemID.get())) {
    if (buyPanel.alive()) buyPanel->setActive(true);
    // The method is given by name, so the text has to match the name under which registerTypes
    // adds it.
    invoke("ItemObjectFalse", 1.0f);
  }
}

// Buys the id stored by the last Buy2, not this component's searchItemID, so one confirm button
// can serve every item.
void Tester::newBuy() {
  log::info(tempItemID.get());
  Database_JSON::NewBuy(tempItemID.get());
}

void Tester::UnlockItem(std::string id) {
  if (!Database_JSON::Checkbought2(id)) return;
  log::info("WORKing 2");
  if (unlockItem.alive()) unlockItem->setActive(false);
  if (db.alive()) db->SavePlayerData();
}

void Tester::ItemObjectFalse() {
  if (itemObject.alive()) itemObject->setActive(false);
}

// ---- BuyPrompt ----

void BuyPrompt::fields(Fields& f) {
  f("label", label);
  f("confirm", confirm);
}

// Compares with the stored balance, as the purchase itself does. With 300 coins and a price of 500
// the text gives both numbers and the button is off. While the last pressed id matches no entry,
// label and button keep their state.
void BuyPrompt::Update() {
  const Item2* item = Database_JSON::NewGetItemByID(Tester::tempItemID.get());
  if (!item) return;
  const std::int32_t balance = storage::prefs().getInt(pref::Coins.name, pref::Coins.defaultValue);
  const bool enough = balance >= item->itemCost;
  if (label.alive()) {
    label->text = enough ? "Buy " + item->itemName + " for " + std::to_string(item->itemCost) + " coins?"
                         : item->itemName + " costs " + std::to_string(item->itemCost) + " coins.\nYou have " +
                               std::to_string(balance) + ": win a few matches for more!";
  }
  if (confirm.alive()) confirm->interactable = enough;
}

}  // namespace ka::economy
