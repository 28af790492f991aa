// The game's preference store as an engine system: typed reads and writes for game code, flushed to
// disk at the end of every frame that wrote something, and when the engine shuts down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Engine.h"
#include "platform/storage/PreferenceStore.h"

namespace ka::storage {

class Preferences final : public EngineSystem {
public:
  /// Takes over an opened store. Null gives an in-memory store that never reaches disk (tests).
  explicit Preferences(std::unique_ptr<PreferenceStore> store);
  ~Preferences() override;

  std::int32_t getInt(std::string_view key, std::int32_t defaultValue = 0) const;
  float getFloat(std::string_view key, float defaultValue = 0.0f) const;
  std::string getString(std::string_view key, std::string_view defaultValue = {}) const;
  bool hasKey(std::string_view key) const;
  void setInt(std::string_view key, std::int32_t value);
  void setFloat(std::string_view key, float value);
  void setString(std::string_view key, std::string_view value);
  void deleteKey(std::string_view key);
  void deleteAll();
  /// Writes everything to disk now. A failure is logged by the store and returned; the writes stay
  /// pending for the next flush.
  Result<void> flush();
  /// Grows with every write or delete: a reader that saw the same count saw the same values.
  std::uint64_t changeCount() const { return m_changes; }

  void endFrame(Engine&) override;

private:
  std::unique_ptr<PreferenceStore> m_store;
  struct Memory;
  std::unique_ptr<Memory> m_memory;  ///< used when there is no store
  bool m_dirty = false;
  std::uint64_t m_changes = 0;
};

/// The current engine's preferences (asserts that it has them).
Preferences& prefs();

}  // namespace ka::storage
