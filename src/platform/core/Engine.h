// The engine of one peer: objects, the frame loop, scenes by build index, templates, routines,
// time, random numbers and the platform systems (physics, network, input, audio, render).
//
// Frame order, every frame: (1) systems' beginFrame (network delivery, input), (2) zero or more fixed
// steps — FixedUpdate on all, then each system's fixedStep (physics step, contact reports) — from an
// accumulator of 0.02 s steps, (3) Start for new components, then Update, (4) routines whose wait is
// over and due delayed calls, (5) LateUpdate, (6) systems' render, (7) destruction of what was
// destroyed this frame, (8) a pending scene load. Components are visited in creation order.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/core/GameObject.h"
#include "platform/core/Random.h"
#include "platform/core/Result.h"
#include "platform/core/Routine.h"
#include "platform/core/Time.h"

namespace ka {

class Engine;
class SceneLoader;

namespace detail {
/// A small number of its own for each type asked about, so per-type caches are plain vectors.
std::size_t nextTypeSlot();
template <class T>
std::size_t typeSlot() {
  static const std::size_t slot = nextTypeSlot();
  return slot;
}
}  // namespace detail

/// A platform layer plugged into the frame loop. Owned by the engine; called on the game thread.
class EngineSystem {
public:
  virtual ~EngineSystem() = default;
  /// Step (1): deliver network messages and callbacks, poll input.
  virtual void beginFrame(Engine&) {}
  /// Step (2), after FixedUpdate of every component: one physics step and its reports.
  virtual void fixedStep(Engine&, float) {}
  /// Step (6): draw. `alpha` is the fraction of a fixed step left in the accumulator.
  virtual void render(Engine&, float) {}
  /// After step (8): end-of-frame work (flushing stores, sending state).
  virtual void endFrame(Engine&) {}
  /// Just before the objects of the old scene are destroyed by a load.
  virtual void sceneUnloading(Engine&, int) {}
  /// Right after a scene's objects were created and woken.
  virtual void sceneLoaded(Engine&, int) {}
  /// A load queued with loadScene was refused (`why` says what was wrong); the old scene runs on.
  virtual void sceneLoadFailed(Engine&, int, const std::string&) {}
  /// The app was paused (minimised, in the background) or resumed; before the components hear it.
  virtual void applicationPaused(Engine&, bool) {}
};

struct SceneEntry {
  int index = -1;
  std::string name;
  std::string file;  ///< relative to the assets folder
};

/// Build list plus the project's tags and layers (assets/build.json).
struct ProjectSettings {
  std::vector<SceneEntry> scenes;
  std::vector<std::string> tags;
  std::vector<std::string> layers;  ///< index = layer number

  const SceneEntry* scene(int index) const;
  const SceneEntry* scene(std::string_view name) const;
  int layer(std::string_view name) const;  ///< -1 when unknown
  bool hasTag(std::string_view tag) const;
};

struct EngineConfig {
  std::filesystem::path assetsDir;
  std::uint64_t seed = 1;
  bool headless = true;
  int maxFixedStepsPerFrame = 8;
};

class Engine {
public:
  explicit Engine(EngineConfig config);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  /// Reads assets/build.json. An error (also logged) when it is missing or broken.
  Result<void> loadProjectSettings();
  const ProjectSettings& settings() const { return m_settings; }
  const EngineConfig& config() const { return m_config; }
  const std::filesystem::path& assetsDir() const { return m_config.assetsDir; }

  /// The engine whose frame runs now; game code reaches the platform through it.
  static Engine* current();
  /// Makes this engine current, swapping in its class-wide values.
  void makeCurrent();

  // ---- frame loop ----
  void frame(float deltaTime);
  const Time& time() const { return m_time; }
  /// Game time since the last fixed step: how far behind the frame's time the poses of bodies moved
  /// by the physics step are.
  double sinceFixedStep() const { return m_accumulator; }
  Random& random() { return m_random; }
  void quit();
  bool quitRequested() const { return m_quit; }
  /// Forwards a change of the app's pause state to the systems and every component
  /// (OnApplicationPause); the same state again is not a change.
  void setApplicationPaused(bool paused);
  bool applicationPaused() const { return m_applicationPaused; }

  // ---- scenes ----
  /// Loads a scene by build index at the end of the current frame. False for an unknown index.
  bool loadScene(int index);
  bool loadScene(std::string_view name);
  /// Loads now (between frames): for start-up and tests. An error (also logged) for an unknown index
  /// or a refused scene file; the current scene then stays.
  Result<void> loadSceneNow(int index);
  int activeSceneIndex() const { return m_activeScene; }
  /// Scene loads completed so far; tells a reload of the same index apart from staying in it.
  std::uint64_t sceneLoadCount() const { return m_sceneLoads; }
  const std::string& activeSceneName() const { return m_activeSceneName; }
  bool sceneLoadPending() const { return m_pendingScene >= 0; }
  int pendingSceneIndex() const { return m_pendingScene; }

