/*
 * Checks the preference store against a real database file in a per-test directory: typed round
 * trips, deletes, crashes, damaged files and a failed open. Most tests write through one store
 * object, end it by destructor, _exit or SIGKILL, then open the same path again and compare what
 * is read. A write shows at once in the object that made it, but is expected on disk only after
 * flush() or the destructor. openStore() also expects an empty recovery message, so the damage
 * cases call PreferenceStore::open directly. Child processes report by exit status or through a
 * pipe, because a gtest failure recorded there would not reach the parent.
 */
#include "platform/storage/PreferenceStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>

#include "TempDir.h"
#include "platform/core/Log.h"
#include "platform/storage/Files.h"

namespace ka::storage::test {
namespace {

namespace fs = std::filesystem;

class PreferenceStoreTest : public TempDir {
protected:
  fs::path storePath() const { return dir() / "prefs.db"; }

  // Uses EXPECT because ASSERT cannot return from a function with a result. A failed open gives
  // null, so callers assert the pointer before using it.
  std::unique_ptr<PreferenceStore> openStore() {
    auto r = PreferenceStore::open(storePath());
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return nullptr;
    // A recovery message would mean the old file was replaced by a fresh one, which a plain reopen
    // must not cause.
    EXPECT_EQ(r.value()->recoveryMessage(), "");
    return std::move(r).value();
  }

