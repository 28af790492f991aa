/*
 * Checks that writes replace a file whole or leave the old one alone, that failures come back as
 * results naming the path, that JSON text has an exact form, and how the data directory is chosen.
 * The FilesTest cases work below dir() from TempDir and mostly write through one function and read
 * back through its partner, so a change to either side shows up. The JsonAscii cases stay in
 * memory. The DataDir case changes process-wide environment variables through EnvOverride, which
 * puts them back when its scope ends.
 */
#include "platform/storage/Files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "TempDir.h"

namespace ka::storage::test {
namespace {

namespace fs = std::filesystem;

using FilesTest = TempDir;

TEST_F(FilesTest, AtomicWriteReplacesWholeContentAndLeavesNoTempFile) {
  const fs::path file = dir() / "MyData.txt";
  ASSERT_TRUE(writeFileAtomic(file, std::string(10000, 'a')).ok());
  // Much shorter than the 10000 bytes before it, so any tail left from the old content would show.
  ASSERT_TRUE(writeFileAtomic(file, "short").ok());
  EXPECT_EQ(readFile(file).value(), "short");

  ASSERT_TRUE(writeFileAtomic(file, "").ok());
  EXPECT_EQ(readFile(file).value(), "");

  // The length 4 is needed: without it the string would end at the zero byte and the test would
  // lose the bytes after it.
  const std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(writeFileAtomic(file, binary).ok());
  EXPECT_EQ(readFile(file).value(), binary);

  auto listing = listDirectory(dir());
  ASSERT_TRUE(listing.ok());
  // The target is the sole entry after four writes, so no temporary file has stayed behind.
  EXPECT_EQ(listing.value(), std::vector<fs::path>{file});
}

TEST_F(FilesTest, FailuresNameThePathAndCreateNothing) {
  const fs::path missingDir = dir() / "nope";
  Result<void> w = writeFileAtomic(missingDir / "a.txt", "x");
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find((missingDir / "a.txt").string()), std::string::npos) << w.error();
  // Writing does not create parent directories; that is left to createDirectories.
  EXPECT_FALSE(pathExists(missingDir));

  Result<std::string> r = readFile(dir() / "absent.json");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("absent.json"), std::string::npos) << r.error();

  EXPECT_FALSE(readFile(dir()).ok());  // a directory is not a file
  EXPECT_FALSE(listDirectory(missingDir).ok());
  EXPECT_FALSE(removeFile(dir() / "absent.json").ok());
}

TEST_F(FilesTest, DirectoriesCreateListAndRemoveOnlyWhenEmpty) {
  const fs::path save = dir() / "SaveData" / "deep";
  ASSERT_TRUE(createDirectories(save).ok());
  ASSERT_TRUE(createDirectories(save).ok());  // already there
  EXPECT_TRUE(pathExists(save));

  ASSERT_TRUE(writeFileAtomic(save / "b.txt", "2").ok());
  ASSERT_TRUE(writeFileAtomic(save / "a.txt", "1").ok());
  auto listing = listDirectory(save);
  ASSERT_TRUE(listing.ok());
  // b.txt was written first, so this order comes from sorting by name.
  EXPECT_EQ(listing.value(), (std::vector<fs::path>{save / "a.txt", save / "b.txt"}));

  // A non-empty directory stays as it was.
  Result<void> rm = removeEmptyDirectory(save);
  ASSERT_FALSE(rm.ok());
  EXPECT_NE(rm.error().find(save.string()), std::string::npos) << rm.error();
  EXPECT_EQ(readFile(save / "a.txt").value(), "1");

  ASSERT_TRUE(removeFile(save / "a.txt").ok());
  ASSERT_TRUE(removeFile(save / "b.txt").ok());
  ASSERT_TRUE(removeEmptyDirectory(save).ok());
  EXPECT_FALSE(pathExists(save));

  // A file where a directory should go is an error, not success.
  ASSERT_TRUE(writeFileAtomic(dir() / "plain", "x").ok());
  EXPECT_FALSE(createDirectories(dir() / "plain").ok());
}

TEST_F(FilesTest, JsonRoundTripKeepsUtf8AndTypes) {
  const fs::path file = dir() / "GameData2.json";
  // The extra pair of braces makes the value an array holding one object, not the object itself.
  nlohmann::json value = {
      {"newAllItems", {{{"itemID", "hat"}, {"itemName", "Hüt \"1\""}, {"itemCost", -250}, {"isPurchased", true}}}}};
  ASSERT_TRUE(writeJsonFile(file, value).ok());
  EXPECT_EQ(readFile(file).value().find('\n'), std::string::npos);  // compact form
  auto back = readJsonFile(file);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), value);
}

