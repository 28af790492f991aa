// Falling-tile floors: the row manager TileManager (two falling positions per row, picked from the
// course's round seed, and a wall re-enabler) and the marker component FallingTileRpc.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/core/Random.h"
#include "platform/core/Ref.h"

namespace ka {
class GameObject;
}

namespace ka::obstacles {

class TileManager : public Component {
public:
  static constexpr int kRows = 7;
  static constexpr float kEnableTime = 10;

  TileManager() { setHooks(kHookUpdate); }

  std::vector<Ref<GameObject>> ob1;  ///< not read
  std::vector<Ref<GameObject>> row1, row2, row3, row4, row5, row6, row7;
  std::vector<Ref<GameObject>> Walls;
  float enableTime = kEnableTime;

  static inline ClassWide<std::int32_t> i{0};
  static inline ClassWide<std::int32_t> j{0};
  /// Row touch flags, raised on every peer through Course::raiseRow.
  static inline ClassWide<bool> isTouchingRow_1{false};
  static inline ClassWide<bool> isTouchingRow_2{false};
  static inline ClassWide<bool> isTouchingRow_3{false};
  static inline ClassWide<bool> isTouchingRow_4{false};
  static inline ClassWide<bool> isTouchingRow_5{false};
  static inline ClassWide<bool> isTouchingRow_6{false};
  static inline ClassWide<bool> isTouchingRow_7{false};
  /// Flag of row 1..7.
  static bool& isTouchingRow(int row);

  void fields(Fields& f) override;
  void Start() override;
  void Update() override;

  std::int32_t generateRandomNumber1();
  std::int32_t generateRandomNumber2();
  void generateFunc();
  Routine TileBreak();
  void TileArrange() {}
  /// Diagnostic handler: every tile of rows 1 to 5 to the log.
  void DumpTiles();

  std::vector<Ref<GameObject>>& row(int k);
  /// Whether the course's stream has been drawn from yet (i and j picked).
  bool drawn() const { return m_drawn; }

private:
  Random m_random;  ///< this manager's stream of the round seed
  bool m_drawn = false;
};

/// Placed on tiles; compares the toucher's tag and does nothing more.
class FallingTileRpc : public Component {
public:
  FallingTileRpc() { setHooks(0); }
  bool isTouchingTile = false;  ///< never used
  void fields(Fields& f) override;
  /// Makes sure the level's course exists before removals from other peers arrive.
  void Awake() override;
  void OnCollisionEnter(const Collision& c) override;
};

}  // namespace ka::obstacles