  // Runs `body` in a child that ends with _exit, as a crash would: no destructor, no flush.
  template <typename Body>
  void crashAfter(Body body) {
    // No store is open in the parent at this point. An SQLite connection must not be carried
    // across a fork.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The body's own _exit codes, such as 2 for a failed open, surface here as a failure.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    for (const fs::path& p : listDirectory(dir()).value()) names.push_back(p.filename().string());
    return names;
  }
};

TEST_F(PreferenceStoreTest, TypedValuesRoundTripExactlyAndSurviveReopen) {
  // The explicit length keeps the embedded NUL; built from the bare literal, the string would end
  // after "a".
  const std::string textWithNul("a\0b", 3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto writeAll = [&](PreferenceStore& s) {
    s.setInt("Coins", std::numeric_limits<std::int32_t>::max());
    s.setInt("coins", std::numeric_limits<std::int32_t>::min());  // keys are case-sensitive
    s.setInt("Coins ", 7);                                        // and not trimmed
    s.setFloat("audVal", 0.3f);
    s.setFloat("tiny", std::numeric_limits<float>::denorm_min());
    s.setFloat("negZero", -0.0f);
    s.setFloat("nan", nan);
    s.setString("", "Ada");  // the empty key is a key like any other
    s.setString("PlayerNameKey2", "");
    s.setString("utf8", "Zoë ☃");
    s.setString("nul", textWithNul);
  };
  auto checkAll = [&](const PreferenceStore& s) {
    EXPECT_EQ(s.getInt("Coins", 1), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(s.getInt("coins", 1), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(s.getInt("Coins ", 1), 7);
    // A third spelling that was never written must miss, which rules out case folding between the
    // two stored keys.
    EXPECT_EQ(s.getInt("COINS", 1), 1);
    EXPECT_EQ(s.getFloat("audVal", 1.0f), 0.3f);
    EXPECT_EQ(s.getFloat("tiny", 1.0f), std::numeric_limits<float>::denorm_min());
    // -0.0f == 0.0f holds and NaN differs even from itself, so these two values need signbit and
    // isnan instead of a comparison.
    EXPECT_TRUE(std::signbit(s.getFloat("negZero", 1.0f)));
    EXPECT_TRUE(std::isnan(s.getFloat("nan", 1.0f)));
    EXPECT_EQ(s.getString("", "x"), "Ada");
    // An empty string is a stored value, not a missing key: hasKey is true and the default "x" is
    // not returned.
    EXPECT_TRUE(s.hasKey("PlayerNameKey2"));
    EXPECT_EQ(s.getString("PlayerNameKey2", "x"), "");
    EXPECT_EQ(s.getString("utf8"), "Zoë ☃");
    EXPECT_EQ(s.getString("nul"), textWithNul);
  };
  {
    auto store = openStore();
    ASSERT_TRUE(store);
    writeAll(*store);
    checkAll(*store);  // visible before any flush
    ASSERT_TRUE(store->flush().ok());
  }
  auto store = openStore();
  ASSERT_TRUE(store);
  checkAll(*store);
}

TEST_F(PreferenceStoreTest, MissingKeyOrOtherKindReadsTheCallersDefault) {
  auto store = openStore();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->hasKey(""));
  EXPECT_EQ(store->getInt("LowGraphics", 1), 1);
  EXPECT_EQ(store->getInt("current", 100), 100);
  EXPECT_EQ(store->getFloat("audVal", 1.0f), 1.0f);
  EXPECT_EQ(store->getString("PlayerNameKey2", "none"), "none");

  store->setFloat("max", 2.5f);
  EXPECT_TRUE(store->hasKey("max"));
  // The stored float 2.5 is not converted: reading it as an int gives the caller's 6000, not 2.
  EXPECT_EQ(store->getInt("max", 6000), 6000);
  EXPECT_EQ(store->getString("max", "d"), "d");

  // Writing another kind replaces the value; the old kind is gone.
  store->setString("max", "big");
  EXPECT_EQ(store->getFloat("max", -1.0f), -1.0f);
  EXPECT_EQ(store->getString("max"), "big");
  store->setInt("max", 6000);
  ASSERT_TRUE(store->flush().ok());
  // Closes the first store before the next open. Assignment alone would run openStore() first,
  // with both stores alive on one file.
  store.reset();
  store = openStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->getString("max", "d"), "d");
  EXPECT_EQ(store->getInt("max", 0), 6000);
}

TEST_F(PreferenceStoreTest, DeletesPersistAndLaterWritesSurviveDeleteAll) {
  {
    auto store = openStore();
    ASSERT_TRUE(store);
    store->setInt("a", 1);
    store->setInt("b", 2);
    store->setString("", "name");
    ASSERT_TRUE(store->flush().ok());
    // The key was already committed by the flush above, so the reopen below can miss it only if
    // the delete itself reached the file.
    store->deleteKey("a");
    store->deleteKey("never-there");
    EXPECT_FALSE(store->hasKey("a"));
    EXPECT_EQ(store->getInt("a", -1), -1);
  }  // the destructor flushes the delete
  {
    auto store = openStore();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->hasKey("a"));
    EXPECT_EQ(store->getInt("b"), 2);
    store->deleteAll();
    EXPECT_FALSE(store->hasKey("b"));
    EXPECT_FALSE(store->hasKey(""));
    // Order within the transaction matters: if the clear were applied after this write, "c" would
    // be lost with the rest.
    store->setInt("c", 3);  // same transaction as the deleteAll
    ASSERT_TRUE(store->flush().ok());
  }
  auto store = openStore();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->hasKey("b"));
  EXPECT_FALSE(store->hasKey(""));
  EXPECT_EQ(store->getInt("c"), 3);
}

TEST_F(PreferenceStoreTest, CrashKeepsFlushedValuesAndDropsOnlyUnflushedOnes) {
  crashAfter([&] {
    auto r = PreferenceStore::open(storePath());
    // Distinct exit codes tell a failed open (2) from a failed flush (3) in the status the parent
    // prints.
    if (!r.ok()) ::_exit(2);
    PreferenceStore& s = *r.value();
    s.setInt("Coins", 500);
    s.setString("", "Ada");
    if (!s.flush().ok()) ::_exit(3);
    s.setInt("Coins", 900);
    s.setInt("LevelsPlayed", 4);
    ::_exit(0);  // no destructor: the second pair was never committed
  });
  auto store = openStore();
  ASSERT_TRUE(store);
  // 500 was flushed and 900 was not, so the last committed value must come back rather than the
  // default or the newer one.
  EXPECT_EQ(store->getInt("Coins"), 500);
  EXPECT_EQ(store->getString(""), "Ada");
  EXPECT_FALSE(store->hasKey("LevelsPlayed"));
}

// A child writes bursts of values, flushing after each burst and only then reporting the
// burst's number through a pipe. The parent kills it at random moments, then checks that the
// store opens cleanly, holds at least the last reported burst, and never a mix of two bursts.
TEST_F(PreferenceStoreTest, KillNineAtRandomMomentsNeverCorruptsOrLosesFlushedValues) {
  constexpr int kKills = 20;
  constexpr int kKeys = 12;
  // The fixed seed repeats the same delays on each run, though where a kill lands in the child's
  // work still depends on scheduling.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> delayMicros(0, 30000);
  // Kept across rounds, so a value reported in one round must still be there after the kills that
  // follow.
  std::int32_t reported = 0;

  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The previous round's store was destroyed at the end of the loop body, so the child inherits
    // no open connection.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      auto r = PreferenceStore::open(storePath());
      if (!r.ok() || !r.value()->recoveryMessage().empty()) ::_exit(2);
      PreferenceStore& s = *r.value();
      // Numbering resumes from the file, not from the parent's count. If burst 8 was committed but
      // killed before its report, the parent knows of 7 and this child starts at 9.
      for (std::int32_t burst = s.getInt("burst") + 1;; ++burst) {
        for (int k = 0; k < kKeys; ++k) {
          s.setInt("i" + std::to_string(k), burst);
          s.setFloat("f" + std::to_string(k), static_cast<float>(burst));
          // Key 0 uses the empty string as its key, so that row goes through the same commits as
          // the others.
          s.setString(k == 0 ? std::string() : "t" + std::to_string(k), std::to_string(burst));
        }
        s.deleteKey("gone");
        if (burst % 2 == 0) s.setInt("gone", burst);  // present in even bursts only
        s.setInt("burst", burst);
        if (!s.flush().ok()) ::_exit(3);
        // Reported only after the flush, so each number the parent reads stands for a committed
        // burst. A write this small to a pipe is atomic and cannot arrive torn.
        if (::write(fds[1], &burst, sizeof burst) != sizeof burst) ::_exit(4);
      }
    }
    ::close(fds[1]);
    ::usleep(static_cast<useconds_t>(delayMicros(rng)));
    // Succeeds even if the child has already exited, since it is not yet reaped; the wait status
    // below tells the two apart.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended by itself with status " << status;
    // The child is dead and the parent closed its own write end, so the reads stop at end of file
    // instead of blocking. A round without reports leaves the earlier number standing.
    std::int32_t value = 0;
    while (::read(fds[0], &value, sizeof value) == sizeof value) reported = value;
    ::close(fds[0]);

