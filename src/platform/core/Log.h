// Engine log: information, warning and error lines to a console sink and to capture sinks.
// Thread-safe; the game logs from its one game thread, the server from its own.
//
// The console collapses repeats: a line with the same text from the same source location within a
// second of its first print is counted instead of printed, and one "<text> … repeated N times" line
// follows when the second is over (on the next log call, on `flush()`, which the engine calls every
// frame, or at exit). Capture sinks see every line as written: tests and tools count the game's lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace ka::log {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
/// clang 14 on libstdc++ 12 (the fuzz build) has no std::source_location; its builtins give the same.
struct SourceLocation {
  const char* file = "";
  unsigned lineNumber = 0;
  static constexpr SourceLocation current(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) {
    return {f, l};
  }
  constexpr const char* file_name() const { return file; }
  constexpr unsigned line() const { return lineNumber; }
};
#endif

enum class Level { Info = 0, Warning = 1, Error = 2 };

struct Entry {
  Level level;
  std::string text;
};

void info(std::string_view text, SourceLocation where = SourceLocation::current());
void warning(std::string_view text, SourceLocation where = SourceLocation::current());
void error(std::string_view text, SourceLocation where = SourceLocation::current());
void write(Level level, std::string_view text, SourceLocation where = SourceLocation::current());

/// Prints the repeat counts of lines whose second is over. Cheap when nothing is due.
void flush();
/// Prints every pending repeat count now, due or not (at exit).
void flushAll();

/// Console lines below this level are not printed (capture sinks still see them).
void setConsoleLevel(Level level);
/// Parses "info", "warning" or "error"; returns false for anything else.
bool parseLevel(std::string_view text, Level& out);
/// Turns the console sink off (for example under benchmarks) or back on.
void setConsoleEnabled(bool enabled);

/// Collects every line written while it lives, repeats included. Tests read `entries()`.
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
