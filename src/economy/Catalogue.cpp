/*
 * Builds the default item list from a table of id ranges, and turns catalogues into JSON text and
 * back. Writing gathers the entries into one ordered document. Reading parses the text and then
 * walks down from the root to the single members, each step handing its path on so that an error
 * can say where it arose. The first error ends the whole read and is passed up, so a caller gets
 * either the full result or an error. No state is kept between calls, and no file is opened here.
 */
#include "economy/Catalogue.h"

#include <limits>

#include "platform/storage/Files.h"

namespace ka::economy {

using nlohmann::ordered_json;

namespace {

// One range of ids that share a name and a price. Both ends belong to it, so {"Hat", 50, 64, 150}
// stands for 15 items. The ranges in the table follow each other without gap or overlap, which
// keeps the ids 1 to 81 unique.
struct Category {
  const char* name;
  int first;
  int last;
  std::int32_t price;
};

// The wardrobe's id ranges. Prices are set so that a few matches' coins (half the match score)
// buy a small piece, and a whole-body outfit takes a good run.
constexpr Category kCategories[] = {
    {"Top", 1, 13, 100},   {"Bottoms", 14, 30, 100},  {"Outfit", 31, 42, 300},
    {"Pouch", 43, 46, 80}, {"Trinket", 47, 49, 60},   {"Hat", 50, 64, 150},
    {"Bag", 65, 70, 120},  {"Accessory", 71, 77, 90}, {"Eyes", 78, 81, 50},
};

// The order of these assignments is the order in the file: ordered_json keeps insertion order,
// where plain json would sort the names.
ordered_json entryJson(const Item2& item) {
  ordered_json e = ordered_json::object();
  e["itemID"] = item.itemID;
  e["itemName"] = item.itemName;
  e["itemCost"] = item.itemCost;
  e["isPurchased"] = item.isPurchased;
  return e;
}

// Joins the file name and the path inside it, giving errors such as "<origin>:
// newAllItems[2].itemCost is not a 32-bit integer".
std::string where(std::string_view origin, std::string_view path) {
  return std::string(origin) + ": " + std::string(path);
}

// Writes `out` only on success, as readInt does. A JSON null is refused like any other wrong kind;
// only a member that is absent keeps its default.
Result<void> readText(const nlohmann::json& member, std::string& out, std::string_view origin,
                      const std::string& path) {
  if (!member.is_string()) return fail(where(origin, path) + " is not a string");
  out = member.get<std::string>();
  return {};
}

Result<void> readInt(const nlohmann::json& member, std::int32_t& out, std::string_view origin,
                     const std::string& path) {
  if (member.is_number_integer()) {
    const auto v = member.get<std::int64_t>();
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
      out = static_cast<std::int32_t>(v);
      return {};
    }
  }
  // Unsigned values above int64 and floats land here too.
  return fail(where(origin, path) + " is not a 32-bit integer");
}

Result<Item2> readItem(const nlohmann::json& e, std::string_view origin, const std::string& path) {
  if (!e.is_object()) return fail(where(origin, path) + " is not an object");
  Item2 item;
  for (const auto& [key, member] : e.items()) {
    const std::string memberPath = path + "." + key;
    Result<void> r;
    if (key == "itemID") r = readText(member, item.itemID, origin, memberPath);
    else if (key == "itemName") r = readText(member, item.itemName, origin, memberPath);
    else if (key == "itemCost") r = readInt(member, item.itemCost, origin, memberPath);
    else if (key == "isPurchased") {
      if (!member.is_boolean()) r = fail(where(origin, memberPath) + " is not true or false");
      else item.isPurchased = member.get<bool>();
    }
    // An unknown key matches no branch and leaves `r` at its initial success, so the loop moves on
    // to the next member.
    if (!r) return fail(r.error());
  }
  return item;
}

// One bad entry refuses the whole list. Positions count from 0, so the third entry is reported as
// [2].
Result<std::vector<Item2>> readItems(const nlohmann::json& list, std::string_view origin, const std::string& path) {
  if (!list.is_array()) return fail(where(origin, path) + " is not a list");
  std::vector<Item2> items;
  items.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    Result<Item2> item = readItem(list[i], origin, path + "[" + std::to_string(i) + "]");
    if (!item) return fail(item.error());
    items.push_back(std::move(item).value());
  }
  return items;
}

// An empty object is still a pending purchase, with an empty id and zeros, and is not the same as
// an absent member.
Result<PendingPurchase> readPending(const nlohmann::json& p, std::string_view origin) {
  const std::string path = "pendingPurchase";
  if (!p.is_object()) return fail(where(origin, path) + " is not an object");
  PendingPurchase out;
  for (const auto& [key, member] : p.items()) {
    Result<void> r;
    if (key == "itemID") r = readText(member, out.itemID, origin, path + "." + key);
    else if (key == "itemCost") r = readInt(member, out.itemCost, origin, path + "." + key);
    else if (key == "sequence") r = readInt(member, out.sequence, origin, path + "." + key);
    if (!r) return fail(r.error());
  }
  return out;
}

}  // namespace

ItemManager builtInCatalogue() {
  ItemManager m;
  for (const Category& c : kCategories) {
    for (int id = c.first; id <= c.last; ++id) {
      // Names count from 1 within each category while ids run on through all of them: id 16 is 16
      // - 14 + 1 = 3, hence "Bottoms 3" at 100 coins.
      const int number = id - c.first + 1;
      m.newAllItems.push_back(Item2{std::to_string(id), std::string(c.name) + " " + std::to_string(number), c.price});
    }
  }
  return m;
}

Result<std::string> catalogueText(const ItemManager& items, const PendingPurchase* pending) {
  ordered_json root = ordered_json::object();
  ordered_json list = ordered_json::array();
  for (const Item2& item : items.newAllItems) list.push_back(entryJson(item));
  root["newAllItems"] = std::move(list);
  // Without a purchase the member is left out rather than written as null, which readPending would
  // refuse.
  if (pending) {
    ordered_json p = ordered_json::object();
    p["itemID"] = pending->itemID;
    p["itemCost"] = pending->itemCost;
    p["sequence"] = pending->sequence;
    root["pendingPurchase"] = std::move(p);
  }
  return storage::dumpJsonAscii(root);
}

Result<CatalogueFile> parseCatalogue(std::string_view text, std::string_view origin) {
  Result<nlohmann::json> doc = storage::parseJson(text, origin);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(std::string(origin) + ": the catalogue is not a JSON object");
  CatalogueFile file;
  for (const auto& [key, member] : doc->items()) {
    if (key == "newAllItems") {
      Result<std::vector<Item2>> items = readItems(member, origin, key);
      if (!items) return fail(items.error());
      file.items.newAllItems = std::move(items).value();
    } else if (key == "pendingPurchase") {
      Result<PendingPurchase> p = readPending(member, origin);
      if (!p) return fail(p.error());
      file.pending = std::move(p).value();
    }
  }
  return file;
}

// Here the list is the root itself, so "the list" takes the place of a member name in error paths.
Result<std::vector<Item2>> parseItemList(std::string_view text, std::string_view origin) {
  Result<nlohmann::json> doc = storage::parseJson(text, origin);
  if (!doc) return fail(doc.error());
  return readItems(doc.value(), origin, "the list");
}

}  // namespace ka::economy