  // ---- objects ----
  /// A new empty root (or child) object, active, in the active scene.
  Ref<GameObject> createObject(std::string name, GameObject* parent = nullptr);
  /// A local copy of a template from assets/templates, woken at once. Empty Ref (error logged) if refused.
  Ref<GameObject> instantiate(std::string_view templateName, const Vec3& position, const Quat& rotation,
                              GameObject* parent = nullptr);
  Ref<GameObject> instantiate(std::string_view templateName, GameObject* parent = nullptr);
  /// Destroys at the end of this frame (or after `delay` seconds of game time).
  void destroy(GameObject& obj, float delay = 0);
  void destroy(Component& c);
  /// Keeps a root object and its children across scene loads.
  void dontDestroyOnLoad(GameObject& obj);

  /// Active object by name (a '/' path is matched from a root), or empty.
  Ref<GameObject> find(std::string_view name) const;
  Ref<GameObject> findWithTag(std::string_view tag) const;
  std::vector<Ref<GameObject>> findAllWithTag(std::string_view tag) const;
  /// The objects findAllWithTag returns, without copying; valid while the structure version is
  /// unchanged (so not across a destroy, an instantiate or a tag change).
  const std::vector<GameObject*>& objectsWithTag(std::string_view tag) const;
  template <class T>
  T* findObjectOfType() const;
  template <class T>
  std::vector<T*> findObjectsOfType() const;
  /// Changes whenever the set of registered objects, their components or their activation may have
  /// changed: what findObjectsOfType would return is unchanged while this stays the same.
  std::uint64_t structureVersion() const { return m_structureVersion; }
  /// Every registered object in creation order (inactive ones too).
  const std::vector<std::shared_ptr<GameObject>>& objects() const { return m_objects; }
  /// Live objects active in the hierarchy, in creation order; valid while the structure version is
  /// unchanged. Searches walk this instead of every object: the avatars carry hundreds of hidden ones.
  const std::vector<GameObject*>& activeObjects() const;
  std::vector<GameObject*> rootObjects() const;

  // ---- systems ----
  template <class S>
  S& addSystem(std::unique_ptr<S> system);
  template <class S>
  S* system() const;

  // ---- routines (used by Component) ----
  RoutineId startRoutine(Component& owner, Routine routine);
  void stopRoutine(RoutineId id);
  void stopRoutines(const Component& owner);
  /// Number of routines still running (tests).
  std::size_t routineCount() const;

  // ---- used by the loader ----
  /// Registers a staged hierarchy (made by SceneLoader) and wakes it.
  void adopt(const std::shared_ptr<GameObject>& root);
  SceneLoader& loader();
  /// Shared ownership handle of an object this engine owns.
  std::shared_ptr<GameObject> sharedOf(GameObject& obj) const;
  /// Next component creation number.
  std::uint64_t nextComponentOrder() { return ++m_componentOrder; }

  // ---- used by GameObject and Component ----
  /// Something findObjectsOfType or the tag searches see changed (a tag, a pending destruction).
  void structureChanged() { ++m_structureVersion; }
  void componentAdded(GameObject& obj, Component& c);
  void objectActivationChanged(GameObject& obj, bool nowActive);
  void componentEnabledChanged(Component& c);

private:
  struct RoutineEntry;
  void registerTree(const std::shared_ptr<GameObject>& obj);
  void wakeTree(GameObject& obj);
  void wakeComponent(Component& c);
  void runFixedSteps(float dt);
  void runStartAndUpdate();
  void runRoutines();
  void runLateUpdate();
  void flushDestroyed();
  void destroyNow(GameObject& obj);
  Result<void> performSceneLoad(int index);
  /// A built, not yet adopted copy of a template under `parent`; null (error logged) if refused.
  std::shared_ptr<GameObject> stageTemplate(std::string_view templateName, GameObject* parent);
  void killRoutinesOf(const GameObject& obj);

  EngineConfig m_config;
  ProjectSettings m_settings;
  Time m_time;
  Random m_random;
  ClassWideBank m_statics;
  double m_accumulator = 0;
  bool m_quit = false;
  bool m_applicationPaused = false;
  std::uint64_t m_structureVersion = 0;
  // findObjectsOfType and findAllWithTag results, valid while the structure version is unchanged.
  struct ListCache {
    std::uint64_t version = ~std::uint64_t{0};
    std::vector<void*> items;
  };
  struct TypeListCache : ListCache {
    /// Whether a component's own class converts to the list's type, learnt once per class and kept
    /// sorted by class: a scan meets mostly other classes, and a failing cast is the dear case.
    std::vector<std::pair<const std::type_info*, bool>> converts;
  };
  /// Indexed by detail::typeSlot<T>().
  mutable std::vector<TypeListCache> m_typeLists;
  /// The T components of active objects as findObjectsOfType lists them (each a T*).
  template <class T>
  const std::vector<void*>& typeList() const;
  struct TagListCache {
    std::uint64_t version = ~std::uint64_t{0};
    std::vector<GameObject*> items;
  };
  mutable std::map<std::string, TagListCache, std::less<>> m_tagLists;
  mutable std::uint64_t m_activeVersion = ~std::uint64_t{0};
  mutable std::vector<GameObject*> m_activeObjects;

