// Engine log: information, warning and error lines to a console sink and to capture sinks.
// Thread-safe; the game logs from its one game thread, the server from its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ka::log {

enum class Level { Info = 0, Warning = 1, Error = 2 };

struct Entry {
  Level level;
  std::string text;
};

void info(std::string_view text);
void warning(std::string_view text);
void error(std::string_view text);
void write(Level level, std::string_view text);

/// Console lines below this level are not printed (capture sinks still see them).
void setConsoleLevel(Level level);
/// Parses "info", "warning" or "error"; returns false for anything else.
bool parseLevel(std::string_view text, Level& out);
/// Turns the console sink off (for example under benchmarks) or back on.
void setConsoleEnabled(bool enabled);

/// Collects every line written while it lives. Tests read `entries()`.
class Capture {
public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Entry> entries() const;
  /// Number of lines with exactly this text (any level, or the given one).
  int count(std::string_view text) const;
  int count(std::string_view text, Level level) const;
  /// True if some line contains `part`.
  bool contains(std::string_view part) const;
  void clear();

  struct Impl;  ///< shared with the log's writer

private:
  Impl* m_impl;
};

}  // namespace ka::log
