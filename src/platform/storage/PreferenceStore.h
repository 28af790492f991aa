// The preference store: typed int / float / text values under exact, case-sensitive keys,
// kept in one SQLite file that survives a crash at any moment without losing a flushed value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/Result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ka::storage {

/// Key-value store of the game's settings and counters.
///
/// Reads come from an in-memory copy, so they are cheap and see every write at once. Writes go
/// into an open SQLite transaction; `flush()` commits it with a full sync, so a value is
/// durable once `flush()` has returned. A crash before that loses only unflushed writes: the
/// file always holds the state of the last commit. The destructor flushes.
///
/// Keys are compared byte for byte; the empty text is a valid key. Each key holds one kind;
/// writing another kind replaces it, and reading it as the wrong kind gives the default.
///
/// Threading: not thread-safe; the game uses it from its game thread only. One store per file
/// per process (the open transaction holds the file's write lock between flushes).
class PreferenceStore {
public:
  /// Opens or creates the store file (its directory must exist). If the file is corrupt or
  /// unreadable it is renamed to `<file>.corrupt-<unix time>` (never overwritten), the error
  /// is logged and kept in `recoveryMessage()`, and a fresh store is created. Fails only when
  /// no usable store can be made at `path` (the message names the file).
  static Result<std::unique_ptr<PreferenceStore>> open(const std::filesystem::path& path);

  /// SQLite application id ("KaPr") marking a file as a preference store; an SQLite file with
  /// tables but another id belongs to something else and is moved aside, not reused.
  static constexpr std::int32_t kApplicationId = 0x4B615072;

  ~PreferenceStore();
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  /// The stored integer, or `defaultValue` if the key is missing or holds another kind.
  std::int32_t getInt(std::string_view key, std::int32_t defaultValue = 0) const;
  /// The stored float, or `defaultValue` if the key is missing or holds another kind.
  float getFloat(std::string_view key, float defaultValue = 0.0f) const;
  /// The stored text, or `defaultValue` if the key is missing or holds another kind.
  std::string getString(std::string_view key, std::string_view defaultValue = {}) const;

  void setInt(std::string_view key, std::int32_t value);
  void setFloat(std::string_view key, float value);
  void setString(std::string_view key, std::string_view value);

  /// True if the key holds a value of any kind.
  bool hasKey(std::string_view key) const;
  void deleteKey(std::string_view key);
  void deleteAll();

  /// Commits every write so far to disk (durable once it returns). A failure is logged and
  /// returned; the writes stay in memory and the next flush tries them again.
  Result<void> flush();

  /// Non-empty when `open` had to move a bad file aside: the error, naming both files.
  const std::string& recoveryMessage() const { return m_recoveryMessage; }
  const std::filesystem::path& path() const { return m_path; }

private:
  using Stored = std::variant<std::int32_t, float, std::string>;

  PreferenceStore(std::filesystem::path path, sqlite3* db);

  Result<void> prepare();
  Result<void> load();
  Result<void> configureForWriting();
  int queryInt(const char* sql, std::int64_t& out);
  void write(std::string_view key, Stored value);
  bool beginIfNeeded();
  bool applyRow(const std::string& key, const Stored* value);
  void replayPending();

  std::filesystem::path m_path;
  sqlite3* m_db = nullptr;           // owned
  sqlite3_stmt* m_upsert = nullptr;  // owned
  sqlite3_stmt* m_delete = nullptr;  // owned
  std::map<std::string, Stored, std::less<>> m_values;
  // Keys changed since the last commit, so a failed statement or commit can be replayed
  // from `m_values` into a fresh transaction instead of losing the write.
  std::map<std::string, bool, std::less<>> m_pending;
  bool m_pendingDeleteAll = false;
  bool m_inTransaction = false;
  bool m_needsReplay = false;
  std::string m_recoveryMessage;
  int m_failCode = 0;  // SQLite code of the failure while opening; says whether the file is bad
};

}  // namespace ka::storage
