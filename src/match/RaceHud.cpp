#include "match/RaceHud.h"

#include <algorithm>
#include <cmath>

#include "match/GameManager.h"
#include "match/Goal.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"
#include "registry/Registry.h"

namespace ka::match {

std::vector<RouteSegment> routeSegments(const std::vector<Vec3>& route) {
  std::vector<RouteSegment> out;
  float before = 0;
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    const Vec3 seg = route[i + 1] - route[i];
    const float len2 = glm::dot(seg, seg);
    const float len = std::sqrt(len2);
    out.push_back({route[i], seg, len2, len, before, route[i] + seg * 0.5f});
    before += len;
  }
  return out;
}

namespace {

struct LegPoint {
  float dist2;
  float t;
};

LegPoint nearestOnLeg(const RouteSegment& s, Vec3 p) {
  const float t = s.length2 > 0 ? math::clamp01(glm::dot(p - s.start, s.along) / s.length2) : 0.0f;
  const Vec3 d = p - (s.start + s.along * t);
  return {glm::dot(d, d), t};
}

}  // namespace

// The nearest leg decides, the first of equally near ones. Every contestant is measured every frame,
// so the search starts at the leg `hint` names (where the contestant was last frame) and passes over
// any leg whose ball lies beyond the best distance so far: it cannot be as near (the slack covers
// rounding). Whichever leg it starts at, the answer is the same. A position that is not finite is
// measured against every leg in turn.
float progressAlong(const std::vector<RouteSegment>& route, Vec3 p, std::size_t& hint) {
  if (route.empty()) return 0.0f;
  const float total = route.back().before + route.back().length;
  const bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  std::size_t bestLeg = finite && hint < route.size() ? hint : 0;
  LegPoint best = nearestOnLeg(route[bestLeg], p);
  float reachBase = std::sqrt(best.dist2) * 1.001f + 1e-3f;
  for (std::size_t i = 0; i < route.size(); ++i) {
    if (i == bestLeg) continue;
    const RouteSegment& s = route[i];
    if (finite) {
      const float dx = p.x - s.middle.x, dy = p.y - s.middle.y, dz = p.z - s.middle.z;
      const float reach = reachBase + s.length * 0.5005f;
      if (dx * dx + dy * dy + dz * dz > reach * reach) continue;
    }
    const LegPoint here = nearestOnLeg(s, p);
    if (here.dist2 < best.dist2 || (here.dist2 == best.dist2 && i < bestLeg)) {
      best = here;
      bestLeg = i;
      reachBase = std::sqrt(best.dist2) * 1.001f + 1e-3f;
    }
  }
  hint = bestLeg;
  const RouteSegment& s = route[bestLeg];
  return total > 0 ? (s.before + s.length * best.t) / total : 0.0f;
}

float progressAlong(const std::vector<RouteSegment>& route, Vec3 p) {
  std::size_t hint = 0;
  return progressAlong(route, p, hint);
}

float routeProgress(const std::vector<Vec3>& route, Vec3 p) { return progressAlong(routeSegments(route), p); }

int placeOf(const std::vector<RaceEntry>& entries, std::size_t self) {
  if (self >= entries.size()) return 0;
  const RaceEntry& me = entries[self];
  int ahead = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == self) continue;
    const RaceEntry& o = entries[i];
    if (o.finishOrder >= 0) {
      if (me.finishOrder < 0 || o.finishOrder < me.finishOrder) ++ahead;
    } else if (me.finishOrder < 0 && o.progress > me.progress) {
      ++ahead;
    }
  }
  return ahead + 1;
}

std::string ordinal(int n) {
  const int tens = n % 100, ones = n % 10;
  const char* suffix = (tens >= 11 && tens <= 13) ? "th"
                       : ones == 1                ? "st"
                       : ones == 2                ? "nd"
                       : ones == 3                ? "rd"
                                                  : "th";
  return std::to_string(n) + suffix;
}

