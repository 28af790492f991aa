// One course for everyone in a room: the round seed the master shares when a level starts, the
// random streams drawn from it, and removals of course pieces (tiles, stones, tile rows) that reach
// every peer, late joiners included.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/core/Random.h"
#include "platform/core/Ref.h"
#include "platform/net/game/NetworkCallbacks.h"

namespace ka {
class GameObject;
}

namespace ka::obstacles {

/// The level's course state. One per level, on an object named "Course" with a scene network
/// identity (view id kViewId); made on first use when the level does not place one itself.
///
/// Round seed: the master draws it when the Course starts and sends it with the buffered call
/// "CourseSeed" on the Course's view, so every peer in the scene, and every later joiner, gets it
/// after the new scene exists. Offline the seed is drawn locally at once.
///
/// Removals: "CourseRemove"(piece id, kind) and "CourseRow"(row) run on every peer, once per piece
/// or row. A non-master toucher sends them to all; the master keeps a buffered copy of every
/// removal it applied, and a new master buffers them again (a leaving player's buffered calls
/// leave with it).
class Course : public net::NetworkCallbacks {
public:
  static constexpr std::int32_t kViewId = 990;

  enum class Kind : std::int32_t {
    Tile = 0,   ///< destroyed 1 s after the call reaches the peer
    Stone = 1,  ///< deactivated at once
  };

  Course() { setHooks(0); }

  // ---- game-facing API (the contact handlers call these) ----
  /// A falling tile touched by a contestant: it vanishes 1 s later on every peer.
  static void removeTile(GameObject& tile);
  /// A stepping stone stepped on: it is hidden at once on every peer.
  static void removeStone(GameObject& stone);
  /// Raises the touch flag of TileManager row `row` (1..7) on every peer.
  static void raiseRow(int row);

  /// The level's Course, made (object "Course" with its network view) when there is none.
  static Course& get();
  /// The level's Course if one exists, or null.
  static Course* find();

  /// Runs `draw` with a generator for `key` as soon as the round seed is known (at once when it
  /// is). Each key gets its own stream, so the order in which components draw does not matter.
  /// The callback is dropped when `owner` is destroyed first.
  void whenSeeded(Component& owner, std::string key, std::function<void(Random&)> draw);
  bool seeded() const { return m_seeded; }
  std::uint32_t seed() const { return m_seed; }

  /// Stable identity of a scene object on every peer: names from the root, each followed by
  /// "#n" when it is the n-th (n > 0) of its siblings with that name.
  static std::string pieceId(const GameObject& obj);
  /// The object with that identity, inactive ones included, or null.
  static GameObject* findPiece(std::string_view id);
  /// Seed of the stream for `key` under round seed `seed`.
  static std::uint64_t streamSeed(std::uint32_t seed, std::string_view key);

  // ---- remote calls (registered under these names) ----
  void CourseSeed(std::int32_t seed);
  void CourseRemove(std::string id, std::int32_t kind);
  void CourseRow(std::int32_t row);

  void Awake() override;
  void Start() override;
  void OnMasterClientSwitched(const net::Player&) override;

private:
  struct Pending {
    Ref<Component> owner;
    std::string key;
    std::function<void(Random&)> draw;
  };
  void send(const std::string& method, const ValueList& args);
  void applySeed(std::uint32_t seed);
  /// Records an applied removal; the master buffers a copy of those others sent.
  void keepBuffered(const std::string& method, const ValueList& args);
  /// Master only: buffers again every call this peer applied (seed, removals, rows).
  void rebuffer();
  bool isMaster() const;
  bool online() const;

  bool m_seeded = false;
  std::uint32_t m_seed = 0;
  bool m_sendingBuffered = false;  ///< a buffered send of ours is running its local copy
  std::vector<Pending> m_pending;
  /// Removals and rows applied here, in order: what a new master buffers again.
  std::vector<std::pair<std::string, ValueList>> m_applied;
  std::set<std::string> m_removed;  ///< piece ids already removed here
};

}  // namespace ka::obstacles
