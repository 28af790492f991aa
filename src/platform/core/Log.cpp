/*
 * Sends each line first to the registered captures and then, if the console is on and the level
 * passes, to stderr or the test sink. Console lines pass through a map of open one-second windows:
 * the first occurrence prints and opens a window, later ones only raise its count, and closing the
 * window prints that count. All of this lives in one shared state behind one mutex. A capture has
 * its own mutex, taken after the shared one when a line is written, so the reverse order would
 * risk a deadlock.
 */
#include "platform/core/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/core/LogTesting.h"

namespace ka::log {

struct Capture::Impl {
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

namespace {

using Clock = std::chrono::steady_clock;
// Log time is real time: a game running at --time-scale 0 still gets one count per real second.
constexpr auto kRepeatWindow = std::chrono::seconds(1);

/// A console line seen in the current window: printed once, its repeats counted.
struct Repeat {
  Level level;
  std::string text;
  Clock::time_point windowEnd;
  // Leaves out the first occurrence, which was already printed: three identical lines in one
  // window give a count of 2.
  long count = 0;
  std::uint64_t order = 0;  ///< first print, so counts due together come out in that order
};

struct State {
  std::mutex mutex;
  Level consoleLevel = Level::Info;
  bool consoleEnabled = true;
  std::vector<Capture::Impl*> captures;
  // Keyed by source location and text.
  std::unordered_map<std::string, Repeat> repeats;
  // Earliest windowEnd in repeats, or max when the map is empty. Code that adds, reopens or
  // removes windows must keep it so, because emitDue returns early on it.
  Clock::time_point nextDue = Clock::time_point::max();
  std::uint64_t printed = 0;
  testing::Clock clock;
  testing::ConsoleSink sink;
};

void flushAtExit() { flushAll(); }

State& state() {
  // Never destroyed: objects torn down at exit may still log.
  static State* s = [] {
    auto* st = new State;
    std::atexit(flushAtExit);
    return st;
  }();
  return *s;
}

const char* prefix(Level level) {
  switch (level) {
    case Level::Info:
      return "[info] ";
    case Level::Warning:
      return "[warning] ";
    case Level::Error:
      return "[error] ";
  }
  return "";
}

// Called with the state mutex held, so an installed clock must not log: the mutex is not
// recursive. The same goes for the sink in print.
Clock::time_point now(const State& s) { return s.clock ? s.clock() : Clock::now(); }

void print(State& s, Level level, std::string_view text) {
  if (s.sink) {
    std::string line = prefix(level);
    line += text;
    s.sink(line);
    return;
  }
  // The precision bounds the read, since a string_view need not end in a null character.
  std::fprintf(stderr, "%s%.*s\n", prefix(level), static_cast<int>(text.size()), text.data());
}

/// Prints the counts of the windows that are over (all of them with `all`). A window that counted
/// repeats opens the next one, so a line repeated every frame prints one count per second; a quiet
/// window is dropped and the line's next occurrence prints at once. Caller holds the lock.
void emitDue(State& s, Clock::time_point t, bool all) {
  if (!all && t < s.nextDue) return;
  // Iterators are gathered first so they can be sorted, and so the map is not erased from while it
  // is being walked. Erasing one element of an unordered_map leaves iterators to the others valid.
  std::vector<std::unordered_map<std::string, Repeat>::iterator> due;
  for (auto it = s.repeats.begin(); it != s.repeats.end(); ++it)
    if (all || it->second.windowEnd <= t) due.push_back(it);
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    const Repeat& x = a->second;
    const Repeat& y = b->second;
    return x.windowEnd != y.windowEnd ? x.windowEnd < y.windowEnd : x.order < y.order;
  });
  for (auto it : due) {
    Repeat& r = it->second;
    if (r.count == 0) {
      s.repeats.erase(it);
      continue;
    }
    print(s, r.level, r.text + " … repeated " + std::to_string(r.count) + (r.count == 1 ? " time" : " times"));
    r.count = 0;
    // The new window runs from now, not from the old end: one that ended at 1.0 s but is handled
    // at 1.3 s next ends at 2.3 s.
    r.windowEnd = t + kRepeatWindow;
  }
  s.nextDue = Clock::time_point::max();
  for (const auto& [key, r] : s.repeats) s.nextDue = std::min(s.nextDue, r.windowEnd);
}

std::string repeatKey(Level level, std::string_view text, const SourceLocation& where) {
  std::string key = where.file_name();
  key += ':';
  key += std::to_string(where.line());
  key += ':';
  key += static_cast<char>('0' + static_cast<int>(level));
  key += text;
  return key;
}

}  // namespace

