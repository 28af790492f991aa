#include "platform/core/Log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace ka::log {

struct Capture::Impl {
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

namespace {

struct State {
  std::mutex mutex;
  Level consoleLevel = Level::Info;
  bool consoleEnabled = true;
  std::vector<Capture::Impl*> captures;
};

State& state() {
  static State s;
  return s;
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

}  // namespace

void write(Level level, std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.consoleEnabled && level >= s.consoleLevel) {
    std::fprintf(stderr, "%s%.*s\n", prefix(level), static_cast<int>(text.size()), text.data());
  }
  for (Capture::Impl* c : s.captures) {
    std::lock_guard clock(c->mutex);
    c->entries.push_back({level, std::string(text)});
  }
}

void info(std::string_view text) { write(Level::Info, text); }
void warning(std::string_view text) { write(Level::Warning, text); }
void error(std::string_view text) { write(Level::Error, text); }

void setConsoleLevel(Level level) {
  std::lock_guard lock(state().mutex);
  state().consoleLevel = level;
}

void setConsoleEnabled(bool enabled) {
  std::lock_guard lock(state().mutex);
  state().consoleEnabled = enabled;
}

bool parseLevel(std::string_view text, Level& out) {
  if (text == "info") out = Level::Info;
  else if (text == "warning") out = Level::Warning;
  else if (text == "error") out = Level::Error;
  else return false;
  return true;
}

Capture::Capture() : m_impl(new Impl) {
  std::lock_guard lock(state().mutex);
  state().captures.push_back(m_impl);
}

Capture::~Capture() {
  {
    std::lock_guard lock(state().mutex);
    auto& v = state().captures;
    v.erase(std::remove(v.begin(), v.end(), m_impl), v.end());
  }
  delete m_impl;
}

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
