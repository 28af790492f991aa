// The screenshot options of the game's command line: strict values and the combinations refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"

namespace ka::app {
namespace {

TEST(ScreenshotOptions, AcceptsAFileAndAGameTime) {
  // The exact comparison with 2.5 further down is sound because 2.5 has an exact binary form; a
  // value such as 0.1 would depend on the parsed type.
  auto r = parseOptions({"--screenshot", "out.png", "--after", "2.5"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.screenshot, "out.png");
  EXPECT_EQ(r.options.after, 2.5);
}

TEST(ScreenshotOptions, BadValuesAndCombinationsAreRefused) {
  // Each pair holds the arguments and a piece of the expected message. Only the "soon" case pins
  // the range and the quoted input. "nan" and "inf" matter because standard number parsing accepts
  // both spellings, so checking the syntax alone would let them through.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--screenshot"}, "--screenshot: needs a value"},
      {{"--screenshot", ""}, "--screenshot: expects a file name"},
      {{"--screenshot", "a.png", "--after", "soon"},
       "--after: expects a number of seconds from 0 to 1000000, got 'soon'"},
      {{"--screenshot", "a.png", "--after", "-1"}, "--after: expects a number of seconds"},
      {{"--screenshot", "a.png", "--after", "nan"}, "--after: expects a number of seconds"},
      {{"--screenshot", "a.png", "--after", "inf"}, "--after: expects a number of seconds"},
      {{"--after", "1"}, "--after requires --screenshot"},
      {{"--headless", "--screenshot", "a.png"}, "--headless excludes --screenshot"},
  };
  for (const auto& [args, expected] : cases) {
    auto r = parseOptions(args);
    // A successful parse fails here too, since an empty error cannot contain the expected text.
    EXPECT_NE(r.error.find(expected), std::string::npos) << "got: " << r.error;
  }
}

TEST(ScreenshotOptions, WindowSizeIsWidthByHeight) {
  // Unequal sides in portrait order reveal swapped width and height, and differ from the defaults
  // checked below.
  auto r = parseOptions({"--window-size", "720x1280", "--screenshot", "p.png"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.windowWidth, 720);
  EXPECT_EQ(r.options.windowHeight, 1280);
  auto d = parseOptions({});
  EXPECT_EQ(d.options.windowWidth, 1280);
  EXPECT_EQ(d.options.windowHeight, 720);
  // Signs and leading blanks are listed because strtol-style parsing would accept them. "63x720"
  // and "720x16385" are well formed and refused for their size alone.
  for (const char* bad : {"720", "720x", "x1280", "720X1280", "720x1280x2", "-720x1280", "+720x1280", " 720x1280",
                          "720x 1280", "0x0", "63x720", "720x16385", "1e3x720", ""}) {
    auto b = parseOptions({"--window-size", bad});
    EXPECT_NE(b.error.find("--window-size: expects WxH"), std::string::npos) << "'" << bad << "' gave: " << b.error;
  }
  // A missing value and an empty one get different messages: the empty string in the list above
  // must yield the WxH text.
  EXPECT_NE(parseOptions({"--window-size"}).error.find("needs a value"), std::string::npos);
  EXPECT_NE(parseOptions({"--headless", "--window-size", "720x1280"}).error.find("--headless excludes --window-size"),
            std::string::npos);
  EXPECT_NE(
      parseOptions({"--fullscreen", "--window-size", "720x1280"}).error.find("--fullscreen excludes --window-size"),
      std::string::npos);
}

}  // namespace
}  // namespace ka::app
