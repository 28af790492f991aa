#include "platform/net/game/NetworkSystem.h"

#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"
#include "platform/net/game/AnimatorSync.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/net/game/NetworkView.h"

namespace ka::net {

NetworkSystem::NetworkSystem(Engine& engine, ClientSettings settings, TransportFactory transports,
                             std::function<double()> clock, NetworkSettings netSettings)
    : m_engine(engine),
      m_client(std::make_unique<Client>(std::move(settings), std::move(transports), std::move(clock))),
      m_settings(netSettings) {
  m_client->addListener(this);
  m_client->setStateSource([this] { submitStates(); });
}

NetworkSystem::~NetworkSystem() {
  m_client->removeListener(this);
  m_client->setStateSource(nullptr);
  for (auto& [id, v] : m_views) v->bind(nullptr, id, v->creator(), true, v->isSceneView());
}

NetworkSystem& network() {
  auto* n = networkOrNull();
  assert(n && "engine has no multiplayer service");
  return *n;
}

NetworkSystem* networkOrNull() {
  Engine* e = Engine::current();
  return e ? e->system<NetworkSystem>() : nullptr;
}

void registerTypes() {
  TypeRegistry::global().add<NetworkView>("NetworkView");
  TypeRegistry::global().add<AnimatorSync>("AnimatorSync");
}

int NetworkSystem::activePlayerCount() const {
  if (!inRoom()) return 0;
  int n = 0;
  for (const auto& p : m_client->room().players) n += p.isAway ? 0 : 1;
  return n;
}

// ---- views ----

NetworkView* NetworkSystem::view(std::uint32_t id) const {
  auto it = m_views.find(id);
  return it == m_views.end() ? nullptr : it->second;
}

void NetworkSystem::registerView(NetworkView& v) { m_views[v.id()] = &v; }

void NetworkSystem::unregisterView(NetworkView& v) {
  auto it = m_views.find(v.id());
  if (it != m_views.end() && it->second == &v) m_views.erase(it);
}

std::uint32_t NetworkSystem::nextOfflineViewId() { return m_nextOfflineId++; }

Ref<GameObject> NetworkSystem::instantiate(const std::string& templateName, const Vec3& position, const Quat& rotation,
                                           bool roomObject) {
  // Count the template's views first, so the spawn reserves enough ids.
  auto obj = m_engine.instantiate(templateName, position, rotation);
  if (!obj) return {};
  auto views = obj->getComponentsInChildren<NetworkView>(true);
  if (!inRoom()) {
    for (NetworkView* v : views) v->bind(this, nextOfflineViewId(), 0, true, false);
    return obj;
  }
  SpawnOptions opts;
  opts.viewCount = static_cast<std::uint8_t>(std::max<std::size_t>(1, views.size()));
  opts.ownership = !views.empty() && views.front()->takeover ? Ownership::Takeover : Ownership::Fixed;
  opts.roomObject = roomObject;
  SpawnEvent ev = m_client->spawn(templateName, position, rotation, opts);
  for (std::size_t i = 0; i < views.size() && i < ev.viewIds.size(); ++i) {
    views[i]->bind(this, ev.viewIds[i], m_client->localActor(), false, false);
  }
  return obj;
}

bool NetworkSystem::loadLevel(int buildIndex) {
  if (inRoom() && isMasterClient() && m_client->automaticallySyncScene()) {
    const SceneEntry* s = m_engine.settings().scene(buildIndex);
    if (!s) {
      log::error("no scene with build index " + std::to_string(buildIndex));
      return false;
    }
    // The room's load, which this client makes with everyone else when the server confirms it
    // (onSceneLoad): loading at once would leave it alone in a level nobody follows if it has just been
    // replaced as the master. The same level asked again before the answer is asked once.
    if (m_client->sceneLoadsAwaited() > 0 && m_askedScene == buildIndex) return true;
    m_askedScene = buildIndex;
    return m_client->loadScene(buildIndex, s->name);
  }
  if (!m_engine.loadScene(buildIndex)) return false;
  if (inRoom()) beginHolding();
  return true;
}

void NetworkSystem::sendRpc(NetworkView& v, const std::string& method, proto::RpcTarget target, const ValueList& args) {
  // Calls to All run the local copy at once, inside Client::rpc (through onRpc).
  m_client->rpc(v.id(), method, args, target);
}

bool NetworkSystem::dispatchLocal(NetworkView& v, const std::string& method, const ValueList& args) {
  bool found = false;
  // Copy: a handler may add components.
  auto comps = v.gameObject().components();
  for (auto& c : comps) {
    if (c->isAlive() && c->callMethod(method, args)) found = true;
  }
  if (!found) log::warning("remote call " + method + " has no receiver on " + v.gameObject().path());
  return found;
}

// ---- frame ----

void NetworkSystem::beginFrame(Engine&) {
  m_client->service();
  if (!inRoom()) return;
  double now = m_client->serverTime();
  for (auto& [id, v] : m_views) {
    if (v->syncTransform && !v->isMine() && v->gameObject().activeInHierarchy())
      v->applyInterpolated(now, m_settings.interpolationDelay, m_settings.maxExtrapolation);
  }
}

void NetworkSystem::endFrame(Engine& e) {
  if (!inRoom()) return;
  // Only the motion is followed every frame; snapshots are taken when a state tick is sent.
  float dt = e.time().deltaTime;
  for (auto& [id, v] : m_views)
    if (sendsState(*v)) v->trackMotion(dt);
}

bool NetworkSystem::sendsState(const NetworkView& v) const {
  return v.syncTransform && v.isMine() && !v.offline() && v.gameObject().activeInHierarchy();
}

void NetworkSystem::submitStates() {
  for (auto& [id, v] : m_views)
    if (sendsState(*v)) m_client->submitState(v->capture());
}

void NetworkSystem::sceneUnloading(Engine&, int) {
  if (inRoom()) m_holding = true;
}

void NetworkSystem::sceneLoaded(Engine&, int) {
  m_holding = false;
  registerSceneViewsIfMaster();
  // Deliver what arrived during the load, in order, to the new scene.
  while (!m_held.empty() && !m_holding) {
    Held h = std::move(m_held.front());
    m_held.pop_front();
    std::visit(
        [this](auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          if constexpr (std::is_same_v<T, SpawnEvent>) applySpawn(ev);
          else if constexpr (std::is_same_v<T, RpcEvent>) applyRpc(ev);
          else applyRemoved(ev);
        },
        h);
  }
}

void NetworkSystem::sceneLoadFailed(Engine&, int index, const std::string& why) {
  if (!inRoom()) return;
  // The room plays a scene this client cannot show: staying would leave the player waiting in the
  // old scene for good. Leaving the service lets the scene's disconnect handler take the player back,
  // and lets the server hand the room to another master if this one was it.
  m_holding = false;
  m_held.clear();
  const SceneEntry* entry = m_engine.settings().scene(index);
  m_notice = "Level " + std::to_string(index) + (entry ? " (" + entry->name + ")" : std::string()) +
             " could not be loaded, so you left the room:\n" + why;
  log::error("net: left the room: level " + std::to_string(index) + " could not be loaded");
  m_client->disconnect();
}

void NetworkSystem::registerSceneViewsIfMaster() {
  if (!inRoom() || !isMasterClient()) return;
  std::vector<proto::SceneViewMode> modes;
  for (auto& [id, v] : m_views) {
    if (v->isSceneView() && v->takeover) modes.push_back({id, Ownership::Takeover});
  }
  if (!modes.empty()) m_client->registerSceneViews(modes);
}

// ---- client events ----

template <class F>
void NetworkSystem::forEachCallbacks(F&& f) {
  // Collect first: a callback may load scenes, create or destroy objects.
  std::vector<Ref<NetworkCallbacks>> list;
  for (auto* c : m_engine.findObjectsOfType<NetworkCallbacks>()) list.push_back(refTo(c));
  for (auto& c : list) {
    if (c.alive() && c->isActiveAndEnabled()) f(*c);
  }
}

void NetworkSystem::onConnected() {
  forEachCallbacks([](NetworkCallbacks& c) { c.OnConnectedToMaster(); });
}
void NetworkSystem::onDisconnected(DisconnectCause cause) {
  m_holding = false;
  m_held.clear();
  forEachCallbacks([cause](NetworkCallbacks& c) { c.OnDisconnected(cause); });
}
void NetworkSystem::onJoinedLobby() {
  forEachCallbacks([](NetworkCallbacks& c) { c.OnJoinedLobby(); });
}
void NetworkSystem::onLeftLobby() {
  forEachCallbacks([](NetworkCallbacks& c) { c.OnLeftLobby(); });
}
void NetworkSystem::onRoomListUpdate(const std::vector<RoomInfo>& rooms) {
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnRoomListUpdate(rooms); });
}
void NetworkSystem::onCreatedRoom() {
  forEachCallbacks([](NetworkCallbacks& c) { c.OnCreatedRoom(); });
}
void NetworkSystem::onCreateRoomFailed(ErrorCode code, const std::string& message) {
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnCreateRoomFailed(code, message); });
}
void NetworkSystem::onJoinedRoom() {
  forEachCallbacks([](NetworkCallbacks& c) { c.OnJoinedRoom(); });
}
void NetworkSystem::onJoinRoomFailed(ErrorCode code, const std::string& message) {
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnJoinRoomFailed(code, message); });
}
void NetworkSystem::onJoinRandomFailed(ErrorCode code, const std::string& message) {
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnJoinRandomFailed(code, message); });
}
void NetworkSystem::onLeftRoom() {
  forEachCallbacks([](NetworkCallbacks& c) { c.OnLeftRoom(); });
}
void NetworkSystem::onPlayerEntered(const Player& p) {
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnPlayerEnteredRoom(p); });
}
void NetworkSystem::onPlayerLeft(const Player& p) {
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnPlayerLeftRoom(p); });
}
void NetworkSystem::onMasterClientSwitched(const Player& p) {
  registerSceneViewsIfMaster();
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnMasterClientSwitched(p); });
}
void NetworkSystem::onPlayerPropertiesChanged(const Player& p, const PropertyTable& changes) {
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnPlayerPropertiesUpdate(p, changes); });
}
void NetworkSystem::onRoomPropertiesChanged(const PropertyTable& changes) {
  forEachCallbacks([&](NetworkCallbacks& c) { c.OnRoomPropertiesUpdate(changes); });
}
void NetworkSystem::onServerError(ErrorCode code, const std::string& message) {
  log::warning("room server refused a request (" + std::to_string(static_cast<int>(code)) + "): " + message);
}

