#include "platform/core/Utf8.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ka {
namespace {

// Typed, shown and cut text: whole characters stay whole, malformed bytes count one each.
TEST(Utf8, CountsCutsAndBackspacesByCharacter) {
  struct Case {
    std::string text;
    std::size_t characters;
    std::size_t firstTwoBytes;  ///< prefixBytes(text, 2)
    std::size_t lastStart;      ///< lastCharacterStart(text)
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"Zoe", 3, 2, 2},
      {"Zo\xC3\xAB", 3, 2, 2},                     // ë: two bytes
      {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, 7, 7},  // €, an emoji, x
      {"a\xF0\x9F\x98\x80", 2, 5, 1},
      {"\x80\x80", 2, 2, 0},  // stray continuation bytes
      {"a\xC3", 2, 2, 1},     // a cut sequence at the end
      {"\xF0\x9F", 1, 2, 0},  // a cut lead: the prefix stops at the end of the text
      {"\xFF"
       "ab",
       3, 2, 2},  // a byte that starts nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::count(c.text), c.characters) << c.text;
    EXPECT_EQ(utf8::prefixBytes(c.text, 2), c.firstTwoBytes) << c.text;
    EXPECT_EQ(utf8::lastCharacterStart(c.text), c.lastStart) << c.text;
  }
}

TEST(Utf8, DecodesCodePointsAndReplacesMalformedBytes) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> codePoints;
  };
  const Case cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0x41, 0xE9, 0x20AC, 0x1F600}},
      {"\x80"
       "A",
       {0xFFFD, 0x41}},
      {"\xC3"
       "A",
       {0xFFFD, 0x41}},                // lead without its continuation
      {"\xE2\x82", {0xFFFD, 0xFFFD}},  // cut at the end
      {"\xF8\x80\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::decode(c.text), c.codePoints) << c.text;
}

}  // namespace
}  // namespace ka
