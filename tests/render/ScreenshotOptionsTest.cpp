// The screenshot options of the game's command line: strict values and the combinations refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"

namespace ka::app {
namespace {

TEST(ScreenshotOptions, AcceptsAFileAndAGameTime) {
  auto r = parseOptions({"--screenshot", "out.png", "--after", "2.5"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.screenshot, "out.png");
  EXPECT_EQ(r.options.after, 2.5);
}

TEST(ScreenshotOptions, BadValuesAndCombinationsAreRefused) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--screenshot"}, "option --screenshot needs a value"},
      {{"--screenshot", ""}, "--screenshot expects a file name"},
      {{"--screenshot", "a.png", "--after", "soon"}, "--after expects a number of seconds 0 or above, got 'soon'"},
      {{"--screenshot", "a.png", "--after", "-1"}, "--after expects a number of seconds"},
      {{"--screenshot", "a.png", "--after", "nan"}, "--after expects a number of seconds"},
      {{"--screenshot", "a.png", "--after", "inf"}, "--after expects a number of seconds"},
      {{"--after", "1"}, "--after needs --screenshot"},
      {{"--headless", "--screenshot", "a.png"}, "--screenshot needs a window, not --headless"},
  };
  for (const auto& [args, expected] : cases) {
    auto r = parseOptions(args);
    EXPECT_NE(r.error.find(expected), std::string::npos) << "got: " << r.error;
  }
}

}  // namespace
}  // namespace ka::app
