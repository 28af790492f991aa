// Test seams of the log: a clock for the repeat window and a sink for what the console prints.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace ka::log::testing {

using Clock = std::function<std::chrono::steady_clock::time_point()>;
/// Null restores the real clock.
void setClock(Clock clock);

/// Receives each console line (prefix included, no newline) instead of stderr; null restores stderr.
using ConsoleSink = std::function<void(std::string_view line)>;
void setConsoleSink(ConsoleSink sink);

/// Forgets every open repeat window without printing (between test cases).
void resetRepeats();

}  // namespace ka::log::testing
