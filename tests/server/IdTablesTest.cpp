// The server's id tables against a plain map, under random inserts and erases: ids that share a slot
// (as the in-memory host's do past 4,096 connections), erases that move the last element, and elements
// that must stay where they are.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "server/IdTables.h"

namespace ka::server {
namespace {

/// Applies random inserts and erases to `table` and to a map beside it, and after each one checks that
/// both hold the same ids with the same values, at the addresses they were made at.
template <class Table>
void matchesAMap(Table& table, const std::vector<std::uint32_t>& ids, bool sorted) {
  struct Expect {
    int value;
    const int* at;
  };
  std::map<std::uint32_t, Expect> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; ++step) {
    std::uint32_t id = ids[rng() % ids.size()];
    if (rng() % 3 != 0) {
      int& v = table[id];
      if (auto m = model.find(id); m != model.end()) {
        ASSERT_EQ(&v, m->second.at) << "id " << id << " moved";
      } else {
        v = step;
        model[id] = {step, &v};
      }
    } else if (auto it = table.find(id); it != table.end()) {
      table.erase(it);
      model.erase(id);
    }
    ASSERT_EQ(table.size(), model.size());
    for (const auto& [key, e] : model) {
      auto it = table.find(key);
      ASSERT_NE(it, table.end()) << "id " << key << " lost at step " << step;
      ASSERT_EQ(&it->second, e.at);
      ASSERT_EQ(it->second, e.value);
    }
    std::map<std::uint32_t, int> walked;
    for (const auto& [key, v] : table) walked[key] = v;
    ASSERT_EQ(walked.size(), model.size());
    if (sorted) {
      std::vector<std::uint32_t> order;
      for (const auto& [key, v] : table) order.push_back(key);
      ASSERT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
  }
  for (std::uint32_t id : ids) {
    if (!model.count(id)) {
      EXPECT_EQ(table.find(id), table.end()) << "id " << id << " found after its erase";
    }
  }
}

TEST(IdTablesTest, SlotTableHoldsIdsThatShareASlot) {
  // Three slots, each shared by up to four ids, and ids of slot 0.
  std::vector<std::uint32_t> ids;
  for (std::uint32_t slot : {0u, 5u, 4095u})
    for (std::uint32_t round = 0; round < 4; ++round) ids.push_back((round << 12) | slot);
  SlotIdMap<int> table;
  matchesAMap(table, ids, false);
  table.clear();
  EXPECT_EQ(table.find(5), table.end());
  table[5] = 1;
  EXPECT_EQ(table.at(5), 1);
  EXPECT_THROW(table.at(4096 + 5), std::out_of_range);
}

TEST(IdTablesTest, SortedTableKeepsOrderAndAddresses) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < 24; ++i) ids.push_back(i * 1000 + 1);
  SortedIdMap<int> table;
  matchesAMap(table, ids, true);
  // Erasing while walking, as a leave does with the views of its actor.
  for (auto it = table.begin(); it != table.end();) {
    if (it->first % 2000 == 1) it = table.erase(it);
    else ++it;
  }
  for (const auto& [id, v] : table) EXPECT_NE(id % 2000, 1u);
  EXPECT_EQ(table.ids().size(), table.size());
}

}  // namespace
}  // namespace ka::server