TEST(JsonAscii, WritesTheExactEscapedCompactForm) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The expected text uses capital hex digits and escapes 0x7F as well. For the pair: 0x1F600 -
  // 0x10000 = 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
  const Case cases[] = {
      {"plain ~/", "\"plain ~/\""},          {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""}, {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
      {"é€", "\"\\u00E9\\u20AC\""},          {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},  // U+1F600 as a surrogate pair
  };
  for (const Case& c : cases) {
    auto r = dumpJsonAscii(c.text);
    ASSERT_TRUE(r.ok()) << c.expected;
    EXPECT_EQ(r.value(), c.expected);
    EXPECT_EQ(parseJson(r.value(), "dump").value(), c.text);  // and reads back unchanged
  }

  // Members stay in insertion order, with no white space anywhere.
  nlohmann::ordered_json item;
  // ordered_json keeps members as they were added; plain nlohmann::json would sort them by key.
  item["itemID"] = "hat";
  item["itemCost"] = -250;
  item["isPurchased"] = false;
  nlohmann::ordered_json file;
  file["newAllItems"] = nlohmann::ordered_json::array({item, nullptr});
  EXPECT_EQ(dumpJsonAscii(file).value(),
            R"({"newAllItems":[{"itemID":"hat","itemCost":-250,"isPurchased":false},null]})");

  // A byte that never occurs in UTF-8, an overlong zero, an encoded surrogate (U+D800) and a
  // three-byte sequence cut after two bytes.
  for (const char* bad : {"\xff", "\xC0\x80", "\xED\xA0\x80", "\xE2\x82"}) {
    EXPECT_FALSE(dumpJsonAscii(std::string(bad)).ok()) << bad;
  }
}

// Both JSON writers must refuse before they touch the target: the old value is still readable and
// the directory holds one file.
TEST_F(FilesTest, InvalidUtf8IsRefusedAndKeepsTheOldFile) {
  const fs::path file = dir() / "data.json";
  ASSERT_TRUE(writeJsonFile(file, nlohmann::json{{"a", 1}}).ok());
  Result<void> w = writeJsonFile(file, nlohmann::json{{"a", std::string("\xff\xfe")}});
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find("data.json"), std::string::npos) << w.error();
  Result<void> ascii = writeJsonFileAscii(file, nlohmann::ordered_json{{"a", std::string("\xff")}});
  ASSERT_FALSE(ascii.ok());
  EXPECT_NE(ascii.error().find("data.json"), std::string::npos) << ascii.error();
  EXPECT_EQ(readJsonFile(file).value(), (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(listDirectory(dir()).value().size(), 1u);
}

TEST_F(FilesTest, JsonParseErrorsNameFileAndPosition) {
  struct Case {
    std::string text;
    std::string position;
  };
  // The position is where parsing breaks: the brace after tru is the tenth character. When the
  // text ends early it is one past the last character, so the five characters of [1, 2 give column
  // 6.
  const Case cases[] = {
      {"{\"a\": tru}", "line 1, column 10"},
      {"{\n  \"a\": 1,\n  \"b\": ]\n}", "line 3, column 8"},
      {"", "line 1, column 1"},
      {"[1, 2", "line 1, column 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path file = dir() / "broken.json";
    ASSERT_TRUE(writeFileAtomic(file, c.text).ok());
    auto r = readJsonFile(file);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(file.string()), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.position), std::string::npos) << r.error();
  }
}

// Sets or unsets an environment variable for one scope, restoring the old value.
class EnvOverride {
public:
  // The old value is copied because setenv may invalidate the pointer from getenv. The name is
  // kept as a bare pointer and must outlive the object, as a literal does. A null value unsets the
  // variable.
  EnvOverride(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // An empty m_old means the variable did not exist, so it is removed again and not set to an
  // empty string.
  ~EnvOverride() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(DataDir, FollowsXdgThenHomeAndTheOption) {
  EnvOverride home("HOME", "/home/ada");
  {
    EnvOverride xdg("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(defaultDataDir(), fs::path("/data/xdg/knockabout"));
    EXPECT_EQ(resolveDataDir({}), fs::path("/data/xdg/knockabout"));
    // A directory given by the caller wins over the environment and is used as it is, without the
    // knockabout suffix.
    EXPECT_EQ(resolveDataDir("/tmp/peer2"), fs::path("/tmp/peer2"));
  }
  // Unset, empty and relative values all fall back to HOME. The cast gives the list one element
  // type, which a bare nullptr beside string literals would not allow.
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    EnvOverride xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(defaultDataDir(), fs::path("/home/ada/.local/share/knockabout"));
  }
}

}  // namespace
}  // namespace ka::storage::test
