// The experience bar's level-ups (stored at once) and the save file with its typed binary form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "economy/EconomyWorld.h"
#include "economy/ProgressBar.h"
#include "economy/SaveLoad.h"
#include "platform/ui/PopupComponent.h"

namespace ka::test {
namespace {

using economy::ProgressBar;
using economy::SaveLoad;

class Progress : public EconomyFixture {
public:
  ProgressBar* bar = nullptr;
  GameObject* popup = nullptr;
  ui::Text* xpText = nullptr;
  ui::Text* nextText = nullptr;
  ui::Image* mask = nullptr;

  void makeBar() {
    GameObject& handler = object("PopUpHandler", {});
    handler.addComponent<ui::PopupComponent>();
    popup = &object("LevelUp", {}, &handler);
    popup->setActive(false);
    GameObject& root = object("Bar", {});
    xpText = &object("XP", {}, &root).addComponent<ui::Text>();
    nextText = &object("Next", {}, &root).addComponent<ui::Text>();
    mask = &object("Mask", {}, &root).addComponent<ui::Image>();
    bar = &root.addComponent<ProgressBar>();
    bar->currentXP = refTo(xpText);
    bar->nextXP = refTo(nextText);
    bar->mask = refTo(mask);
  }
};

TEST_F(Progress, LevelUpsFromStoredValues) {
  struct Case {
    int current, max;  // stored; -1 leaves the key absent
    int frames;
    int level, currentAfter, maxAfter;
  };
  const Case cases[] = {
      {-1, -1, 1, 1, 100, 6000},         // first start
      {6000, 6000, 1, 2, 100, 8000},     // exactly the threshold
      {6500, 6000, 1, 2, 600, 8000},     // surplus carried over, plus 100
      {20000, 6000, 1, 2, 14100, 8000},  // one level per frame...
      {20000, 6000, 2, 3, 6200, 10000},  // ...until current no longer exceeds max
      {20000, 6000, 5, 3, 6200, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " after " + std::to_string(c.frames));
    SetUp();
    if (c.current >= 0) prefs().setInt("current", c.current);
    if (c.max >= 0) prefs().setInt("max", c.max);
    makeBar();
    for (int i = 0; i < c.frames; ++i) frame();
    EXPECT_EQ(bar->level, c.level);
    EXPECT_EQ(bar->current, c.currentAfter);
    EXPECT_EQ(bar->max, c.maxAfter);
    if (c.level > 1) {
      // Stored at once, so the next visit to the menu does not repeat it.
      EXPECT_EQ(prefs().getInt("level"), c.level);
      EXPECT_EQ(prefs().getInt("current"), c.currentAfter);
      EXPECT_EQ(prefs().getInt("max"), c.maxAfter);
      EXPECT_TRUE(popup->activeSelf());
      advance(3.1);
      EXPECT_FALSE(popup->activeSelf()) << "the popup goes after 3 s";
    } else {
      EXPECT_FALSE(prefs().hasKey("level"));
      EXPECT_EQ(xpText->text, "current XP 100");
      EXPECT_EQ(nextText->text, "next Level XP 6000");
      EXPECT_FLOAT_EQ(mask->fillAmount(), 100.0f / 6000.0f);
    }
  }
}

TEST_F(Progress, RevisitingTheMenuAfterALevelUpDoesNotRepeatIt) {
  prefs().setInt("current", 6000);
  makeBar();
  frame();
  // The menu is left and entered again: a fresh bar on the same store.
  makeBar();
  frame();
  EXPECT_EQ(bar->level, 2);
  EXPECT_EQ(bar->current, 100);
  EXPECT_EQ(logs().count("1", log::Level::Error), 1) << "one level-up in all";
}

class SaveFile : public EconomyFixture {};

TEST_F(SaveFile, LoadBeforeSaveThenSaveCreatesTheFolderAndDeleteEmptiesIt) {
  EXPECT_FALSE(SaveLoad::SaveExists());
  auto none = SaveLoad::Load();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(logs().count("Save File  does not exist"), 1);

  catalogue();
  economy::Database_JSON::Save("50");
  EXPECT_TRUE(SaveLoad::SaveExists());
  EXPECT_EQ(data.read(data.dir() / "SaveData" / "MyData.txt"), "\"50\"");
  EXPECT_FALSE(SaveLoad::Load().ok()) << "an id is not a list of entries";

  ASSERT_TRUE(SaveLoad::Save(nlohmann::json::parse(R"([{"itemID":"3","isPurchased":true}])")).ok());
  auto list = SaveLoad::Load();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value(), (std::vector<economy::Item2>{{"3", "", 0, true}}));

  // The directory holds the save file: it is emptied and made again.
  ASSERT_TRUE(SaveLoad::DeleteAllSaveFiles().ok());
  EXPECT_FALSE(SaveLoad::SaveExists());
  EXPECT_TRUE(std::filesystem::is_directory(data.dir() / "SaveData"));
}

TEST_F(SaveFile, BinaryFormRoundTripsAndRefusesForeignOrDamagedBytes) {
  const auto path = data.dir() / "value.bin";
  const std::vector<economy::Item2> items = {{"1", "Top \xC3\xAB", 100, true}, {"2", "", -3, false}};
  ASSERT_TRUE(SaveLoad::WriteToBinaryFile(path, items).ok());
  EXPECT_EQ(SaveLoad::ReadFromBinaryFile<std::vector<economy::Item2>>(path).value(), items);
  EXPECT_FALSE(SaveLoad::ReadFromBinaryFile<std::string>(path).ok()) << "another type's file";

  const std::string good = data.read(path);
  const std::string damaged[] = {
      "", good.substr(0, good.size() - 1),  // cut short
      good + "x",                           // trailing byte
      "XXXX" + good.substr(4),              // not our format
  };
  for (const std::string& bytes : damaged) {
    data.write(path, bytes);
    auto r = SaveLoad::ReadFromBinaryFile<std::vector<economy::Item2>>(path);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find("value.bin"), std::string::npos) << r.error();
  }
  // A count that promises more entries than there are bytes is refused, not allocated.
  std::string lying = good;
  const std::size_t countAt = 4 + 1 + 4 + 7 + 4;  // magic, version, "Item2[]" with its length, payload length
  lying[countAt + 3] = '\x7F';
  data.write(path, lying);
  EXPECT_FALSE(SaveLoad::ReadFromBinaryFile<std::vector<economy::Item2>>(path).ok());
  EXPECT_FALSE(SaveLoad::ReadFromBinaryFile<std::int32_t>(data.dir() / "missing.bin").ok());
}

}  // namespace
}  // namespace ka::test