void NetworkSystem::onSpawn(const SpawnEvent& ev) {
  if (m_holding) {
    m_held.emplace_back(ev);
    return;
  }
  applySpawn(ev);
}

void NetworkSystem::applySpawn(const SpawnEvent& ev) {
  if (ev.viewIds.empty() || view(ev.viewIds.front())) return;  // our own copy, or a repeat
  auto obj = m_engine.instantiate(ev.templateName, ev.position, ev.rotation);
  if (!obj) {
    log::warning("networked spawn of unknown template " + ev.templateName + " dropped");
    return;
  }
  auto views = obj->getComponentsInChildren<NetworkView>(true);
  for (std::size_t i = 0; i < views.size() && i < ev.viewIds.size(); ++i) {
    views[i]->bind(this, ev.viewIds[i], ev.sender, false, false);
  }
}

void NetworkSystem::onRpc(const RpcEvent& ev) {
  // Our own calls to All run at once; everything else waits while a scene is loading.
  if (m_holding && ev.sender != m_client->localActor()) {
    m_held.emplace_back(ev);
    return;
  }
  applyRpc(ev);
}

void NetworkSystem::applyRpc(const RpcEvent& ev) {
  NetworkView* v = view(ev.viewId);
  if (!v || !v->isAlive()) {
    log::warning("remote call " + ev.method + " for view " + std::to_string(ev.viewId) + " dropped: no such object");
    return;
  }
  dispatchLocal(*v, ev.method, ev.args);
}

