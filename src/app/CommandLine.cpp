/*
 * Builds command-line options on CLI11 and turns every parse outcome into a text or an exit code.
 * Each option helper registers a check, which returns an empty string or a refusal, and a store
 * step that CLI11 runs only after the check passes. Outputs are bound by reference, so the
 * caller's variables must outlive the parse. Call configure before adding options, since CLI11
 * copies the option defaults into an option when it is created.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <CLI/CLI.hpp>

namespace ka::cli {

namespace {

/// Help lines as "  --name VALUE   what it does": the relations between options are in the texts.
class Layout : public CLI::Formatter {
public:
  Layout() { column_width(24); }
  std::string make_option_opts(const CLI::Option* opt) const override {
    // Flags take no value, so nothing follows their name. Other options show just the type name,
    // without CLI11's usual notes on defaults and requirements.
    if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return {};
    return " " + opt->get_type_name();
  }
};

/// The whole text is one number of type T (no sign for unsigned, no spaces, no hex).
template <class T>
bool readAll(const std::string& text, T& out) {
  if (text.empty()) return false;
  // from_chars stops at the first character it can't use, so "12x" parses as 12 and fails only on
  // the end test. `out` may therefore have changed even when this returns false.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// from_chars accepts "inf" and "nan" for doubles, hence the extra test.
bool finite(const std::string& text, double& out) { return readAll(text, out) && std::isfinite(out); }

std::string got(const std::string& what, const std::string& value) {
  return "expects " + what + ", got '" + value + "'";
}

std::string wholeWhat(std::uint64_t lo, std::uint64_t hi) {
  // The largest 64-bit value stands for "no upper limit", so lo 1 reads "a whole number 1 or
  // above".
  if (hi == std::numeric_limits<std::uint64_t>::max())
    return lo == 0 ? "a whole number" : "a whole number " + std::to_string(lo) + " or above";
  return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

CLI::Option* unsignedOption(CLI::App& app, const std::string& name, std::uint64_t lo, std::uint64_t hi,
                            std::function<void(std::uint64_t)> store, const std::string& help) {
  return app
      .add_option_function<std::string>(
          name,
          [store = std::move(store)](const std::string& v) {
            std::uint64_t n = 0;
            // The result can be ignored: the check below has already accepted this same text.
            readAll(v, n);
            store(n);
          },
          help)
      ->check([lo, hi](const std::string& v) {
        std::uint64_t n = 0;
        return readAll(v, n) && n >= lo && n <= hi ? std::string() : got(wholeWhat(lo, hi), v);
      })
      ->type_name("N");
}

}  // namespace

void configure(CLI::App& app) {
  app.formatter(std::make_shared<Layout>());
  app.set_help_flag("-h,--help", "show this text");
  // A repeated option is not an error: "--frames 10 --frames 20" gives 20.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Returns the error text, empty on success and also when help was asked for, so callers must look
// at `help` too. The derived exceptions have to be caught before ParseError, their base.
std::string parse(CLI::App& app, std::vector<std::string> args, bool& help) {
  help = false;
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(std::move(args));
  } catch (const CLI::CallForHelp&) {
    help = true;
  } catch (const CLI::ArgumentMismatch& e) {
    // "--frames: 1 required N missing" says it the parser's way.
    const std::string what = e.what();
    const auto colon = what.find(": ");
    // 8 is the length of " missing". The example above becomes "--frames: needs a value".
    const bool missing = colon != std::string::npos && what.size() > 8 && what.ends_with(" missing");
    return missing ? what.substr(0, colon) + ": needs a value" : what;
  } catch (const CLI::ParseError& e) {
    return e.what();
  }
  return {};
}

// Returns -1 when the program should go on, otherwise the exit code: 0 after printing help, 2
// after a refusal. argv[0] is skipped, so argc must be at least 1.
int parseMain(CLI::App& app, int argc, char** argv) {
  bool help = false;
  const std::string error = parse(app, std::vector<std::string>(argv + 1, argv + argc), help);
  if (!error.empty()) return refuse(app.get_name(), error);
  if (help) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  }
  return -1;
}

int refuse(const std::string& program, const std::string& error) {
  std::fprintf(stderr, "%s: %s\nrun '%s --help' for the options\n", program.c_str(), error.c_str(), program.c_str());
  return 2;
}

// Same "option: text" shape as the messages from parse.
std::string refusal(const std::string& option, const std::string& what) { return option + ": " + what; }

CLI::Option* wholeNumber(CLI::App& app, const std::string& name, std::uint64_t& out, std::uint64_t lo, std::uint64_t hi,
                         const std::string& help) {
  return unsignedOption(
      app, name, lo, hi, [&out](std::uint64_t n) { out = n; }, help);
}

CLI::Option* wholeNumber(CLI::App& app, const std::string& name, int& out, int lo, int hi, const std::string& help) {
  // A negative `lo` would wrap to a huge unsigned bound, so it is raised to 0; negative input is
  // refused either way. `hi` must not be negative. The cast back to int loses nothing because n is
  // at most `hi`.
  return unsignedOption(
      app, name, static_cast<std::uint64_t>(std::max(lo, 0)), static_cast<std::uint64_t>(hi),
      [&out](std::uint64_t n) { out = static_cast<int>(n); }, help);
}

CLI::Option* number(CLI::App& app, const std::string& name, double& out, const Span& span, const std::string& help) {
  return app
      .add_option_function<std::string>(
          name, [&out](const std::string& v) { finite(v, out); }, help)
      ->check([span](const std::string& v) {
        double x = 0;
        // `aboveLo` excludes the lower bound itself: with lo 0, "0" is refused but "0.1" passes.
        // The upper bound is always included.
        const bool ok = finite(v, x) && (span.aboveLo ? x > span.lo : x >= span.lo) && x <= span.hi;
        return ok ? std::string() : got(span.what, v);
      })
      ->type_name("X");
}

CLI::Option* choice(CLI::App& app, const std::string& name, std::string& out, const std::vector<std::string>& choices,
                    const std::string& help) {
  // Two choices read "a or b"; three read "one of a, b, c".
  std::string list = choices.size() == 2 ? choices[0] + " or " + choices[1] : "one of";
  if (choices.size() != 2)
    for (std::size_t i = 0; i < choices.size(); ++i) list += (i ? ", " : " ") + choices[i];
  return app.add_option(name, out, help)
      ->check([choices, list](const std::string& v) {
        return std::find(choices.begin(), choices.end(), v) != choices.end() ? std::string() : got(list, v);
      })
      ->type_name("TEXT");
}

CLI::Option* text(CLI::App& app, const std::string& name, std::string& out, const std::string& what,
                  const std::string& help) {
  return app.add_option(name, out, help)
      ->check([what](const std::string& v) { return v.empty() ? "expects " + what : std::string(); })
      ->type_name("TEXT");
}

CLI::Option* text(CLI::App& app, const std::string& name, std::filesystem::path& out, const std::string& what,
                  const std::string& help) {
  return app
      .add_option_function<std::string>(
          name, [&out](const std::string& v) { out = v; }, help)
      ->check([what](const std::string& v) { return v.empty() ? "expects " + what : std::string(); })
      ->type_name("PATH");
}

// Splits at the first 'x', so "720x1280x2" fails on its second half, "1280x2". Width and height
// are written only once both are valid.
bool parseSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  unsigned w = 0, h = 0;
  if (!readAll(text.substr(0, x), w) || !readAll(text.substr(x + 1), h)) return false;
  if (w < 64 || h < 64 || w > 16384 || h > 16384) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

CLI::Option* size(CLI::App& app, const std::string& name, int& width, int& height, const std::string& help) {
  return app
      .add_option_function<std::string>(
          name, [&width, &height](const std::string& v) { parseSize(v, width, height); }, help)
      ->check([](const std::string& v) {
        int w = 0, h = 0;
        return parseSize(v, w, h) ? std::string() : got("WxH, two whole numbers from 64 to 16384 such as 720x1280", v);
      })
      ->type_name("WxH");
}

}  // namespace ka::cli
