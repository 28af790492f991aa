// The redis:// address of the directory and the records its change reports carry.
#include <gtest/gtest.h>

#include "directory/DirectoryKeys.h"

namespace ka::directory {
namespace {

TEST(RedisUrl, ParsesTheFormsAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
    int db;
    std::string password;
    std::string errorPart;
  };
  // The third row has an @ inside the password: "s3cr@t@cache:7000" must divide at the last @,
  // since dividing at the first would give the password "s3cr" and the wrong host.
  const Case cases[] = {
      {"redis://10.0.0.5:6380/2", true, "10.0.0.5", 6380, 2, "", ""},
      {"redis://cache.lan", true, "cache.lan", 6379, 0, "", ""},
      {"redis://:s3cr@t@cache:7000", true, "cache", 7000, 0, "s3cr@t", ""},
      {"http://cache:6379", false, "", 0, 0, "", "must start with redis://"},
      {"redis://:6379", false, "", 0, 0, "", "names no host"},
      {"redis://cache:0", false, "", 0, 0, "", "port must be a number from 1 to 65535"},
      {"redis://cache:99999", false, "", 0, 0, "", "port must be a number"},
      {"redis://cache:6379/x", false, "", 0, 0, "", "database must be a number"},
      {"redis://secret@cache", false, "", 0, 0, "", "USER:PASSWORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto url = parseRedisUrl(c.text, error);
    // Stops the test on a mismatch, so the optional is not dereferenced below when it is empty.
    ASSERT_EQ(url.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
      // This bites on the last row, whose text really holds "secret"; the error has to explain the
      // expected form without quoting the input.
      EXPECT_EQ(error.find("secret"), std::string::npos) << "a refusal never repeats the credentials";
      continue;
    }
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->db, c.db);
    EXPECT_EQ(url->password, c.password);
    // An empty string is found at position 0 of any text, so only rows with a password can be
    // checked.
    if (!c.password.empty()) {
      EXPECT_EQ(url->describe().find(c.password), std::string::npos) << url->describe();
    }
  }
}

TEST(DirectoryReports, ReadTheirKindAndDropWhatTheyDoNotKnow) {
  server::DirectoryRoom room;
  room.name = "arena";
  room.server = "s1";
  room.address = "10.0.0.1:5055";
  room.playerCount = 3;
  room.maxPlayers = 12;
  room.visible = false;
  // Needs more than 32 bits, so a codec that cut it short would change the value.
  room.createdMs = 0x123456789abULL;
  room.properties = {{"M", std::string("League")}};
  const std::string entry = encodeRoom(room);

  auto up = readReport(0, reportChannel(0), "U" + entry);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->kind, server::DirectoryEvent::Kind::RoomChanged);
  EXPECT_EQ(up->room, room);

  // The message of an expired key is just the key, the record being gone already. The event can
  // therefore carry only the name, and its kind follows from the form of the key.
  auto expired = readReport(3, expiredChannel(3), roomKey("arena"));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->kind, server::DirectoryEvent::Kind::RoomRemoved);
  EXPECT_EQ(expired->room.name, "arena");
  auto dead = readReport(0, expiredChannel(0), serverKey("s9"));
  ASSERT_TRUE(dead);
  EXPECT_EQ(dead->kind, server::DirectoryEvent::Kind::ServerRemoved);
  EXPECT_EQ(dead->server.id, "s9");

  EXPECT_FALSE(readReport(0, expiredChannel(0), "other:key")) << "someone else's expired key";
  EXPECT_FALSE(readReport(0, reportChannel(1), "U" + entry)) << "another database's report";
  EXPECT_FALSE(readReport(0, reportChannel(0), "U" + entry.substr(0, entry.size() - 1))) << "truncated";
  EXPECT_FALSE(readReport(0, reportChannel(0), "U" + entry + "x")) << "trailing bytes";
  EXPECT_FALSE(readReport(0, reportChannel(0), "Q" + entry)) << "unknown kind";
}

}  // namespace
}  // namespace ka::directory