void NetworkSystem::onState(const StateSnapshot& s) {
  if (m_holding) return;  // state is transient; the next update comes soon
  if (NetworkView* v = view(s.viewId); v && !v->isMine()) v->pushSample(s);
}

void NetworkSystem::onOwnershipChanged(const OwnershipEvent& ev) {
  // The client keeps the controller table; views ask it. Snapshots of the previous controller end here:
  // kept, they would pull a copy back along an old path once the new controller's snapshots arrive.
  if (NetworkView* v = view(ev.viewId)) v->forgetMotion();
}

void NetworkSystem::onSceneLoad(const SceneLoadEvent& ev) {
  if (!m_client->automaticallySyncScene()) return;
  if (!m_engine.loadScene(ev.sceneIndex)) return;
  beginHolding();
}

void NetworkSystem::onObjectsRemoved(const ObjectsRemovedEvent& ev) {
  if (m_holding) {
    m_held.emplace_back(ev);
    return;
  }
  applyRemoved(ev);
}

void NetworkSystem::applyRemoved(const ObjectsRemovedEvent& ev) {
  for (std::uint32_t id : ev.viewIds) {
    if (NetworkView* v = view(id)) {
      GameObject* root = &v->gameObject();
      while (root->parent()) root = root->parent();
      m_engine.destroy(*root);
    }
  }
}

}  // namespace ka::net
