/*
 * Turns the game's command-line arguments into a filled Options value or a message naming what was
 * refused, and produces the help text from the same declarations. A local object declares the
 * options on a CLI11 app, and parsing then writes the values through references, many straight
 * into Options and a few into the object itself. Those few are converted in a last step that runs
 * only after an accepted parse without --help. The app keeps references into both Options and the
 * declaring object, so both must stay in place until it has finished parsing.
 */
#include "app/Options.h"

#include <charconv>
#include <limits>
#include <optional>

#include <CLI/CLI.hpp>

#include "app/CommandLine.h"
#include "economy/Catalogue.h"

namespace ka::app {

namespace {

// Both --stop-after and --screenshot-stage accept exactly these spellings. The help of
// --stop-after repeats them by hand, so a change here needs one there too.
const std::vector<std::string> kStages = {"shop open",    "bought",       "wearing",        "connected", "room",
                                          "waiting room", "level loaded", "countdown done", "finished",  "end page"};

/// "" when `id` names an entry of the built-in catalogue (what the shop sells), else the refusal.
std::string catalogueIdCheck(const std::string& id) {
  // The catalogue is built anew for each value checked. Membership decides, not a numeric range:
  // the first and last ids only word the refusal, which needs a catalogue with at least one item.
  const economy::ItemManager catalogue = economy::builtInCatalogue();
  for (const economy::Item2& item : catalogue.newAllItems)
    if (item.itemID == id) return {};
  return "expects the id of an item the shop sells (" + catalogue.newAllItems.front().itemID + " to " +
         catalogue.newAllItems.back().itemID + "), got '" + id + "'";
}

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

/// "HOST:PORT" with a non-empty host and a port from 1 to 65535.
std::optional<HostPort> splitHostPort(const std::string& text) {
  // The last colon splits, so a host may contain colons itself: "::1:7000" gives host "::1" and
  // port 7000. A colon at position 0 means an empty host and is refused.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  unsigned port = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  // Parsed into a wider type than the port, so 70000 reaches the range check instead of wrapping
  // to 4464. from_chars skips no blanks and takes no sign for an unsigned; "80x" stops before
  // `last` and is refused, as is an empty port.
  auto [ptr, ec] = std::from_chars(first, last, port);
  if (first == last || ec != std::errc() || ptr != last || port == 0 || port > 65535) return std::nullopt;
  return HostPort{text.substr(0, colon), static_cast<std::uint16_t>(port)};
}

/// Every option once: its value check, what it excludes or needs, and its help line. A few values
/// wait here until the parse is done (`finish`).
struct Declared {
  // Written during the parse, so the caller's Options must outlive it. The object itself must not
  // be copied or moved either: the app refers to its fields, and the --server callback holds
  // `this`.
  Options& o;
  // These defaults count even when the option is absent, because `finish` converts both texts
  // regardless and overwrites what Options held.
  std::string bots = "on";
  std::string level = "4";
  // Kept apart from Options, where the frame limit is optional: --frames 0 ends the run before its
  // first frame, while no --frames means no limit.
  std::uint64_t frames = 0;
  // The app owns the options behind these pointers; they are kept to ask after the parse whether
  // each was given, which a value equal to its default cannot tell.
  CLI::Option* framesOption = nullptr;
  CLI::Option* windowSize = nullptr;
  CLI::Option* seed = nullptr;
  CLI::Option* after = nullptr;