    auto store = openStore();
    ASSERT_TRUE(store);
    const std::int32_t burst = store->getInt("burst", 0);
    // Not an equality: the kill may fall between the commit and the pipe write, leaving the file
    // one burst ahead.
    ASSERT_GE(burst, reported);
    if (burst == 0) continue;  // killed before the first commit ever
    for (int k = 0; k < kKeys; ++k) {
      ASSERT_EQ(store->getInt("i" + std::to_string(k), -1), burst) << k;
      ASSERT_EQ(store->getFloat("f" + std::to_string(k), -1.0f), static_cast<float>(burst)) << k;
      ASSERT_EQ(store->getString(k == 0 ? std::string() : "t" + std::to_string(k)), std::to_string(burst)) << k;
    }
    // Burst 6 must have the key and burst 7 must not, so a delete or write torn from its burst
    // would show here.
    ASSERT_EQ(store->hasKey("gone"), burst % 2 == 0);
  }
  EXPECT_GT(reported, 0) << "no burst was ever flushed, so nothing was tested";
  for (const std::string& name : fileNames()) {
    EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
  }
}

TEST_F(PreferenceStoreTest, BadFileIsMovedAsideWithAClearErrorAndAFreshStoreStarts) {
  // Builds a real store big enough to span many pages, then damages it in place.
  auto makeStore = [&] {
    // The store is destroyed when the lambda returns, and its destructor flushes, so the file is
    // complete before overwrite() reads it. The values alone come to 80,000 bytes.
    auto store = openStore();
    ASSERT_TRUE(store);
    for (int i = 0; i < 400; ++i) store->setString("key" + std::to_string(i), std::string(200, 'v'));
  };
  auto overwrite = [&](std::size_t offset, std::size_t count) {
    std::string bytes = readFile(storePath()).value();
    ASSERT_LT(offset + count, bytes.size());
    for (std::size_t i = 0; i < count; ++i) bytes[offset + i] = static_cast<char>(0xA5 ^ i);
    ASSERT_TRUE(writeFileAtomic(storePath(), bytes).ok());
  };
  // A well-formed SQLite file that is not a store of ours.
  auto foreignDatabase = [&](const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"not a database", [&] { ASSERT_TRUE(writeFileAtomic(storePath(), "hello, not SQLite\n").ok()); }},
      {"damaged header",
       [&] {
         // Bytes 16 to 75 lie inside SQLite's 100-byte header but after its 16-byte signature, so
         // the file still looks like a database at first glance.
         makeStore();
         overwrite(16, 60);
       }},
      {"damaged page",
       [&] {
         makeStore();
         // Damages bytes 12388 to 14387. With 4096-byte pages that is inside the fourth page, so
         // the header stays intact.
         overwrite(4096 * 3 + 100, 2000);
       }},
      {"other table layout", [&] { foreignDatabase("CREATE TABLE prefs(name TEXT, data TEXT)"); }},
      {"unknown value kind",
       [&] {
         foreignDatabase(
             "CREATE TABLE prefs(key BLOB PRIMARY KEY NOT NULL, kind INTEGER NOT NULL,"
             " value) WITHOUT ROWID; INSERT INTO prefs VALUES(x'41', 9, 1);"
             " PRAGMA application_id=" +
             std::to_string(PreferenceStore::kApplicationId));
       }},
      {"integer out of range",
       [&] {
         // SQLite holds 5000000000 without trouble, but it exceeds the 32-bit maximum of
         // 2147483647 that getInt can return.
         foreignDatabase(
             "CREATE TABLE prefs(key BLOB PRIMARY KEY NOT NULL, kind INTEGER NOT NULL,"
             " value) WITHOUT ROWID; INSERT INTO prefs VALUES(x'41', 1, 5000000000);"
             " PRAGMA application_id=" +
             std::to_string(PreferenceStore::kApplicationId));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files set aside by the previous case would break the count of exactly one below.
    for (const fs::path& p : listDirectory(dir()).value()) fs::remove(p);
    c.damage();
    // Taken before the open, which moves the file away.
    const std::string original = readFile(storePath()).value();

    log::Capture capture;
    auto r = PreferenceStore::open(storePath());
    ASSERT_TRUE(r.ok()) << r.error();
    PreferenceStore& store = *r.value();
    const std::string& message = store.recoveryMessage();
    EXPECT_NE(message.find(storePath().string()), std::string::npos) << message;
    EXPECT_TRUE(capture.contains(message));

    // The bad file is kept byte for byte under the name the message gives.
    std::vector<std::string> aside;
    for (const std::string& name : fileNames()) {
      // Companion files of the database may be set aside too; leaving them out makes the count one
      // per bad file.
      if (name.rfind("prefs.db.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos &&
          name.find("-shm") == std::string::npos) {
        aside.push_back(name);
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(message.find(aside[0]), std::string::npos) << message;
    EXPECT_EQ(readFile(dir() / aside[0]).value(), original);

    // The fresh store starts empty and works.
    EXPECT_FALSE(store.hasKey("key1"));
    store.setInt("Coins", 5);
    ASSERT_TRUE(store.flush().ok());
    // Goes through another path because the right-hand side is opened before the old store is
    // released. From here on, `store` and `message` refer to a destroyed object and must not be
    // used.
    r = PreferenceStore::open(dir() / "other.db");  // closes the first store
    ASSERT_TRUE(r.ok());
    r = PreferenceStore::open(storePath());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()->recoveryMessage(), "");
    EXPECT_EQ(r.value()->getInt("Coins"), 5);
  }
}

TEST_F(PreferenceStoreTest, OpenInMissingDirectoryFailsNamingTheFile) {
  const fs::path path = dir() / "missing" / "prefs.db";
  auto r = PreferenceStore::open(path);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(path.string()), std::string::npos) << r.error();
  // The failed open must not create the directory as a side effect.
  EXPECT_FALSE(pathExists(dir() / "missing"));
}

}  // namespace
}  // namespace ka::storage::test
