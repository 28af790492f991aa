/*
 * Drops tiles from floor rows that were touched and switches walls on by timer. Start waits for
 * the round seed, then draws two tile positions, i and j, which are class-wide and apply to each
 * row. TileBreak polls the row flags, waits, and deactivates the tiles at those positions. The
 * flags are class-wide too, while the row lists belong to each manager.
 */
#include "obstacles/TileManager.h"

#include <string>

#include "obstacles/Course.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/physics/Collider.h"
#include "registry/Registry.h"

namespace ka::obstacles {

bool& TileManager::isTouchingRow(int row) {
  static ClassWide<bool>* const flags[kRows] = {&isTouchingRow_1, &isTouchingRow_2, &isTouchingRow_3, &isTouchingRow_4,
                                                &isTouchingRow_5, &isTouchingRow_6, &isTouchingRow_7};
  // Rows count from 1, so row must be 1 to 7; nothing here checks it.
  return flags[row - 1]->get();
}

std::vector<Ref<GameObject>>& TileManager::row(int k) {
  // Built on each call because it points at this object's own lists, unlike the static flag table.
  std::vector<Ref<GameObject>>* rows[kRows] = {&row1, &row2, &row3, &row4, &row5, &row6, &row7};
  return *rows[k - 1];
}

void TileManager::fields(Fields& f) {
  f("ob1", ob1);
  f("row1", row1);
  f("row2", row2);
  f("row3", row3);
  f("row4", row4);
  f("row5", row5);
  f("row6", row6);
  f("row7", row7);
  f("Walls", Walls);
  f("enableTime", enableTime);
}

void TileManager::Start() {
  // Every peer picks the same two positions: the draws come from the round seed.
  Course::get().whenSeeded(*this, Course::pieceId(gameObject()) + "|TileManager", [this](Random& r) {
    // Keeping the stream in a member lets later generateFunc calls draw on from it.
    m_random = r;
    m_drawn = true;
    generateRandomNumber1();
    generateRandomNumber2();
  });
}

std::int32_t TileManager::generateRandomNumber1() {
  i = m_random.range(0, 4);
  log::error(std::to_string(i.get()));
  return i;
}

std::int32_t TileManager::generateRandomNumber2() {
  j = m_random.range(0, 4);
  // A tie costs one extra draw. Peers stay in step because the same stream gives each of them the
  // same tie.
  if (j == i) j = m_random.range(0, 4);
  log::error(std::to_string(j.get()));
  return j;
}

void TileManager::generateFunc() {
  generateRandomNumber1();
  generateRandomNumber2();
}

void TileManager::Update() {
  startRoutine(TileBreak());
  for (std::size_t k = 0; k < Walls.size(); ++k) {
    enableTime -= time().deltaTime;
    if (enableTime <= 0) {
      if (Walls[k].alive()) Walls[k]->setActive(true);
      enableTime = kEnableTime;
    }
  }
}

Routine TileManager::TileBreak() {
  co_await wait(0.5f);
  for (int k = 1; k <= kRows; ++k) {
    if (!isTouchingRow(k)) continue;
    co_await wait(2.0f);
    auto& tiles = row(k);
    // Positions are read after the wait. A row of 3 tiles has no position 3, so that one is
    // skipped.
    for (std::int32_t pos : {i.get(), j.get()}) {
      if (pos >= 0 && static_cast<std::size_t>(pos) < tiles.size() && tiles[pos].alive()) tiles[pos]->setActive(false);
    }
    isTouchingRow(k) = false;
  }
}

void TileManager::DumpTiles() {
  for (int k = 1; k <= 5; ++k) {
    for (auto& t : row(k)) log::info(t.alive() ? t->path() : std::string("(none)"));
  }
}

void FallingTileRpc::fields(Fields& f) { f("isTouchingTile", isTouchingTile); }

void FallingTileRpc::Awake() { Course::get(); }

void FallingTileRpc::OnCollisionEnter(const Collision& c) {
  if (c.gameObject && c.gameObject->compareTag(registry::tag::Player)) {
    // Nothing more: the avatar's contact handler does the work.
  }
}

}  // namespace ka::obstacles
