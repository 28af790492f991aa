// The save file utility: one JSON save file under "SaveData/" in the data folder, and a small typed
// binary format for single values that checks type and length before it trusts a byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "economy/Catalogue.h"
#include "platform/core/ClassWide.h"
#include "platform/core/Result.h"

namespace ka::economy {

class SaveLoad {
public:
  static inline ClassWide<std::string> directory{"/SaveData/"};
  static inline ClassWide<std::string> fileName{"MyData.txt"};

  /// The data folder + `directory`, and that + `fileName`; empty without a data folder.
  static std::filesystem::path saveDirectory();
  static std::filesystem::path saveFile();

  /// Creates the save directory if missing and replaces the save file with the value's JSON text.
  static Result<void> Save(const nlohmann::json& value);
  /// The save file read as a list of catalogue entries; without a save file, logs
  /// "Save File  does not exist" and gives an empty list.
  static Result<std::vector<Item2>> Load();
  static bool SaveExists();
  /// Removes the save directory with the files in it, then creates it again, empty.
  static Result<void> DeleteAllSaveFiles();

  /// A value in the binary form: "KAOB", a version byte, the type's name, the payload's length and
  /// the payload. Written atomically, so a failure leaves the old file.
  template <class T>
  static Result<void> WriteToBinaryFile(const std::filesystem::path& path, const T& value);
  /// Reads a file written by WriteToBinaryFile<T>. A missing file, a short or long one, another
  /// type's file or a malformed payload is an error that names the file.
  template <class T>
  static Result<T> ReadFromBinaryFile(const std::filesystem::path& path);
};

// The types the binary form carries.
template <>
Result<void> SaveLoad::WriteToBinaryFile(const std::filesystem::path&, const std::string&);
template <>
Result<void> SaveLoad::WriteToBinaryFile(const std::filesystem::path&, const std::int32_t&);
template <>
Result<void> SaveLoad::WriteToBinaryFile(const std::filesystem::path&, const Item2&);
template <>
Result<void> SaveLoad::WriteToBinaryFile(const std::filesystem::path&, const std::vector<Item2>&);
template <>
Result<std::string> SaveLoad::ReadFromBinaryFile(const std::filesystem::path&);
template <>
Result<std::int32_t> SaveLoad::ReadFromBinaryFile(const std::filesystem::path&);
template <>
Result<Item2> SaveLoad::ReadFromBinaryFile(const std::filesystem::path&);
template <>
Result<std::vector<Item2>> SaveLoad::ReadFromBinaryFile(const std::filesystem::path&);

}  // namespace ka::economy
