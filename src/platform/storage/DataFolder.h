// The app's private data folder as an engine system, so game components that keep files of their own
// (the item catalogue, the save file) find it without a global. Game-thread only.
#pragma once

#include <filesystem>
#include <utility>

#include "platform/core/Engine.h"

namespace ka::storage {

class DataFolder final : public EngineSystem {
public:
  explicit DataFolder(std::filesystem::path path) : m_path(std::move(path)) {}
  const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

/// The current engine's data folder, or null when it has none (tests that keep files in memory).
inline const std::filesystem::path* dataFolder() {
  Engine* e = Engine::current();
  DataFolder* folder = e ? e->system<DataFolder>() : nullptr;
  return folder ? &folder->path() : nullptr;
}

}  // namespace ka::storage