  std::vector<std::shared_ptr<GameObject>> m_objects;
  std::vector<Component*> m_components;  ///< creation order; owned by their objects
  // The components each per-frame pass visits (those asking for its hook, and those not yet
  // started), in creation order, so a pass does not walk every component of a big scene.
  // Rebuilt before a pass when the structure changed; a destroyed entry becomes null at once.
  struct HookList {
    unsigned bit;
    std::uint64_t version = ~std::uint64_t{0};
    std::vector<Component*> items;
  };
  HookList m_fixedList{1u << 0};
  HookList m_updateList{1u << 1};
  HookList m_lateList{1u << 2};
  std::vector<Component*> m_unstarted;  ///< enabled, not yet started
  bool m_componentsDestroyed = false;   ///< null entries to drop at the end of the frame
  const std::vector<Component*>& hookList(HookList& list);
  void forgetDestroyedComponents();
  std::uint64_t m_componentOrder = 0;
  std::vector<GameObject*> m_destroyQueue;
  std::vector<Component*> m_componentDestroyQueue;
  struct DelayedDestroy {
    double at;
    Ref<GameObject> obj;
  };
  std::vector<DelayedDestroy> m_delayedDestroys;

  std::vector<std::unique_ptr<RoutineEntry>> m_routines;
  std::uint64_t m_nextRoutineId = 0;

  int m_activeScene = -1;
  std::uint64_t m_sceneLoads = 0;
  std::string m_activeSceneName;
  int m_pendingScene = -1;

  std::vector<std::pair<std::type_index, std::unique_ptr<EngineSystem>>> m_systems;
  /// system<S>() answers, indexed by detail::typeSlot<S>(), valid while the number of systems is
  /// the one noted.
  struct SystemLookup {
    std::size_t systems = ~std::size_t{0};
    void* found = nullptr;
  };
  mutable std::vector<SystemLookup> m_systemLookups;
  std::unique_ptr<SceneLoader> m_loader;
};

// ---- templates ----

template <class T>
T* Engine::findObjectOfType() const {
  const std::vector<void*>& all = typeList<T>();
  return all.empty() ? nullptr : static_cast<T*>(all.front());
}

template <class T>
std::vector<T*> Engine::findObjectsOfType() const {
  const std::vector<void*>& all = typeList<T>();
  std::vector<T*> out;
  out.reserve(all.size());
  for (void* p : all) out.push_back(static_cast<T*>(p));
  return out;
}

template <class T>
const std::vector<void*>& Engine::typeList() const {
  const std::size_t slot = detail::typeSlot<T>();
  if (slot >= m_typeLists.size()) m_typeLists.resize(slot + 1);
  TypeListCache& cache = m_typeLists[slot];
  if (cache.version != m_structureVersion) {
    cache.items.clear();
    auto& converts = cache.converts;
    for (GameObject* o : activeObjects()) {
      for (const auto& c : o->components()) {
        const std::type_info* own = &typeid(*c);
        std::size_t lo = 0, hi = converts.size();
        while (lo < hi) {
          const std::size_t mid = (lo + hi) / 2;
          if (std::less<const std::type_info*>{}(converts[mid].first, own)) lo = mid + 1;
          else hi = mid;
        }
        if (lo == converts.size() || converts[lo].first != own)
          converts.insert(converts.begin() + static_cast<std::ptrdiff_t>(lo),
                          {own, dynamic_cast<T*>(c.get()) != nullptr});
        if (converts[lo].second) cache.items.push_back(dynamic_cast<T*>(c.get()));
      }
    }
    cache.version = m_structureVersion;
  }
  return cache.items;
}

template <class S>
S& Engine::addSystem(std::unique_ptr<S> system) {
  S& ref = *system;
  m_systems.emplace_back(std::type_index(typeid(S)), std::move(system));
  return ref;
}

template <class S>
S* Engine::system() const {
  // Game code asks for its systems many times a frame, and a type_index comparison is a string
  // comparison of the mangled names; systems are only ever added, so an answer holds until then.
  const std::size_t slot = detail::typeSlot<S>();
  if (slot >= m_systemLookups.size()) m_systemLookups.resize(slot + 1);
  SystemLookup& known = m_systemLookups[slot];
  if (known.systems == m_systems.size()) return static_cast<S*>(known.found);
  S* found = nullptr;
  for (auto& [type, sys] : m_systems) {
    if (type == std::type_index(typeid(S))) {
      found = static_cast<S*>(sys.get());
      break;
    }
  }
  if (!found) {
    for (auto& [type, sys] : m_systems) {
      if ((found = dynamic_cast<S*>(sys.get()))) break;
    }
  }
  known = {m_systems.size(), found};
  return found;
}

/// The current engine (asserts that there is one).
Engine& engine();
/// Shorthands for game code.
const Time& time();
Random& random();

}  // namespace ka
