/*
 * Keeps the random layout and the removed pieces of a level the same across peers. The seed
 * arrives through CourseSeed, or is drawn locally in Awake when offline, and applySeed then runs
 * the draws that whenSeeded had queued. Touches enter through removeTile, removeStone and
 * raiseRow, go out through send, and come back as CourseRemove or CourseRow, which drop repeats
 * through m_removed and log the call in m_applied. A new master replays that log in rebuffer, and
 * m_sendingBuffered stops a master from buffering its own sends twice.
 */
#include "obstacles/Course.h"

#include <charconv>

#include "obstacles/TileManager.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "registry/Registry.h"

namespace ka::obstacles {

namespace {

constexpr std::string_view kCourseObject = "Course";
const std::string kSeedCall(registry::rpc::course::CourseSeed);
const std::string kRemoveCall(registry::rpc::course::CourseRemove);
const std::string kRowCall(registry::rpc::course::CourseRow);

/// "Name" or "Name#n" for the n-th same-named sibling among `siblings`.
std::string segment(const GameObject& obj, const std::vector<GameObject*>& siblings) {
  // Counts the same-named siblings that come before the object: the third "Tile" under a parent
  // has two ahead of it and becomes "Tile#2".
  int n = 0;
  for (GameObject* s : siblings) {
    if (s == &obj) break;
    if (s->name() == obj.name()) ++n;
  }
  return n == 0 ? obj.name() : obj.name() + "#" + std::to_string(n);
}

GameObject* pick(const std::vector<GameObject*>& siblings, std::string_view seg) {
  std::string_view name = seg;
  int n = 0;
  if (auto hash = seg.rfind('#'); hash != std::string_view::npos) {
    std::string_view digits = seg.substr(hash + 1);
    int parsed = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // Only a whole, positive number after the last '#' counts as an index. segment never writes
    // "#0", so "Tile#0" or "Tile#a" is taken as a literal name.
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && parsed > 0) {
      name = seg.substr(0, hash);
      n = parsed;
    }
  }
  for (GameObject* s : siblings) {
    if (s->name() != name) continue;
    // With n = 2 the first two matches only count n down, and the third is returned.
    if (n-- == 0) return s;
  }
  return nullptr;
}

}  // namespace

// ---- identity and streams ----

std::string Course::pieceId(const GameObject& obj) {
  std::vector<const GameObject*> chain;
  // Collected from the object up to its root, then walked backwards below, because each segment is
  // numbered within its parent's child list.
  for (const GameObject* o = &obj; o; o = o->parent()) chain.push_back(o);
  std::string id;
  const GameObject* parent = nullptr;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const GameObject* o = *it;
    std::vector<GameObject*> siblings = parent ? parent->children() : obj.engine().rootObjects();
    if (!id.empty()) id += '/';
    id += segment(*o, siblings);
    parent = o;
  }
  return id;
}

GameObject* Course::findPiece(std::string_view id) {
  GameObject* current = nullptr;
  while (!id.empty()) {
    auto slash = id.find('/');
    std::string_view seg = id.substr(0, slash);
    current = pick(current ? current->children() : ka::engine().rootObjects(), seg);
    if (!current) return nullptr;
    // After the last segment the id becomes empty, which ends the loop; an id that is empty from
    // the start gives null.
    id = slash == std::string_view::npos ? std::string_view{} : id.substr(slash + 1);
  }
  return current;
}

std::uint64_t Course::streamSeed(std::uint32_t seed, std::string_view key) {
  // FNV-1a over the key, mixed with the round seed; Random's own seeding spreads the bits.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // unsigned char matters: a signed char would sign-extend bytes from 0x80 up, and peers on
  // platforms with different char signedness would get different streams for the same key.
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h ^ (static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull);
}

// ---- the level's course ----

Course* Course::find() {
  for (Course* c : ka::engine().findObjectsOfType<Course>()) {
    // A Course already queued for destruction is passed over, so get makes a fresh one instead of
    // handing out one about to vanish.
    if (c->isAlive() && !c->gameObject().destroyPending()) return c;
  }
  return nullptr;
}

Course& Course::get() {
  if (Course* c = find()) return *c;
  Ref<GameObject> obj = ka::engine().createObject(std::string(kCourseObject));
  // The view first: Course::Awake finds it bound.
  auto view = std::make_shared<net::NetworkView>();
  view->viewId = kViewId;
  obj->addComponent(view);
  return obj->addComponent<Course>();
}

bool Course::online() const {
  auto* view = getComponent<net::NetworkView>();
  net::NetworkSystem* sys = net::networkOrNull();
  return view && !view->offline() && sys && sys->inRoom();
}

bool Course::isMaster() const { return online() && net::network().isMasterClient(); }

void Course::Awake() {
  if (!getComponent<net::NetworkView>()) {
    log::error("Course on " + gameObject().path() + " needs a NetworkView (scene view id " + std::to_string(kViewId) +
               "); the course stays local");
  }
  // Offline there is nobody to agree with: the seed is this peer's own.
  if (!online()) applySeed(static_cast<std::uint32_t>(random().nextU64()));
}

