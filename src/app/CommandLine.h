// The command-line set-up every program of the project shares (CLI11 underneath): one help layout,
// `--help` prints the help and exits 0, and a refused command line prints "<program>: <what was
// wrong>" (naming the option) and exits 2. Values are checked strictly: each binder below refuses
// anything but the whole text of a value in its range. CLI11 itself stays out of this header; the
// .cpp files that declare options include <CLI/CLI.hpp>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace ka::cli {

/// The shared look and rules: help layout, `-h,--help`, the last of a repeated option wins.
void configure(CLI::App& app);

/// Parses `args` (without the program name). Returns "" when they are accepted (`help` is set when
/// --help was asked for), else the message naming what was refused.
std::string parse(CLI::App& app, std::vector<std::string> args, bool& help);

/// For a main: -1 when the program should go on; otherwise the exit code after printing the help on
/// stdout (0) or the refusal on stderr (2).
int parseMain(CLI::App& app, int argc, char** argv);

/// Prints "<program>: <error>" and where to find the options on stderr; returns 2.
int refuse(const std::string& program, const std::string& error);

/// The message of a refusal found after parsing, worded as the parser's own.
std::string refusal(const std::string& option, const std::string& what);

// Binders: one option each, its check included. Each returns the option to chain exclusions,
// needs or a type name onto.

/// A whole number from `lo` to `hi`.
CLI::Option* wholeNumber(CLI::App& app, const std::string& name, std::uint64_t& out, std::uint64_t lo, std::uint64_t hi,
                         const std::string& help);
CLI::Option* wholeNumber(CLI::App& app, const std::string& name, int& out, int lo, int hi, const std::string& help);

/// A finite number in [lo, hi], or (lo, hi] with `aboveLo`. `what` words it in the refusal, e.g.
/// "a number of seconds above 0".
struct Span {
  double lo = 0;
  double hi = 0;
  bool aboveLo = false;
  std::string what;
};
CLI::Option* number(CLI::App& app, const std::string& name, double& out, const Span& span, const std::string& help);

/// One of the `choices`, exactly.
CLI::Option* choice(CLI::App& app, const std::string& name, std::string& out, const std::vector<std::string>& choices,
                    const std::string& help);

/// Any non-empty text; `what` words it in the refusal ("a file name").
CLI::Option* text(CLI::App& app, const std::string& name, std::string& out, const std::string& what,
                  const std::string& help);
CLI::Option* text(CLI::App& app, const std::string& name, std::filesystem::path& out, const std::string& what,
                  const std::string& help);

/// "WxH", each a whole number from 64 to 16384, such as 720x1280.
bool parseSize(const std::string& text, int& width, int& height);
CLI::Option* size(CLI::App& app, const std::string& name, int& width, int& height, const std::string& help);

}  // namespace ka::cli
