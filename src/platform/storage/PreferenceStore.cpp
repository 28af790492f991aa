#include "platform/storage/PreferenceStore.h"

#include <sqlite3.h>

#include <bit>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

#include "platform/core/Log.h"

namespace ka::storage {

namespace fs = std::filesystem;

namespace {

// Column `kind` of the table. Floats are kept as their 32-bit pattern in an integer column:
// exact, and NaN survives (SQLite would turn a NaN real into NULL).
enum Kind : int { kInt = 1, kFloat = 2, kText = 3 };

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS prefs("
    "key BLOB PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID";

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Failure while opening; `badFile` says the file itself is at fault (corrupt, not a store,
// unreadable) rather than the environment (locked by someone else, out of memory).
struct OpenError {
  std::string message;
  bool badFile = false;
};

bool isBadFileCode(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FORMAT:
    case SQLITE_MISMATCH:
    case SQLITE_ERROR:  // for example a `prefs` table of another shape
      return true;
    default:
      return false;
  }
}

std::string dbMessage(sqlite3* db, int rc) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return text + " (code " + std::to_string(rc) + ")";
}

void bindBytes(sqlite3_stmt* stmt, int index, std::string_view bytes) {
  // A null pointer would bind NULL, so empty text is bound as an empty blob explicitly.
  if (bytes.empty()) {
    sqlite3_bind_zeroblob(stmt, index, 0);
  } else {
    sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
}

std::string columnBytes(sqlite3_stmt* stmt, int index) {
  const void* data = sqlite3_column_blob(stmt, index);
  const int size = sqlite3_column_bytes(stmt, index);
  if (!data || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Runs one statement to completion; SQLITE_DONE and SQLITE_ROW count as success.
int stepOnce(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return (rc == SQLITE_DONE || rc == SQLITE_ROW) ? SQLITE_OK : rc;
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// First free name of the form `<file>.corrupt-<unix time>[-n]`.
fs::path asidePathFor(const fs::path& path) {
  const std::string base = path.string() + ".corrupt-" + std::to_string(std::time(nullptr));
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = base + "-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

PreferenceStore::PreferenceStore(fs::path path, sqlite3* db) : m_path(std::move(path)), m_db(db) {}

PreferenceStore::~PreferenceStore() {
  if (m_db) {
    if (Result<void> r = flush(); !r) {
      // flush() already logged; nothing more can be done on the way out.
    }
    if (m_inTransaction) exec(m_db, "ROLLBACK");
  }
  sqlite3_finalize(m_upsert);
  sqlite3_finalize(m_delete);
  sqlite3_close_v2(m_db);
}

Result<std::unique_ptr<PreferenceStore>> PreferenceStore::open(const fs::path& path) {
  // Opens the file and brings it fully into memory; any failure leaves nothing open.
  auto tryOpen = [&path]() -> std::variant<std::unique_ptr<PreferenceStore>, OpenError> {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<PreferenceStore> store(new PreferenceStore(path, db));
    if (rc != SQLITE_OK) {
      return OpenError{"cannot open preference store " + quoted(path) + ": " + dbMessage(db, rc), isBadFileCode(rc)};
    }
    if (Result<void> r = store->prepare(); !r) {
      return OpenError{r.error(), isBadFileCode(store->m_failCode)};
    }
    if (Result<void> r = store->load(); !r) return OpenError{r.error(), isBadFileCode(store->m_failCode)};
    if (Result<void> r = store->configureForWriting(); !r) {
      return OpenError{r.error(), isBadFileCode(store->m_failCode)};
    }
    return store;
  };

  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(path, ec));
  auto first = tryOpen();
  if (auto* store = std::get_if<0>(&first)) return std::move(*store);

  const OpenError& error = std::get<1>(first);
  if (!existed || !error.badFile) return fail(error.message);

  // The file is there but unusable: keep it (and its journal files) under a new name for
  // inspection, then start over. Renaming never destroys what the player had.
  const fs::path aside = asidePathFor(path);
  fs::rename(path, aside, ec);
  if (ec) {
    return fail(error.message + "; could not move it aside to " + quoted(aside) + ": " + ec.message());
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path side = path.string() + suffix;
    std::error_code sideEc;
    if (fs::exists(fs::symlink_status(side, sideEc))) {
      fs::rename(side, aside.string() + suffix, sideEc);
    }
  }
  const std::string message = error.message + "; moved it to " + quoted(aside) + " and started a fresh store";
  ka::log::error(message);

  auto second = tryOpen();
  if (auto* store = std::get_if<0>(&second)) {
    (*store)->m_recoveryMessage = message;
    return std::move(*store);
  }
  return fail(message + ", but the fresh store failed too: " + std::get<1>(second).message);
}

Result<void> PreferenceStore::prepare() {
  auto check = [this](int rc, std::string_view what) -> Result<void> {
    if (rc == SQLITE_OK) return {};
    m_failCode = rc;
    return fail("preference store " + quoted(m_path) + ": " + std::string(what) + ": " + dbMessage(m_db, rc));
  };
  sqlite3_extended_result_codes(m_db, 1);
  sqlite3_busy_timeout(m_db, 2000);

  // Nothing here writes to a file that may not be ours: checks and the first load only read,
  // so a file moved aside keeps its exact bytes.
  // quick_check reads every page, so damage anywhere shows now, not on a later write.
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &stmt, nullptr);
  if (auto r = check(rc, "unreadable or corrupt"); !r) return r;
  // One line, and only the first findings: the full list can run to thousands of lines.
  std::string verdict;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && verdict.size() < 200) {
    if (!verdict.empty()) verdict += "; ";
    verdict += columnBytes(stmt, 0);
  }
  if (rc == SQLITE_ROW) {
    verdict += "; ...";
    rc = SQLITE_DONE;
  }
  for (char& c : verdict) {
    if (c == '\n') c = ' ';
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return check(rc, "unreadable or corrupt");
  if (verdict != "ok") {
    m_failCode = SQLITE_CORRUPT;
    return fail("preference store " + quoted(m_path) + " is damaged: " + verdict);
  }

  std::int64_t applicationId = 0;
  std::int64_t objectCount = 0;
  if (auto r = check(queryInt("PRAGMA application_id", applicationId), "unreadable or corrupt"); !r) {
    return r;
  }
  if (auto r = check(queryInt("SELECT count(*) FROM sqlite_schema", objectCount), "unreadable or corrupt"); !r) {
    return r;
  }
  if (objectCount == 0) {
    // A new (or empty) file: the journal mode is set before the first table so the very first
    // commit already goes through the log.
    if (auto r = check(exec(m_db, "PRAGMA journal_mode=WAL"), "cannot set journal mode"); !r) return r;
    const std::string create =
        std::string("BEGIN; ") + kSchema + "; PRAGMA application_id=" + std::to_string(kApplicationId) + "; COMMIT";
    if (auto r = check(exec(m_db, create.c_str()), "cannot create the table"); !r) return r;
  } else if (applicationId != kApplicationId) {
    m_failCode = SQLITE_NOTADB;
    return fail("preference store " + quoted(m_path) + " is an SQLite file of something else (application id " +
                std::to_string(applicationId) + ")");
  }
  rc = sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO prefs(key, kind, value) VALUES(?1, ?2, ?3)", -1, &m_upsert,
                          nullptr);
  if (auto r = check(rc, "unexpected table layout"); !r) return r;
  rc = sqlite3_prepare_v2(m_db, "DELETE FROM prefs WHERE key = ?1", -1, &m_delete, nullptr);
  return check(rc, "unexpected table layout");
}

int PreferenceStore::queryInt(const char* sql, std::int64_t& out) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      out = sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

Result<void> PreferenceStore::configureForWriting() {
  // WAL with full sync: a commit is one append plus one fsync of the log, and a crash at any
  // point leaves either the previous or the new commit, never a torn file.
  int rc = exec(m_db, "PRAGMA journal_mode=WAL");
  if (rc == SQLITE_OK) rc = exec(m_db, "PRAGMA synchronous=FULL");
  if (rc == SQLITE_OK) return {};
  m_failCode = rc;
  return fail("preference store " + quoted(m_path) + ": cannot set up for writing: " + dbMessage(m_db, rc));
}

Result<void> PreferenceStore::load() {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(m_db, "SELECT key, kind, value FROM prefs", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    m_failCode = rc;
    return fail("preference store " + quoted(m_path) + ": unexpected table layout: " + dbMessage(m_db, rc));
  }
  std::string badRow;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string key = columnBytes(stmt, 0);
    const int kind = sqlite3_column_int(stmt, 1);
    const int type = sqlite3_column_type(stmt, 2);
    const sqlite3_int64 number = sqlite3_column_int64(stmt, 2);
    if (kind == kInt && type == SQLITE_INTEGER && number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      m_values[std::move(key)] = static_cast<std::int32_t>(number);
    } else if (kind == kFloat && type == SQLITE_INTEGER && number >= 0 &&
               number <= std::numeric_limits<std::uint32_t>::max()) {
      m_values[std::move(key)] = std::bit_cast<float>(static_cast<std::uint32_t>(number));
    } else if (kind == kText && (type == SQLITE_BLOB || type == SQLITE_TEXT)) {
      m_values[std::move(key)] = columnBytes(stmt, 2);
    } else {
      badRow = key;
      break;
    }
  }
  sqlite3_finalize(stmt);
  if (!badRow.empty() || rc == SQLITE_ROW) {
    m_failCode = SQLITE_CORRUPT;
    return fail("preference store " + quoted(m_path) + " holds a value of unknown form under key \"" + badRow + "\"");
  }
  if (rc != SQLITE_DONE) {
    m_failCode = rc;
    return fail("preference store " + quoted(m_path) + ": cannot read values: " + dbMessage(m_db, rc));
  }
  return {};
}

std::int32_t PreferenceStore::getInt(std::string_view key, std::int32_t defaultValue) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return defaultValue;
  const auto* v = std::get_if<std::int32_t>(&it->second);
  return v ? *v : defaultValue;
}

float PreferenceStore::getFloat(std::string_view key, float defaultValue) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return defaultValue;
  const auto* v = std::get_if<float>(&it->second);
  return v ? *v : defaultValue;
}

std::string PreferenceStore::getString(std::string_view key, std::string_view defaultValue) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::string(defaultValue);
  const auto* v = std::get_if<std::string>(&it->second);
  return v ? *v : std::string(defaultValue);
}

