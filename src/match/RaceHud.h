// The race HUD of a level with a finish line: round timer, the local player's place among the
// contestants and progress along the course, and how many players have qualified. Reads the level's
// GameManager (start and route points) and Goal (timer, finishers); writes only its own widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/ui/Widgets.h"

namespace ka::match {

class GameManager;
class Goal;

/// Where `p` is along the polyline `route`: the arc length up to the nearest point of the nearest
/// segment, as a fraction of the whole length (0 at the first point, 1 at the last). 0 for a route of
/// fewer than two points or no length.
float routeProgress(const std::vector<Vec3>& route, Vec3 p);

/// One leg of a route with its length worked out once, for measuring many positions along it.
struct RouteSegment {
  Vec3 start{0};
  Vec3 along{0};  ///< to the next point
  float length2 = 0;
  float length = 0;
  float before = 0;  ///< length of the legs before this one, added up leg by leg
  Vec3 middle{0};    ///< with `length / 2`, a ball holding the whole leg
};
std::vector<RouteSegment> routeSegments(const std::vector<Vec3>& route);
/// routeProgress over the legs of routeSegments (the same figure).
float progressAlong(const std::vector<RouteSegment>& route, Vec3 p);
/// The same, searching from leg `hint` first (any value will do; the nearest leg of the last
/// position is the quickest), and leaving there the nearest leg of `p`.
float progressAlong(const std::vector<RouteSegment>& route, Vec3 p, std::size_t& hint);

/// One contestant as the place is decided: finishers first in the order they crossed, then the
/// others by progress.
struct RaceEntry {
  float progress = 0;
  int finishOrder = -1;  ///< 0 for the first finisher; -1 while on the course
};

/// 1-based place of `entries[self]`. Ties on progress go to `self`: a player level with a rival is
/// not shown behind it.
int placeOf(const std::vector<RaceEntry>& entries, std::size_t self);

/// "1st", "2nd", "3rd", "4th", … "11th", "12th", "13th", "21st".
std::string ordinal(int n);

/// The course as the HUD measures it: the spawn points' centre, the route points (the middle of the
/// level's bot routes at each index) and the finish volume.
std::vector<Vec3> courseRoute(const GameManager& level, const Goal* goal);

/// Lives on the RaceHud template that a level's canvas instantiates. Missing widgets are skipped; a
/// level without a Goal shows no timer and no qualified count.
class RaceHud : public Component {
public:
  Ref<ui::Text> TimerText;
  Ref<ui::Text> PlaceText;
  Ref<ui::Text> ProgressText;
  Ref<ui::Image> ProgressBar;
  Ref<ui::Text> QualifiedText;

  RaceHud() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Update() override;

  /// The local player's place and progress as last shown (tests).
  int place() const { return m_place; }
  int contestants() const { return m_contestants; }
  float progress() const { return m_progress; }

private:
  std::vector<RouteSegment> m_route;
  std::vector<RaceEntry> m_entries;  ///< kept between frames for their room only
  std::vector<GameObject*> m_seen;
  std::vector<std::size_t> m_legHints;  ///< by place in m_entries: the nearest leg last frame
  int m_place = 0;
  int m_contestants = 0;
  float m_progress = 0;
};

}  // namespace ka::match
