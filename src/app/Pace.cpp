/*
 * Spaces out frames by keeping a due time that each frame pushes back by its game time divided by
 * the ratio.
 */
#include "app/Pace.h"

#include <algorithm>

namespace ka::app {

double UnpacedPace::waitBefore(double frameSeconds, double now) {
  if (!m_started) {
    m_started = true;
    m_due = now;
  }
  // With ratio 60 and catch-up 2, a frame of 0.6 s moves the due time by 0.01 s; after a 30 s
  // stall it restarts from 2 s ago.
  m_due = std::max(m_due, now - m_catchUp) + frameSeconds / m_ratio;
  return std::max(0.0, m_due - now);
}

}  // namespace ka::app