void PreferenceStore::setInt(std::string_view key, std::int32_t value) { write(key, value); }
void PreferenceStore::setFloat(std::string_view key, float value) { write(key, value); }
void PreferenceStore::setString(std::string_view key, std::string_view value) { write(key, std::string(value)); }

bool PreferenceStore::hasKey(std::string_view key) const { return m_values.find(key) != m_values.end(); }

void PreferenceStore::write(std::string_view key, Stored value) {
  auto it = m_values.find(key);
  if (it == m_values.end()) it = m_values.emplace(std::string(key), Stored{}).first;
  it->second = std::move(value);
  m_pending.insert_or_assign(std::string(key), true);
  if (!m_needsReplay && !applyRow(it->first, &it->second)) m_needsReplay = true;
}

void PreferenceStore::deleteKey(std::string_view key) {
  auto it = m_values.find(key);
  if (it == m_values.end()) return;
  m_values.erase(it);
  m_pending.insert_or_assign(std::string(key), false);
  if (!m_needsReplay && !applyRow(std::string(key), nullptr)) m_needsReplay = true;
}

void PreferenceStore::deleteAll() {
  m_values.clear();
  m_pending.clear();
  m_pendingDeleteAll = true;
  if (!m_needsReplay && !(beginIfNeeded() && exec(m_db, "DELETE FROM prefs") == SQLITE_OK)) {
    m_needsReplay = true;
  }
}

