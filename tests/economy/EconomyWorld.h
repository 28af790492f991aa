// A blank world whose peer has a data folder of its own, for the economy's files.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "economy/Economy.h"
#include "economy/Shop.h"
#include "platform/storage/DataFolder.h"
#include "platform/storage/Files.h"
#include "support/GameFixture.h"

namespace ka::test {

class TempDataDir {
public:
  TempDataDir() {
    std::random_device rd;
    m_dir = std::filesystem::temp_directory_path() / ("ka-data-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_dir);
  }
  ~TempDataDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  const std::filesystem::path& dir() const { return m_dir; }
  std::filesystem::path catalogue() const { return m_dir / "GameData2.json"; }
  std::string read(const std::filesystem::path& p) const { return storage::readFile(p).valueOr("<missing>"); }
  void write(const std::filesystem::path& p, const std::string& text) const {
    ASSERT_TRUE(storage::writeFileAtomic(p, text).ok());
  }

private:
  std::filesystem::path m_dir;
};

class EconomyFixture : public GameFixture {
public:
  TempDataDir data;

  void SetUp() override {
    economy::registerTypes();
    openBlank(kNoSystems);
    engine->addSystem(std::make_unique<storage::DataFolder>(data.dir()));
  }
  /// The persistent catalogue object, made now (it reads or creates the file at once).
  economy::Database_JSON& catalogue() {
    engine->makeCurrent();
    return engine->createObject("SpecialManager")->addComponent<economy::Database_JSON>();
  }
  storage::Preferences& prefs() { return *peer().prefs; }
};

}  // namespace ka::test
