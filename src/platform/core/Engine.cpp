/*
 * Runs the game world: owns objects, components, systems and coroutines, and steps them in a fixed
 * order once per frame. New trees are registered in flat lists first and woken afterwards, so
 * hooks meet a complete world. Destruction and scene changes requested during a frame are queued
 * and carried out near its end. Changes to the object tree bump m_structureVersion, which tells
 * the cached hook, active-object and tag lists to rebuild on their next use. Several engines can
 * exist, but one is current at a time, and switching swaps the class-wide values with it.
 */
#include "platform/core/Engine.h"

#include <algorithm>
#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/core/Log.h"
#include "platform/core/SceneLoader.h"
#include "platform/core/TypeRegistry.h"

namespace ka {

// Hands out 0, 1, 2 and so on, with no number given twice in a process; the atomic keeps that true
// across threads.
std::size_t detail::nextTypeSlot() {
  static std::atomic<std::size_t> next{0};
  return next++;
}

namespace {
Engine* g_current = nullptr;
// Float frame times add up to a hair under the wait; this keeps a 1 s wait at 60 fps to 60 frames.
constexpr double kWaitEpsilon = 1e-6;
}  // namespace

// One running coroutine, owning its frame through handle. Stopping merely sets dead; the frame is
// destroyed later, in runRoutines or in the engine's destructor, because the routine may be the
// code that is executing when it is stopped.
struct Engine::RoutineEntry {
  std::uint64_t id = 0;
  Routine::Handle handle;
  Component* owner = nullptr;
  GameObject* object = nullptr;
  bool dead = false;
};

// ---- project settings ----

const SceneEntry* ProjectSettings::scene(int index) const {
  for (auto& s : scenes) {
    if (s.index == index) return &s;
  }
  return nullptr;
}

const SceneEntry* ProjectSettings::scene(std::string_view name) const {
  for (auto& s : scenes) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The position in the list is the layer number; an unknown name gives -1, which callers must check
// before using it as a number.
int ProjectSettings::layer(std::string_view name) const {
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (layers[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// "Untagged" is accepted even when the project's tag list lacks it.
bool ProjectSettings::hasTag(std::string_view tag) const {
  return tag == "Untagged" || std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// ---- engine ----

Engine::Engine(EngineConfig config) : m_config(std::move(config)), m_random(m_config.seed) {
  m_loader = std::make_unique<SceneLoader>(*this);
  Engine* previous = g_current;
  // The outgoing engine's values are banked before they are overwritten, so its next makeCurrent
  // brings them back.
  if (previous) previous->m_statics.saveLive();
  // A new peer starts with every class-wide value at its initial value.
  m_statics.restoreLive();
  g_current = this;
}

Engine::~Engine() {
  // Teardown runs OnDisable and OnDestroy hooks, which may call engine() or read class-wide
  // values; both must refer to this engine.
  makeCurrent();
  // Objects first: their components leave the systems (physics, network) while those still exist.
  for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
    // Roots are enough, since destroyNow takes the whole subtree with it.
    if ((*it)->isAlive() && !(*it)->parent()) destroyNow(**it);
  }
  for (auto& e : m_routines) {
    if (e->handle) e->handle.destroy();
  }
  m_routines.clear();
  m_objects.clear();
  m_components.clear();
  m_systems.clear();
  // The live values belonged to this engine. With g_current null afterwards, the next engine to
  // become current saves nothing here and restores its own bank.
  for (ClassWideBase* v : ClassWideBase::all()) v->reset();
  g_current = nullptr;
}

Engine* Engine::current() { return g_current; }

void Engine::makeCurrent() {
  if (g_current == this) return;
  // Save must come before restore: both work on the same live values, so the other order would
  // lose the outgoing engine's state.
  if (g_current) g_current->m_statics.saveLive();
  m_statics.restoreLive();
  g_current = this;
}

Engine& engine() {
  assert(g_current && "no current engine");
  return *g_current;
}
const Time& time() { return engine().time(); }
Random& random() { return engine().random(); }

namespace {

// The "scenes" list and the three fields of each entry are required: a missing or mistyped one
// throws and turns into a failed Result. "tags" and "layers" may be absent and then keep their
// defaults.
Result<ProjectSettings> readProjectSettings(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return fail("cannot read the build list " + path.string());
  try {
    nlohmann::json j = nlohmann::json::parse(in);
    ProjectSettings s;
    for (auto& e : j.at("scenes")) {
      SceneEntry entry;
      entry.index = e.at("index").get<int>();
      entry.name = e.at("name").get<std::string>();
      entry.file = e.at("file").get<std::string>();
      s.scenes.push_back(entry);
    }
    if (j.contains("tags")) s.tags = j["tags"].get<std::vector<std::string>>();
    if (j.contains("layers")) s.layers = j["layers"].get<std::vector<std::string>>();
    return s;
  } catch (const std::exception& e) {
    return fail(path.string() + ": " + e.what());
  }
}

}  // namespace

Result<void> Engine::loadProjectSettings() {
  Result<ProjectSettings> read = readProjectSettings(m_config.assetsDir / "build.json");
  if (!read) {
    log::error(read.error());
    return fail(read.error());
  }
  // Reached after a full parse, so a bad file leaves the previous settings untouched.
  m_settings = std::move(read).value();
  return {};
}

// ---- frame loop ----

void Engine::frame(float deltaTime) {
  makeCurrent();
  // Counted up before anything runs: a routine that began waiting in frame 10 carries waitFrame 10
  // and passes the test in runRoutines from frame 11 on.
  m_time.frameCount += 1;
  m_time.unscaledDeltaTime = deltaTime;
  m_time.deltaTime = deltaTime;
  m_time.time += deltaTime;

  for (auto& [type, sys] : m_systems) sys->beginFrame(*this);  // (1)
  runFixedSteps(deltaTime);                                    // (2)
  runStartAndUpdate();                                         // (3)
  runRoutines();                                               // (4)
  runLateUpdate();                                             // (5)
  // The fraction of a fixed step left over, for drawing between two steps: 0.005 s left with a
  // 0.02 s step gives 0.25.
  float alpha = static_cast<float>(m_accumulator / m_time.fixedDeltaTime);
  for (auto& [type, sys] : m_systems) sys->render(*this, alpha);  // (6)
  flushDestroyed();                                               // (7)
  if (m_pendingScene >= 0) {                                      // (8)
    // Cleared before the load, so a loadScene call made by an Awake or OnEnable of the new scene
    // is kept for the end of the next frame instead of being wiped.
    int index = m_pendingScene;
    m_pendingScene = -1;
    // A refused scene is logged there, and the current one keeps running; the systems are told, so
    // one that waited for the load (a room's synchronised level) can give up on it.
    if (auto loaded = performSceneLoad(index); !loaded)
      for (auto& [type, sys] : m_systems) sys->sceneLoadFailed(*this, index, loaded.error());
  }
  for (auto& [type, sys] : m_systems) sys->endFrame(*this);
  log::flush();  // repeat counts of lines whose second is over
}

// Turns variable frame time into whole fixed steps and carries the rest over. With a 0.02 s step,
// a 0.05 s frame runs two steps and leaves 0.01 s, so a following 0.01 s frame runs one more.
// Systems step after the FixedUpdate calls of the same step.
void Engine::runFixedSteps(float dt) {
  m_accumulator += dt;
  const float fixed = m_time.fixedDeltaTime;
  int steps = 0;
  // The small tolerance lets a sum that rounding left just under a full step still count as one.
  // The subtraction may then go slightly below zero, which the clamp after the loop removes.
  while (m_accumulator + 1e-7 >= fixed) {
    if (steps == m_config.maxFixedStepsPerFrame) {
      // Too far behind (a long stall): drop the backlog rather than spiral.
      m_accumulator = 0;
      break;
    }
    m_accumulator -= fixed;
    ++steps;
    m_time.inFixedStep = true;
    // Code that reads deltaTime inside a step sees the step length; the frame's own value is put
    // back after each step.
    m_time.deltaTime = fixed;
    m_time.fixedTime += fixed;
    const std::vector<Component*>& list = hookList(m_fixedList);
    // The count is taken up front and entries are read by index. A component destroyed by a hook
    // becomes a null entry in place, so positions do not shift under the loop.
    std::size_t n = list.size();
    for (std::size_t i = 0; i < n; ++i) {
      Component* c = list[i];
      // Start runs later in the frame than this, so a new component gets its first FixedUpdate in
      // a later frame than its Start.
      if (c && c->m_started && c->isActiveAndEnabled()) c->FixedUpdate();
    }
    for (auto& [type, sys] : m_systems) sys->fixedStep(*this, fixed);
    m_time.inFixedStep = false;
    m_time.deltaTime = dt;
  }
  if (m_accumulator < 0) m_accumulator = 0;
}

// Returns the components that have the list's hook bit, in m_components order. Inactive and
// disabled ones are included, so callers must test each entry for null, started and active; in
// return, toggling a component's enabled flag needs no rebuild.
const std::vector<Component*>& Engine::hookList(HookList& list) {
  if (list.version != m_structureVersion) {
    // Every stale list in the one walk over all components (a level has thousands, most of them
    // hidden): until the structure changes again, a later rebuild would list the same.
    HookList* stale[3];
    std::size_t n = 0;
    for (HookList* l : {&m_fixedList, &m_updateList, &m_lateList}) {
      if (l->version == m_structureVersion) continue;
      l->items.clear();
      l->version = m_structureVersion;
      stale[n++] = l;
    }
    for (Component* c : m_components) {
      if (!c || !c->m_hooks) continue;
      for (std::size_t i = 0; i < n; ++i)
        if (c->m_hooks & stale[i]->bit) stale[i]->items.push_back(c);
    }
  }
  return list.items;
}

void Engine::runStartAndUpdate() {
  // Only components whose OnEnable ran and that have not started yet are queued here.
  if (!m_unstarted.empty()) {
    // Lower m_order starts first and null entries of destroyed components go last. The stable sort
    // keeps queueing order between equals.
    auto byOrder = [](const Component* a, const Component* b) {
      if (!a || !b) return a != nullptr && b == nullptr;
      return a->m_order < b->m_order;
    };
    if (!std::is_sorted(m_unstarted.begin(), m_unstarted.end(), byOrder))
      std::stable_sort(m_unstarted.begin(), m_unstarted.end(), byOrder);
    // Components enabled by a Start are started in the same pass, as they come.
    for (std::size_t i = 0; i < m_unstarted.size(); ++i) {
      // Read by index against the current size because a Start may push more components and
      // reallocate the vector.
      Component* c = m_unstarted[i];
      if (c && !c->m_started && c->m_awoken && c->isActiveAndEnabled()) {
        // Set before the call, so a Start that disables and re-enables its own component does not
        // earn a second one.
        c->m_started = true;
        c->Start();
      }
    }
    // Those disabled again before their Start are queued again by their next OnEnable.
    for (Component* c : m_unstarted)
      if (c) c->m_startQueued = false;
    m_unstarted.clear();
  }

  // Fetched after the starts, so a component started in this pass also gets its first Update in
  // this frame.
  const std::vector<Component*>& list = hookList(m_updateList);
  std::size_t n = list.size();
  for (std::size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    if (c && c->m_started && c->isActiveAndEnabled()) c->Update();
  }
}

// Runs after Update and the routines, so it sees what both changed in this frame.
void Engine::runLateUpdate() {
  const std::vector<Component*>& list = hookList(m_lateList);
  std::size_t n = list.size();
  for (std::size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    if (c && c->m_started && c->isActiveAndEnabled()) c->LateUpdate();
  }
}

// Swaps dead pointers for null instead of erasing them, because a hook loop may be part way
// through these lists. It reads each component's alive flag, so it must run before the memory is
// released. The flag at the end asks flushDestroyed to compact.
void Engine::forgetDestroyedComponents() {
  auto dead = [](const Component* c) { return c && !c->isAlive(); };
  std::replace_if(m_components.begin(), m_components.end(), dead, nullptr);
  for (HookList* l : {&m_fixedList, &m_updateList, &m_lateList})
    std::replace_if(l->items.begin(), l->items.end(), dead, nullptr);
  std::replace_if(m_unstarted.begin(), m_unstarted.end(), dead, nullptr);
  m_componentsDestroyed = true;
}

void Engine::quit() { m_quit = true; }

void Engine::setApplicationPaused(bool paused) {
  if (paused == m_applicationPaused) return;
  m_applicationPaused = paused;
  makeCurrent();
  for (auto& [type, sys] : m_systems) sys->applicationPaused(*this, paused);
  // Components added by a pause hook lie past this count and are not called in this round.
  std::size_t n = m_components.size();
  for (std::size_t i = 0; i < n; ++i) {
    Component* c = m_components[i];
    if (c && c->m_awoken && c->isActiveAndEnabled()) c->OnApplicationPause(paused);
  }
}

// ---- routines ----

RoutineId Engine::startRoutine(Component& owner, Routine routine) {
  // An empty routine or an inactive or dead owner gives a default id and runs nothing.
  if (!routine.valid()) return {};
  if (!owner.gameObject().activeInHierarchy() || !owner.isAlive()) {
    log::warning("routine not started: object " + owner.gameObject().path() + " is inactive");
    return {};
  }
  auto entry = std::make_unique<RoutineEntry>();
  entry->id = ++m_nextRoutineId;
  // From here the entry owns the coroutine frame and is responsible for destroying it.
  entry->handle = routine.release();
  entry->owner = &owner;
  entry->object = &owner.gameObject();
  RoutineEntry* e = entry.get();
  m_routines.push_back(std::move(entry));
  RoutineId id{e->id};
  // Runs at once up to its first wait.
  Routine::Handle h = e->handle;
  h.promise().started = true;
  h.resume();
  if (h.done()) {
    // Look the entry up again: the body may have started more routines (vector grew).
    for (auto& r : m_routines) {
      if (r->id == id.value) r->dead = true;
    }
  }
  // The routine may already have finished by now; its id is returned all the same, and stopping it
  // then changes nothing.
  return id;
}

// Marks the entry without touching the coroutine, which lets a routine stop itself; an unknown id
// matches nothing.
void Engine::stopRoutine(RoutineId id) {
  for (auto& r : m_routines) {
    if (r->id == id.value) r->dead = true;
  }
}

void Engine::stopRoutines(const Component& owner) {
  for (auto& r : m_routines) {
    if (r->owner == &owner) r->dead = true;
  }
}

std::size_t Engine::routineCount() const {
  return static_cast<std::size_t>(
      std::count_if(m_routines.begin(), m_routines.end(), [](auto& r) { return !r->dead; }));
}

void Engine::killRoutinesOf(const GameObject& obj) {
  for (auto& r : m_routines) {
    if (r->object == &obj) r->dead = true;
  }
}

// Resumes the routines that are due, then frees the dead ones. Indexing with a fresh size each
// round matters because a resumed routine may start others, which append to the vector.
void Engine::runRoutines() {
  const double now = m_time.time;
  const std::uint64_t frame = m_time.frameCount;
  for (std::size_t i = 0; i < m_routines.size(); ++i) {
    RoutineEntry* e = m_routines[i].get();
    if (e->dead) continue;
    auto& p = e->handle.promise();
    // A wait begun in this frame is held until a later one. For the time test, a routine due at
    // 3.0 resumes at 2.9999995, since adding the epsilon gives 3.0000005.
    if (p.waitFrame >= frame || now + kWaitEpsilon < p.resumeAt) continue;
    Routine::Handle h = e->handle;
    std::uint64_t id = e->id;
    h.resume();
    if (h.done()) {
      // The vector may have grown during the resume; find the entry by id.
      for (auto& r : m_routines) {
        if (r->id == id) r->dead = true;
      }
    }
  }
  // Frames are destroyed only here, never while one of them runs.
  std::erase_if(m_routines, [](const std::unique_ptr<RoutineEntry>& r) {
    if (!r->dead) return false;
    r->handle.destroy();
    return true;
  });
}

// ---- objects ----

Ref<GameObject> Engine::createObject(std::string name, GameObject* parent) {
  auto obj = std::make_shared<GameObject>(*this, std::move(name));
  // The parent is set before registration because registerTree copies the parent's survives-loads
  // mark.
  if (parent) obj->setParent(parent, false);
  registerTree(obj);
  return Ref<GameObject>(obj);
}

// Builds the tree without registering or waking it, so the caller can still place it before any
// hook runs. A failed build is logged and gives null, which instantiate turns into an empty Ref.
std::shared_ptr<GameObject> Engine::stageTemplate(std::string_view templateName, GameObject* parent) {
  Result<std::shared_ptr<GameObject>> built = m_loader->buildTemplate(templateName);
  if (!built) {
    log::error(built.error());
    return nullptr;
  }
  if (parent) built.value()->setParent(parent, false);
  return std::move(built).value();
}

Ref<GameObject> Engine::instantiate(std::string_view templateName, GameObject* parent) {
  auto root = stageTemplate(templateName, parent);
  if (!root) return {};
  adopt(root);
  return Ref<GameObject>(root);
}

Ref<GameObject> Engine::instantiate(std::string_view templateName, const Vec3& position, const Quat& rotation,
                                    GameObject* parent) {
  auto root = stageTemplate(templateName, parent);
  if (!root) return {};
  // The pose is set before adopt, so Awake and OnEnable already see the final position and
  // rotation.
  root->setPosition(position);
  root->setRotation(rotation);
  adopt(root);
  return Ref<GameObject>(root);
}

void Engine::adopt(const std::shared_ptr<GameObject>& root) {
  registerTree(root);
  wakeTree(*root);
}

std::shared_ptr<GameObject> Engine::sharedOf(GameObject& obj) const {
  return std::static_pointer_cast<GameObject>(obj.shared_from_this());
}

SceneLoader& Engine::loader() { return *m_loader; }

// Puts a tree into the engine's lists without calling any hook; wakeTree does that afterwards.
// Objects already registered are skipped, so none is listed twice.
void Engine::registerTree(const std::shared_ptr<GameObject>& obj) {
  if (obj->m_registered) return;
  obj->m_registered = true;
  ++m_structureVersion;
  m_objects.push_back(obj);
  bool sorted = true;
  for (auto& c : obj->m_components) {
    // Sorting is needed just when a new component belongs before the last one: after orders 0 and
    // 5, adding 0 triggers it, adding 5 does not.
    if (!m_components.empty() && m_components.back() && m_components.back()->m_order > c->m_order) sorted = false;
    m_components.push_back(c.get());
  }
  if (!sorted) {
    std::stable_sort(m_components.begin(), m_components.end(), [](Component* a, Component* b) {
      if (!a || !b) return a != nullptr && b == nullptr;
      return a->m_order < b->m_order;
    });
    while (!m_components.empty() && !m_components.back()) m_components.pop_back();
  }
  // Inherited before the recursion below, so the mark reaches grandchildren as well.
  if (obj->m_parent && obj->m_parent->m_survivesLoads) obj->m_survivesLoads = true;
  // Must come before the staged list is cleared: each child needs its place in m_objects before
  // its other owner lets go.
  for (GameObject* child : obj->m_children) registerTree(sharedOf(*child));
  obj->m_stagedChildren.clear();  // the engine's list owns them now
  ++m_structureVersion;
}

// Gathers the active part of the tree first, parents before children and siblings in order, then
// wakes by m_order. A child component of order -10 therefore wakes before its parent's of order 0,
// while equal orders keep tree order.
void Engine::wakeTree(GameObject& root) {
  if (!root.activeInHierarchy()) return;
  std::vector<Component*> list;
  std::vector<GameObject*> stack{&root};
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    if (!o->activeInHierarchy()) continue;
    for (auto& c : o->m_components) list.push_back(c.get());
    for (auto it = o->m_children.rbegin(); it != o->m_children.rend(); ++it) stack.push_back(*it);
  }
  std::stable_sort(list.begin(), list.end(), [](Component* a, Component* b) { return a->m_order < b->m_order; });
  for (Component* c : list) wakeComponent(*c);
}

// Brings a component as far as its state allows: Awake once, even when it is disabled, then
// OnEnable if it is enabled. Flags are set before the hooks they stand for, so a hook that leads
// back here does not run twice.
void Engine::wakeComponent(Component& c) {
  if (!c.isAlive() || !c.m_object->activeInHierarchy()) return;
  if (!c.m_awoken) {
    c.m_awoken = true;
    c.Awake();
  }
  // Checked again because Awake may have disabled the component, deactivated its object or
  // destroyed it.
  if (c.m_enabled && !c.m_enabledCalled && c.m_object->activeInHierarchy() && c.isAlive()) {
    c.m_enabledCalled = true;
    if (!c.m_started && !c.m_startQueued) {
      c.m_startQueued = true;
      m_unstarted.push_back(&c);
    }
    c.OnEnable();
  }
}

void Engine::componentAdded(GameObject& obj, Component& c) {
  ++m_structureVersion;
  m_components.push_back(&c);
  // On an inactive object the component stays asleep until objectActivationChanged wakes the tree.
  if (obj.activeInHierarchy()) wakeComponent(c);
}

// Expects m_enabled to hold the new value already. OnDisable runs only to match an earlier
// OnEnable, which m_enabledCalled records.
void Engine::componentEnabledChanged(Component& c) {
  if (c.m_enabled) {
    if (c.m_object->activeInHierarchy()) wakeComponent(c);
  } else if (c.m_enabledCalled) {
    c.m_enabledCalled = false;
    c.OnDisable();
  }
}

void Engine::objectActivationChanged(GameObject& obj, bool nowActive) {
  ++m_structureVersion;
  if (nowActive) {
    wakeTree(obj);
    return;
  }
  // Deactivated: this object and every descendant that was active with it.
  std::vector<GameObject*> stack{&obj};
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    for (auto& c : o->m_components) {
      if (c->m_enabledCalled) {
        c->m_enabledCalled = false;
        c->OnDisable();
      }
    }
    // Deactivating an object ends its routines, whereas disabling a single component leaves them
    // running.
    killRoutinesOf(*o);
    for (GameObject* ch : o->m_children) {
      // A child switched off by itself was already inactive, so its subtree has had its OnDisable
      // calls and is skipped.
      if (ch->m_activeSelf) stack.push_back(ch);
    }
  }
}

// Queues the object; its hooks run later, in flushDestroyed. A delay of 2 asked for at time 10
// falls due at 12, and zero or less joins the queue at once. Until then the object is alive but
// marked pending, which hides it from name and tag searches.
void Engine::destroy(GameObject& obj, float delay) {
  if (!obj.isAlive()) return;
  if (delay > 0) {
    m_delayedDestroys.push_back({m_time.time + delay, refTo(&obj)});
    return;
  }
  if (obj.m_destroyPending) return;
  obj.m_destroyPending = true;
  ++m_structureVersion;
  m_destroyQueue.push_back(&obj);
}

void Engine::destroy(Component& c) {
  if (!c.isAlive()) return;
  m_componentDestroyQueue.push_back(&c);
}

void Engine::dontDestroyOnLoad(GameObject& obj) {
  // Detached first, since a scene load destroys whole trees from their roots and would take a
  // marked child along with an unmarked parent.
  if (obj.parent()) obj.setParent(nullptr, true);
  std::vector<GameObject*> stack{&obj};
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    o->m_survivesLoads = true;
    for (GameObject* ch : o->m_children) stack.push_back(ch);
  }
}

void Engine::flushDestroyed() {
  for (auto it = m_delayedDestroys.begin(); it != m_delayedDestroys.end();) {
    if (m_time.time + kWaitEpsilon >= it->at) {
      // The entry holds a Ref, so an object that died earlier by another route is noticed and its
      // entry just dropped.
      if (it->obj.alive()) destroy(*it->obj);
      it = m_delayedDestroys.erase(it);
    } else {
      ++it;
    }
  }
  // OnDestroy may destroy more; keep going until the queues are empty.
  while (!m_destroyQueue.empty() || !m_componentDestroyQueue.empty()) {
    // The queue is moved out before the loop because OnDisable and OnDestroy may add to it; the
    // additions are handled in the next round.
    auto comps = std::move(m_componentDestroyQueue);
    m_componentDestroyQueue.clear();
    for (Component* c : comps) {
      if (!c->isAlive()) continue;
      if (c->m_enabledCalled) {
        c->m_enabledCalled = false;
        c->OnDisable();
      }
      if (c->m_awoken) c->OnDestroy();
      c->m_alive = false;
      ++m_structureVersion;
      stopRoutines(*c);
      // Null out the engine's pointers before the erase below, which may free the component.
      forgetDestroyedComponents();
      auto& list = c->m_object->m_components;
      std::erase_if(list, [c](auto& p) { return p.get() == c; });
      ++m_structureVersion;
    }
    auto objs = std::move(m_destroyQueue);
    m_destroyQueue.clear();
    for (GameObject* o : objs) {
      // An object may have died in this round already as part of an ancestor's tree.
      if (o->isAlive()) destroyNow(*o);
    }
  }
  if (!m_componentsDestroyed) return;
  m_componentsDestroyed = false;
  // Compacting waits until the hooks of this flush are done, so no null is removed while the
  // queues are being worked through.
  std::erase(m_components, nullptr);
  std::erase_if(m_objects, [](const std::shared_ptr<GameObject>& o) { return !o->isAlive(); });
}

// Destroys a whole tree at once, in phases: collect, disable all, call OnDestroy on all, mark
// dead, release. During the hooks the tree is still linked and its objects still count as alive,
// so a component can reach its parent and siblings.
void Engine::destroyNow(GameObject& root) {
  ++m_structureVersion;
  std::vector<GameObject*> order;
  std::vector<GameObject*> stack{&root};
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    if (!o->isAlive()) continue;
    order.push_back(o);
    for (auto it = o->m_children.rbegin(); it != o->m_children.rend(); ++it) stack.push_back(*it);
  }
  for (GameObject* o : order) {
    for (auto& c : o->m_components) {
      if (c->m_enabledCalled) {
        c->m_enabledCalled = false;
        c->OnDisable();
      }
    }
  }
  for (GameObject* o : order) {
    for (auto& c : o->m_components) {
      // A component that did not reach Awake gets no OnDestroy.
      if (c->m_awoken && c->isAlive()) c->OnDestroy();
    }
  }
  if (root.m_parent) {
    auto& sib = root.m_parent->m_children;
    // The parent outlives this call, so it must not keep a pointer to the dead child.
    sib.erase(std::remove(sib.begin(), sib.end(), &root), sib.end());
    root.m_parent = nullptr;
  }
  for (GameObject* o : order) {
    killRoutinesOf(*o);
    o->m_alive = false;
    o->m_destroyPending = true;
    for (auto& c : o->m_components) c->m_alive = false;
  }
  // Has to run while the components still exist, before the loop below clears their owners.
  forgetDestroyedComponents();
  // Break ownership cycles: destroyed objects let go of their components and children; a Ref to a
  // destroyed component keeps its fields (and its object's memory) readable.
  for (GameObject* o : order) {
    o->m_children.clear();
    o->m_parent = nullptr;
    o->m_components.clear();
  }
  ++m_structureVersion;
}

std::vector<GameObject*> Engine::rootObjects() const {
  std::vector<GameObject*> out;
  for (auto& o : m_objects) {
    if (o->isAlive() && !o->parent()) out.push_back(o.get());
  }
  return out;
}

// A name with a slash is a path from a root: "A/B/C" looks in each root named A for "B/C" until
// one has it active. A plain name matches an active object at any depth, the first in m_objects
// order. No match gives an empty Ref.
Ref<GameObject> Engine::find(std::string_view name) const {
  if (name.find('/') != std::string_view::npos) {
    auto slash = name.find('/');
    std::string_view rootName = name.substr(0, slash);
    for (auto& o : m_objects) {
      if (o->parent() || !o->isAlive() || o->destroyPending() || o->name() != rootName) continue;
      if (GameObject* c = o->findChild(name.substr(slash + 1)); c && c->activeInHierarchy()) return refTo(c);
    }
    return {};
  }
  for (GameObject* o : activeObjects()) {
    if (!o->destroyPending() && o->name() == name) return refTo(o);
  }
  return {};
}

// Rebuilt when the structure version has moved. The returned reference is to the shared cache, so
// a caller that changes the tree while looping may see it rewritten by the next search.
const std::vector<GameObject*>& Engine::activeObjects() const {
  if (m_activeVersion != m_structureVersion) {
    m_activeObjects.clear();
    for (auto& o : m_objects)
      if (o->isAlive() && o->activeInHierarchy()) m_activeObjects.push_back(o.get());
    m_activeVersion = m_structureVersion;
  }
  return m_activeObjects;
}

Ref<GameObject> Engine::findWithTag(std::string_view tag) const {
  for (GameObject* o : activeObjects()) {
    if (!o->destroyPending() && o->tag() == tag) return refTo(o);
  }
  return {};
}

// Keeps one cached list per tag ever asked for, each with its own version; a tag nobody carries
// yields an empty list. The same caution about changing the tree while looping applies.
const std::vector<GameObject*>& Engine::objectsWithTag(std::string_view tag) const {
  auto it = m_tagLists.find(tag);
  if (it == m_tagLists.end()) it = m_tagLists.emplace(std::string(tag), TagListCache{}).first;
  TagListCache& cache = it->second;
  if (cache.version != m_structureVersion) {
    cache.items.clear();
    for (GameObject* o : activeObjects()) {
      if (!o->destroyPending() && o->tag() == tag) cache.items.push_back(o);
    }
    cache.version = m_structureVersion;
  }
  return cache.items;
}

// Returns its own Refs, so the result does not change when the shared cache is rebuilt.
std::vector<Ref<GameObject>> Engine::findAllWithTag(std::string_view tag) const {
  const std::vector<GameObject*>& found = objectsWithTag(tag);
  std::vector<Ref<GameObject>> out;
  out.reserve(found.size());
  for (GameObject* o : found) out.push_back(refTo(o));
  return out;
}

// ---- scenes ----

bool Engine::loadScene(int index) {
  if (!m_settings.scene(index)) {
    log::error("no scene with build index " + std::to_string(index));
    return false;
  }
  // Just a request: frame carries it out at its end, and the latest one wins, so asking for 1 and
  // then 3 in one frame loads 3.
  m_pendingScene = index;
  return true;
}

bool Engine::loadScene(std::string_view name) {
  const SceneEntry* s = m_settings.scene(name);
  if (!s) {
    log::error("no scene named " + std::string(name));
    return false;
  }
  m_pendingScene = s->index;
  return true;
}

// Switches before returning, without waiting for the end of the frame; a request already pending
// stays pending.
Result<void> Engine::loadSceneNow(int index) {
  makeCurrent();
  if (!m_settings.scene(index)) {
    std::string message = "no scene with build index " + std::to_string(index);
    log::error(message);
    return fail(std::move(message));
  }
  return performSceneLoad(index);
}

Result<void> Engine::performSceneLoad(int index) {
  const SceneEntry* entry = m_settings.scene(index);
  if (!entry) return fail("no scene with build index " + std::to_string(index));
  // Build first: a refused file leaves the current scene running.
  auto staged = m_loader->buildScene(entry->file);
  if (!staged) {
    log::error(staged.error());
    std::string message = "scene " + std::to_string(index) + " (" + entry->name + ") not loaded";
    log::error(message);
    return fail(message + ": " + staged.error());
  }
  for (auto& [type, sys] : m_systems) sys->sceneUnloading(*this, m_activeScene);
  // Roots are collected first because destroyNow runs hooks, which may add to m_objects while it
  // would be walked.
  std::vector<GameObject*> roots;
  for (auto& o : m_objects) {
    if (o->isAlive() && !o->parent() && !o->survivesLoads()) roots.push_back(o.get());
  }
  for (GameObject* r : roots) destroyNow(*r);
  m_destroyQueue.clear();
  std::erase(m_components, nullptr);
  std::erase_if(m_objects, [](const std::shared_ptr<GameObject>& o) { return !o->isAlive(); });
  // Timers of objects that survived the load keep running.
  std::erase_if(m_delayedDestroys, [](const DelayedDestroy& d) { return !d.obj.alive(); });

  // Set before the new objects wake, so their hooks already read the new scene index.
  m_activeScene = index;
  ++m_sceneLoads;
  // A scene starts on a whole fixed step: how long the scene before it ran (a menu that waited on
  // the network for real time) leaves no fraction of a step that would shift every fixed step here.
  m_accumulator = 0;
  m_activeSceneName = entry->name;
  // All roots are registered before any of them wakes, so an Awake in one tree can find objects in
  // another. The systems hear of the scene last, after those Awake and OnEnable calls.
  for (auto& root : *staged) registerTree(root);
  for (auto& root : *staged) wakeTree(*root);
  for (auto& [type, sys] : m_systems) sys->sceneLoaded(*this, index);
  return {};
}

}  // namespace ka
