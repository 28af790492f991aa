// The pace of unpaced game time (--time-scale 0) on a shared room server: as fast as the machine allows,
// but at most a fixed number of game seconds per real second.
#pragma once

namespace ka::app {

class UnpacedPace {
public:
  /// `ratio`: most game seconds per real second. `catchUp`: most real seconds the game may fall behind
  /// that pace and then make up at full speed.
  UnpacedPace(double ratio, double catchUp) : m_ratio(ratio), m_catchUp(catchUp) {}

  /// Real seconds to wait, at real time `now`, before a frame of `frameSeconds` game time; 0 when it is
  /// due. A game held back longer (a stall, a loaded machine) makes up only `catchUp`: otherwise it would
  /// make up the whole stall at full speed, where a cheap scene runs hundreds of times faster than real
  /// time, and a few real seconds there would pass as many minutes of game time.
  double waitBefore(double frameSeconds, double now);

private:
  double m_ratio;
  double m_catchUp;
  bool m_started = false;
  double m_due = 0;  ///< real time at which the game time run so far is due at the pace
};

}  // namespace ka::app