bool PreferenceStore::beginIfNeeded() {
  if (m_inTransaction) return true;
  // IMMEDIATE takes the write lock now, so a later statement cannot fail on it.
  if (exec(m_db, "BEGIN IMMEDIATE") != SQLITE_OK) return false;
  m_inTransaction = true;
  return true;
}

// Writes one key's state (a value, or a deletion when `value` is null) into the transaction.
bool PreferenceStore::applyRow(const std::string& key, const Stored* value) {
  if (!beginIfNeeded()) return false;
  if (!value) {
    bindBytes(m_delete, 1, key);
    return stepOnce(m_delete) == SQLITE_OK;
  }
  bindBytes(m_upsert, 1, key);
  if (const auto* i = std::get_if<std::int32_t>(value)) {
    sqlite3_bind_int(m_upsert, 2, kInt);
    sqlite3_bind_int64(m_upsert, 3, *i);
  } else if (const auto* f = std::get_if<float>(value)) {
    sqlite3_bind_int(m_upsert, 2, kFloat);
    sqlite3_bind_int64(m_upsert, 3, std::bit_cast<std::uint32_t>(*f));
  } else {
    sqlite3_bind_int(m_upsert, 2, kText);
    bindBytes(m_upsert, 3, std::get<std::string>(*value));
  }
  return stepOnce(m_upsert) == SQLITE_OK;
}

void PreferenceStore::replayPending() {
  if (m_inTransaction) {
    exec(m_db, "ROLLBACK");
    m_inTransaction = false;
  }
  bool ok = beginIfNeeded();
  if (ok && m_pendingDeleteAll) ok = exec(m_db, "DELETE FROM prefs") == SQLITE_OK;
  for (auto it = m_pending.begin(); ok && it != m_pending.end(); ++it) {
    auto value = m_values.find(it->first);
    ok = applyRow(it->first, value == m_values.end() ? nullptr : &value->second);
  }
  m_needsReplay = !ok;
}

Result<void> PreferenceStore::flush() {
  if (m_needsReplay) replayPending();
  if (m_needsReplay) {
    std::string message =
        "cannot save preferences to " + quoted(m_path) + ": " + dbMessage(m_db, sqlite3_errcode(m_db));
    ka::log::error(message);
    return fail(std::move(message));
  }
  if (!m_inTransaction) return {};
  const int rc = exec(m_db, "COMMIT");
  if (rc != SQLITE_OK) {
    // Some failures leave the transaction open, others roll it back; either way the next
    // flush rebuilds it from memory.
    if (!sqlite3_get_autocommit(m_db)) exec(m_db, "ROLLBACK");
    m_inTransaction = false;
    m_needsReplay = true;
    std::string message = "cannot save preferences to " + quoted(m_path) + ": " + dbMessage(m_db, rc);
    ka::log::error(message);
    return fail(std::move(message));
  }
  m_inTransaction = false;
  m_pending.clear();
  m_pendingDeleteAll = false;
  return {};
}

}  // namespace ka::storage