  explicit Declared(CLI::App& app, Options& options) : o(options) {
    cli::configure(app);
    app.name("knockabout");
    app.description(
        "Knockabout, the online party game: a window with touch, keyboard and mouse controls.\n"
        "Without a display: knockabout --headless --autoplay plays a match by itself.");
    constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
    auto* headless = app.add_flag("--headless", o.headless, "run without a window");
    auto* fullscreen = app.add_flag("--fullscreen", o.fullscreen, "open the window full screen");
    windowSize = cli::size(app, "--window-size", o.windowWidth, o.windowHeight,
                           "open a W x H pixel window (default 1280x720), e.g. 720x1280 for portrait")
                     ->excludes(headless)
                     ->excludes(fullscreen);
    framesOption = cli::wholeNumber(app, "--frames", frames, 0, kAny, "run N frames, then exit");
    cli::text(app, "--assets", o.assetsDir, "a folder", "design data folder (default: the built-in assets)")
        ->type_name("DIR");
    cli::text(app, "--data-dir", o.dataDir, "a folder",
              "where settings and saves live (default: $XDG_DATA_HOME/knockabout)")
        ->type_name("DIR");
    seed = cli::wholeNumber(app, "--seed", o.seed, 0, kAny, "seed of this process's random numbers")->type_name("S");
    cli::number(app, "--time-scale", o.timeScale, {0, std::numeric_limits<double>::max(), false, "a number 0 or above"},
                "game time runs X times as fast as real time (0: as fast as possible, --headless only)");
    app.add_option_function<std::string>(
           "--server",
           [this](const std::string& v) {
             // CLI11 runs the check below before this callback, so `hp` holds a value here.
             // Without that check, a text that does not split would dereference an empty optional.
             auto hp = splitHostPort(v);
             o.server = v;
             o.serverHost = hp->host;
             o.serverPort = hp->port;
           },
           "play on this room server instead of the built-in one")
        ->check([](const std::string& v) {
          // CLI11 takes an empty string from a check as acceptance and anything else as the
          // refusal.
          return splitHostPort(v) ? std::string() : "expects HOST:PORT with a port from 1 to 65535, got '" + v + "'";
        })
        ->type_name("HOST:PORT");
    auto* screenshot = cli::text(app, "--screenshot", o.screenshot, "a file name",
                                 "save a PNG of the window to FILE, then exit (needs a window)")
                           ->type_name("FILE")
                           ->excludes(headless);
    after = cli::number(app, "--after", o.after, {0, 1e6, false, "a number of seconds from 0 to 1000000"},
                        "take the screenshot after this much game time (default 0; with --screenshot-stage,\n"
                        "counted from that stage)")
                ->type_name("SECONDS")
                ->needs(screenshot);

    auto* autoplay =
        app.add_flag("--autoplay", o.autoplay, "play the match through the menu by itself (stage lines on stdout)");
    cli::choice(app, "--mode", o.mode, {"quick", "league"}, "autoplay: the match mode (default quick)")
        ->type_name("quick|league")
        ->needs(autoplay);
    cli::wholeNumber(app, "--players", o.players, 1, 12, "autoplay: players the room waits for, 1 to 12 (default 1)")
        ->needs(autoplay);
    cli::choice(app, "--bots", bots, {"on", "off"}, "autoplay: fill the empty places with bots (default on)")
        ->type_name("on|off")
        ->needs(autoplay);
    cli::text(app, "--name", o.name, "a non-empty name", "autoplay: the player name typed in the menu")
        ->type_name("NAME")
        ->needs(autoplay);
    auto* create = cli::text(app, "--create", o.createRoom, "a room name", "autoplay: create the room NAME")
                       ->type_name("NAME")
                       ->needs(autoplay);
    auto* join =
        cli::text(app, "--join", o.joinRoom, "a room name", "autoplay: join the room NAME, retrying until it exists")
            ->type_name("NAME")
            ->needs(autoplay)
            ->excludes(create);
    // Together with the exclusion on --join, this lets at most one of --create, --join and
    // --join-from-list through.
    cli::text(app, "--join-from-list", o.joinFromList, "a room name",
              "autoplay: join the lobby and tap the row of room NAME in the room browser once it is listed")
        ->type_name("NAME")
        ->needs(autoplay)
        ->excludes(create)
        ->excludes(join);
    // A choice among one-digit texts rather than a number, since `finish` reads only the first
    // character: a level "10" would become 1.
    cli::choice(app, "--level", level, {"4", "5", "6", "7"}, "autoplay: the quick-play level, 4 to 7 (default 4)")
        ->type_name("N")
        ->needs(autoplay);
    cli::text(app, "--summary-json", o.summaryJson, "a file name",
              "autoplay: write the stages reached and the rewards to FILE")
        ->type_name("FILE")
        ->needs(autoplay);
    // The `true` leaves the lower bound out: 0 is refused and 10000000 accepted, whereas --after
    // passes `false` and accepts 0.
    cli::number(app, "--timeout", o.timeout, {0, 1e7, true, "a number of seconds above 0, up to 10000000"},
                "autoplay: give up after this much game time (default 900)")
        ->type_name("SECONDS")
        ->needs(autoplay);
    // The id check is added to the binder's own refusal of empty text. The range in the help is
    // fixed text, while the refusal takes its ids from the catalogue.
    cli::text(app, "--buy", o.buy, "a catalogue id",
              "autoplay: in the menu, buy item ID in the shop and wear it from the wardrobe before\n"
              "playing (ids 1 to 81; the coins come from earlier matches)")
        ->check(catalogueIdCheck)
        ->type_name("ID")
        ->needs(autoplay);
    cli::choice(app, "--stop-after", o.stopAfter, kStages,
                "autoplay: exit 0 once STAGE is reached (shop open, bought, wearing, connected,\n"
                "room, waiting room, level loaded, countdown done, finished, end page)")
        ->type_name("STAGE")
        ->needs(autoplay);
    cli::choice(app, "--screenshot-stage", o.screenshotStage, kStages,
                "autoplay: take the screenshot --after seconds after STAGE is reached\n"
                "(one of the --stop-after stages)")
        ->type_name("STAGE")
        ->needs(autoplay)
        ->needs(screenshot);
  }

  /// What the parse knew: given or not, and the values kept aside.
  void finish() {
    // Runs only after an accepted parse; before it, the counts are still zero and the texts hold
    // their defaults.
    if (framesOption->count()) o.frames = frames;
    o.windowSizeGiven = windowSize->count() > 0;
    o.seedGiven = seed->count() > 0;
    o.afterGiven = after->count() > 0;
    o.bots = bots == "on";
    // The choice check guarantees one digit from 4 to 7, so '6' - '0' gives 6.
    o.level = level[0] - '0';
  }
};

}  // namespace

// Nothing is parsed here; the app and Options exist only so that the help comes from the same
// declarations as the parse.
std::string usage() {
  CLI::App app;
  Options o;
  Declared declared(app, o);
  return app.help();
}

// `args` excludes the program name. The caller must look at `error` first, then `help`: in both
// cases the return comes before `finish`, leaving the frame limit, the given-flags, bots and level
// unset from the command line.
ParseResult parseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  CLI::App app;
  Declared declared(app, o);
  r.error = cli::parse(app, args, o.help);
  if (!r.error.empty() || o.help) return r;
  declared.finish();
  // Checks on a value together with another option, which the declarations cannot say.
  if (o.timeScale == 0 && !o.headless) r.error = cli::refusal("--time-scale", "0 needs --headless");
  return r;
}

}  // namespace ka::app