void Course::Start() {
  if (isMaster() && !m_seeded) send(kSeedCall, {static_cast<std::int32_t>(random().nextU64())});
}

void Course::send(const std::string& method, const ValueList& args) {
  auto* view = getComponent<net::NetworkView>();
  if (!online() || !view) {
    // Offline the method is called directly by name, so the same handlers do the work with or
    // without a room.
    callMethod(method, args);
    return;
  }
  if (isMaster()) {
    // Set around the call because the local copy runs inside rpc: keepBuffered sees the flag and
    // does not send the same removal again.
    m_sendingBuffered = true;
    view->rpc(method, net::RpcTarget::AllBuffered, args);
    m_sendingBuffered = false;
  } else {
    view->rpc(method, net::RpcTarget::All, args);
  }
}

void Course::whenSeeded(Component& owner, std::string key, std::function<void(Random&)> draw) {
  if (m_seeded) {
    Random r(streamSeed(m_seed, key));
    draw(r);
    return;
  }
  m_pending.push_back({refTo(&owner), std::move(key), std::move(draw)});
}

void Course::applySeed(std::uint32_t seed) {
  if (m_seeded) return;  // a new master buffers the same seed again
  // Set before the queue is run, so a draw that calls whenSeeded again is served at once rather
  // than queued after the only flush.
  m_seeded = true;
  m_seed = seed;
  std::vector<Pending> pending = std::move(m_pending);
  m_pending.clear();
  for (Pending& p : pending) {
    if (!p.owner.alive()) continue;
    Random r(streamSeed(m_seed, p.key));
    p.draw(r);
  }
}

// The seed travels as a signed number, and the cast restores the same 32 bits: -1 becomes
// 4294967295.
void Course::CourseSeed(std::int32_t seed) { applySeed(static_cast<std::uint32_t>(seed)); }

void Course::keepBuffered(const std::string& method, const ValueList& args) {
  m_applied.emplace_back(method, args);
  // The master keeps a buffered copy of what others sent, so late joiners get it even after the
  // sender left. Its own sends are buffered already.
  if (isMaster() && !m_sendingBuffered) {
    m_sendingBuffered = true;
    getComponent<net::NetworkView>()->rpc(method, net::RpcTarget::AllBuffered, args);
    m_sendingBuffered = false;
  }
}

void Course::CourseRemove(std::string id, std::int32_t kind) {
  // The id is recorded before keepBuffered, whose rpc runs this method again on the master; that
  // nested call stops here.
  if (!m_removed.insert(id).second) return;
  // Logged even if the piece is not found below, so a new master still passes the removal on.
  keepBuffered(kRemoveCall, {id, kind});
  GameObject* piece = findPiece(id);
  if (!piece) {
    log::warning("course piece " + id + " not found; nothing removed");
    return;
  }
  if (kind == static_cast<std::int32_t>(Kind::Stone)) {
    piece->setActive(false);
  } else {
    engine().destroy(*piece, 1.0f);
  }
}

void Course::CourseRow(std::int32_t row) {
  // Checked before anything is recorded, so a bad row is neither logged nor buffered.
  if (row < 1 || row > TileManager::kRows) {
    log::warning("tile row " + std::to_string(row) + " is not 1 to 7; ignored");
    return;
  }
  // The "row:" prefix lets rows share the set that holds the piece ids.
  if (!m_removed.insert("row:" + std::to_string(row)).second) return;
  keepBuffered(kRowCall, {row});
  TileManager::isTouchingRow(row) = true;
}

void Course::rebuffer() {
  auto* view = getComponent<net::NetworkView>();
  if (!view || !isMaster()) return;
  m_sendingBuffered = true;
  if (m_seeded) view->rpc(kSeedCall, net::RpcTarget::AllBuffered, {static_cast<std::int32_t>(m_seed)});
  // The local copies of these calls find their ids already in m_removed and return before
  // keepBuffered, so m_applied does not grow while it is being walked.
  for (auto& [method, args] : m_applied) view->rpc(method, net::RpcTarget::AllBuffered, args);
  m_sendingBuffered = false;
}

void Course::OnMasterClientSwitched(const net::Player&) {
  if (!isMaster()) return;
  // The old master's buffered calls left with it.
  if (!m_seeded) send(kSeedCall, {static_cast<std::int32_t>(random().nextU64())});
  rebuffer();
}

// ---- game-facing API ----

void Course::removeTile(GameObject& tile) {
  get().send(kRemoveCall, {pieceId(tile), static_cast<std::int32_t>(Kind::Tile)});
}

void Course::removeStone(GameObject& stone) {
  get().send(kRemoveCall, {pieceId(stone), static_cast<std::int32_t>(Kind::Stone)});
}

void Course::raiseRow(int row) { get().send(kRowCall, {static_cast<std::int32_t>(row)}); }

}  // namespace ka::obstacles