void write(Level level, std::string_view text, SourceLocation where) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Runs before the console checks, so captures also get lines that the console filters out or
  // collapses.
  for (Capture::Impl* c : s.captures) {
    std::lock_guard clock(c->mutex);
    c->entries.push_back({level, std::string(text)});
  }
  if (!s.consoleEnabled || level < s.consoleLevel) return;
  const Clock::time_point t = now(s);
  // Must come before the lookup: it drops an expired window without repeats, so this line prints
  // again instead of being counted in it.
  emitDue(s, t, false);
  auto [it, first] = s.repeats.try_emplace(repeatKey(level, text, where));
  if (!first) {
    ++it->second.count;
    return;
  }
  it->second = Repeat{level, std::string(text), t + kRepeatWindow, 0, ++s.printed};
  s.nextDue = std::min(s.nextDue, it->second.windowEnd);
  print(s, level, text);
}

void info(std::string_view text, SourceLocation where) { write(Level::Info, text, where); }
void warning(std::string_view text, SourceLocation where) { write(Level::Warning, text, where); }
void error(std::string_view text, SourceLocation where) { write(Level::Error, text, where); }

void flush() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.repeats.empty()) return;
  emitDue(s, now(s), false);
}

void flushAll() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  emitDue(s, now(s), true);
}

void setConsoleLevel(Level level) {
  std::lock_guard lock(state().mutex);
  state().consoleLevel = level;
}

void setConsoleEnabled(bool enabled) {
  std::lock_guard lock(state().mutex);
  state().consoleEnabled = enabled;
}

// Matching is case-sensitive, and `out` keeps its old value on failure.
bool parseLevel(std::string_view text, Level& out) {
  if (text == "info") out = Level::Info;
  else if (text == "warning") out = Level::Warning;
  else if (text == "error") out = Level::Error;
  else return false;
  return true;
}

namespace testing {

void setClock(Clock clock) {
  std::lock_guard lock(state().mutex);
  state().clock = std::move(clock);
}

void setConsoleSink(ConsoleSink sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

void resetRepeats() {
  std::lock_guard lock(state().mutex);
  state().repeats.clear();
  state().nextDue = std::chrono::steady_clock::time_point::max();
}

}  // namespace testing

Capture::Capture() : m_impl(new Impl) {
  std::lock_guard lock(state().mutex);
  state().captures.push_back(m_impl);
}

Capture::~Capture() {
  {
    // Writers walk the captures under this mutex, so once the pointer is removed none can still be
    // using it and the delete can follow.
    std::lock_guard lock(state().mutex);
    auto& v = state().captures;
    v.erase(std::remove(v.begin(), v.end(), m_impl), v.end());
  }
  delete m_impl;
}

// Returns a copy made under the lock, so the caller can read it while other threads keep logging.
std::vector<Entry> Capture::entries() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->entries;
}

int Capture::count(std::string_view text) const {
  std::lock_guard lock(m_impl->mutex);
  return static_cast<int>(
      std::count_if(m_impl->entries.begin(), m_impl->entries.end(), [&](const Entry& e) { return e.text == text; }));
}

int Capture::count(std::string_view text, Level level) const {
  std::lock_guard lock(m_impl->mutex);
  return static_cast<int>(std::count_if(m_impl->entries.begin(), m_impl->entries.end(),
                                        [&](const Entry& e) { return e.text == text && e.level == level; }));
}

bool Capture::contains(std::string_view part) const {
  std::lock_guard lock(m_impl->mutex);
  return std::any_of(m_impl->entries.begin(), m_impl->entries.end(),
                     [&](const Entry& e) { return e.text.find(part) != std::string::npos; });
}

void Capture::clear() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->entries.clear();
}

}  // namespace ka::log
