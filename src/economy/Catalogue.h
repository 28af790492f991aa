// The item catalogue as data: its entries, the built-in catalogue, and the exact text of the catalogue
// file (compact ASCII JSON, members in a fixed order) with its reader. No engine state here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Result.h"

namespace ka::economy {

/// One catalogue entry.
struct Item2 {
  std::string itemID;
  std::string itemName;
  std::int32_t itemCost = 0;
  bool isPurchased = false;
  bool operator==(const Item2&) const = default;
};

/// The catalogue: entries in list order (the order of log lines and of repeated ids).
struct ItemManager {
  std::vector<Item2> newAllItems;
  bool operator==(const ItemManager&) const = default;
};

/// A purchase whose entries are already marked bought in the file but whose coins may not yet be
/// charged. It rides in the file as the extra member "pendingPurchase" until the charge is durable;
/// `sequence` is compared with the store's purchase counter to tell whether it was.
struct PendingPurchase {
  std::string itemID;
  std::int32_t itemCost = 0;  ///< total charged (two entries with one id add up)
  std::int32_t sequence = 0;
  bool operator==(const PendingPurchase&) const = default;
};

/// What a catalogue file holds.
struct CatalogueFile {
  ItemManager items;
  std::optional<PendingPurchase> pending;
};

/// One entry per wardrobe piece, ids in the wardrobe's category ranges, none bought.
ItemManager builtInCatalogue();

/// The file's exact bytes: {"newAllItems":[{"itemID":..,"itemName":..,"itemCost":..,"isPurchased":..},..]}
/// in plain ASCII (non-ASCII text as \uXXXX with upper-case hex), plus "pendingPurchase" when given.
/// Fails only for text that is not valid UTF-8.
Result<std::string> catalogueText(const ItemManager& items, const PendingPurchase* pending = nullptr);

/// Reads any UTF-8 JSON text of that shape: members by name in any order, unknown members skipped,
/// missing ones left at their defaults. A member of the wrong kind is an error naming it; `origin`
/// (the file name) starts every error.
Result<CatalogueFile> parseCatalogue(std::string_view text, std::string_view origin);

/// A JSON list of entries (the save file's reader), same member rules.
Result<std::vector<Item2>> parseItemList(std::string_view text, std::string_view origin);

}  // namespace ka::economy
