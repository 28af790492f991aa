// The end page's final table across peers: every player of the last round with their score and place,
// kept when a player leaves before a slower peer has opened the page, and started anew each round.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "match/Match.h"
#include "match/WinPage.h"
#include "platform/audio/Audio.h"
#include "platform/camera/Camera.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiQuery.h"
#include "registry/MatchScore.h"
#include "services/Services.h"
#include "app/Types.h"
#include "support/GameFixture.h"

namespace ka {
namespace {

using test::in;
using test::Peer;
using test::TestWorld;

constexpr float kFrame = 1.0f / 60;

class EndPageTableTest : public test::GameFixture {
protected:
  void SetUp() override {
    // The shipped end page uses every game type.
    app::registerAllTypes();
    assets.buildList(10);
    assets.scene(0,
                 R"([{"name":"SpecialManager","components":[{"type":"SpecialEffects","fields":{"scenes":[4,5]}}]}])");
    assets.scene(2, "[]");
    assets.scene(4, R"([{"name":"Course"}])");
    assets.scene(5, R"([{"name":"Course"}])");
    // The shipped end page, so its rows and labels are the ones checked.
    std::ifstream page(std::filesystem::path(KA_ASSETS_DIR) / "scenes" / "09_WinPage.json");
    std::stringstream text;
    text << page.rdbuf();
    assets.write("scenes/s9.json", text.str());
  }

  /// `n` peers in one room, each with the match manager; the host is master.
  TestWorld& meet(int n) {
    TestWorld& w = makeWorld({test::kAudio | test::kInput});
    w.meet(n, "finals");
    for (std::size_t i = 0; i < w.peerCount(); ++i) {
      Peer& p = w.peer(i);
      in(p, [&] {
        ASSERT_TRUE(p.engine->loadSceneNow(0).ok());
        p.network->setAutomaticallySyncScene(true);
      });
    }
    return w;
  }

  static void setScore(Peer& p, std::int32_t score) {
    in(p, [&] { registry::setScore(p.network->client(), score); });
  }
  static std::vector<match::Standing> table(Peer& p) {
    return in(p, [] { return match::WinPage::FinalTable.get(); });
  }
};

/// name, score, place of each row.
std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> rows(const std::vector<match::Standing>& t) {
  std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> out;
  for (const auto& s : t) out.emplace_back(s.nickname, s.score, s.place);
  return out;
}

TEST_F(EndPageTableTest, APlayerWhoLeavesBeforeASlowPeerOpensThePageStaysInEveryTable) {
  TestWorld& w = meet(4);
  ASSERT_EQ(in(w.peer(0), [&] { return w.peer(0).network->playerCount(); }), 4);
  // ann is the host, ben (p1) leaves right after his end page opens, cat (p2) is slow, dan (p3) quits
  // after the first round.
  Peer& ann = w.peer(0);
  Peer& ben = w.peer(1);
  Peer& cat = w.peer(2);
  Peer& dan = w.peer(3);

  // First round: dan plays it and quits before the next one, so the last round's table has no dan.
  in(ann, [&] { ann.network->loadLevel(4); });
  w.advance(1);
  setScore(dan, 300);
  w.advance(0.5);
  EXPECT_EQ(table(cat).size(), 4u);
  in(dan, [&] { dan.network->disconnect(); });
  w.advance(0.5);

  // Last round. ben and cat tie and share the second place, in join order.
  in(ann, [&] { ann.network->loadLevel(5); });
  w.advance(1);
  setScore(ann, 120);
  setScore(ben, 75);
  setScore(cat, 75);
  w.advance(1);

  // The master opens the end page; cat is slow (its frames stall) while ben opens it and leaves at once.
  auto step = [&](std::initializer_list<Peer*> peers) {
    w.net().update();
    for (Peer* p : peers) p->engine->frame(kFrame);
  };
  in(ann, [&] { ann.network->loadLevel(9); });
  for (int i = 0; i < 5; ++i) step({&ann, &ben});
  ASSERT_EQ(in(ben, [&] { return ben.engine->activeSceneIndex(); }), 9);
  in(ben, [&] { ben.engine->findObjectOfType<match::WinPage>()->disconnect(); });
  for (int i = 0; i < 5; ++i) step({&ann, &ben});
  ASSERT_EQ(in(ann, [&] { return ann.network->playerCount(); }), 2) << "ben has left before cat's page opens";
  EXPECT_EQ(in(cat, [&] { return cat.engine->activeSceneIndex(); }), 5);
  w.advance(0.5);  // cat meets the load and the leave in one frame

  const std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> expected = {{"host", 120, 1},
                                                                                     {"p1", 75, 2},
                                                                                     {"p2", 75, 2}};
  for (Peer* p : {&ann, &ben, &cat}) {
    SCOPED_TRACE(p->network->client().localActor());
    EXPECT_EQ(rows(table(*p)), expected);
  }
  EXPECT_EQ(in(ben, [&] { return ben.engine->activeSceneIndex(); }), 2) << "the leaver is back in the menu";

  // cat's page shows the three rows, its own marked, and hides the rest.
  in(cat, [&] {
    ui::UiQuery ui(*cat.engine);
    ASSERT_EQ(cat.engine->activeSceneIndex(), 9);
    const char* places[] = {"1st", "2nd", "2nd"};
    const char* names[] = {"host", "p1", "p2"};
    const char* scores[] = {"120", "75", "75"};
    auto* page = cat.engine->findObjectOfType<match::WinPage>();
    for (int i = 0; i < 3; ++i) {
      const std::string row = "Canvas/TableCard/Row" + std::to_string(i);
      EXPECT_EQ(ui.text(row + "/Place"), places[i]);
      EXPECT_EQ(ui.text(row + "/Name"), names[i]);
      EXPECT_EQ(ui.text(row + "/Score"), scores[i]);
      EXPECT_EQ(ui.find<ui::Panel>(row)->color, i == 2 ? page->OwnRowColor : page->RowColor) << row;
    }
    for (int i = 3; i < 12; ++i) EXPECT_FALSE(ui.shown("Canvas/TableCard/Row" + std::to_string(i))) << i;
  });
}

}  // namespace
}  // namespace ka