std::vector<Vec3> courseRoute(const GameManager& level, const Goal* goal) {
  std::vector<Vec3> route;
  Vec3 start(0);
  int spawns = 0;
  for (const auto& s : level.Spawnpoints) {
    if (!s) continue;
    start += s->position();
    ++spawns;
  }
  if (spawns > 0) route.push_back(start / static_cast<float>(spawns));
  const std::vector<Ref<GameObject>>* routes[] = {&level.finPoints, &level.finPoints1};
  const std::size_t n = std::max(level.finPoints.size(), level.finPoints1.size());
  for (std::size_t i = 0; i < n; ++i) {
    Vec3 sum(0);
    int count = 0;
    for (const auto* r : routes) {
      if (i < r->size() && (*r)[i]) {
        sum += (*r)[i]->position();
        ++count;
      }
    }
    if (count > 0) route.push_back(sum / static_cast<float>(count));
  }
  if (goal) route.push_back(goal->gameObject().position());
  return route;
}

void RaceHud::fields(Fields& f) {
  f("TimerText", TimerText);
  f("PlaceText", PlaceText);
  f("ProgressText", ProgressText);
  f("ProgressBar", ProgressBar);
  f("QualifiedText", QualifiedText);
}

namespace {

bool isLocalAvatar(const GameObject& obj) {
  if (!obj.compareTag(registry::tag::Player)) return false;
  const auto* v = obj.getComponent<net::NetworkView>();
  return v && v->isMine();
}

}  // namespace

void RaceHud::Update() {
  auto& level = GameManager::instance.get();
  Goal* goal = engine().findObjectOfType<Goal>();
  // The finish line writes the same number once its timer runs; before, the full round time shows.
  if (goal && TimerText) TimerText->setText(std::to_string(math::roundToInt(std::max(0.0f, goal->Timer))));
  if (!level.alive()) return;
  if (m_route.empty()) m_route = routeSegments(courseRoute(*level, goal));

  // Finishers first (a finished avatar is hidden, so it is not among the tagged objects), then
  // everyone still on the course.
  std::vector<RaceEntry>& entries = m_entries;
  std::vector<GameObject*>& seen = m_seen;
  entries.clear();
  seen.clear();
  std::size_t self = static_cast<std::size_t>(-1);
  int players = 0;
  if (goal) {
    for (const auto& f : goal->finishers()) {
      if (!f.alive()) continue;
      if (isLocalAvatar(*f)) self = entries.size();
      entries.push_back(RaceEntry{1.0f, static_cast<int>(seen.size())});
      seen.push_back(f.get());
      ++players;
    }
  }
  for (std::string_view tag : {registry::tag::Player, registry::tag::Bot}) {
    // Nothing below changes the scene, so the engine's own list stays valid through the loop.
    for (GameObject* obj : engine().objectsWithTag(tag)) {
      if (!obj->isAlive() || std::find(seen.begin(), seen.end(), obj) != seen.end()) continue;
      if (isLocalAvatar(*obj)) self = entries.size();
      if (tag == registry::tag::Player) ++players;
      if (m_legHints.size() <= entries.size()) m_legHints.resize(entries.size() + 1, 0);
      entries.push_back(RaceEntry{progressAlong(m_route, obj->position(), m_legHints[entries.size()]), -1});
      seen.push_back(obj);
    }
  }
  m_contestants = static_cast<int>(entries.size());
  if (self < entries.size()) {
    m_place = placeOf(entries, self);
    m_progress = entries[self].finishOrder >= 0 ? 1.0f : entries[self].progress;
  }
  if (PlaceText) PlaceText->setText(m_place > 0 ? ordinal(m_place) + " / " + std::to_string(m_contestants) : "");
  if (ProgressText) ProgressText->setText(std::to_string(math::roundToInt(m_progress * 100)) + "%");
  if (ProgressBar) ProgressBar->setFillAmount(m_progress);
  if (QualifiedText && goal) {
    // The room's player count, as the finish line counts them; offline, the avatars in the level.
    auto* n = net::networkOrNull();
    const int room = n && n->inRoom() ? n->playerCount() : players;
    QualifiedText->setText(std::to_string(goal->finishers().size()) + " / " + std::to_string(room));
  }
}

}  // namespace ka::match
