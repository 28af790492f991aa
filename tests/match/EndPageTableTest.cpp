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
#include "support/TempAssets.h"
#include "support/TestWorld.h"

namespace ka {
namespace {

using test::Peer;
using test::TestWorld;

constexpr float kFrame = 1.0f / 60;

template <class F>
auto in(Peer& p, F&& fn) {
  p.engine->makeCurrent();
  return fn();
}

class EndPageTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    net::registerTypes();
    ui::registerTypes();
    audio::registerTypes();
    input::registerTypes();
    graphics::registerTypes();
    camera::registerTypes();
    match::registerTypes();
    gameservices::registerTypes();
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

  /// Peers booted on the match manager's scene, in one room made by the first; the first is master.
  void meet(TestWorld& w, const std::vector<std::string>& names) {
    w.setSetup([](Engine& e, int) {
      audio::AudioSystem::install(e);
      input::InputSystem::install(e, std::make_unique<input::ScriptedSource>());
    });
    for (const auto& n : names) {
      Peer& p = w.addPeer(n, 0);
      in(p, [&] { p.network->connectUsingSettings(); });
    }
    auto all = [&](auto pred) {
      for (std::size_t i = 0; i < w.peerCount(); ++i)
        if (!in(w.peer(i), [&] { return pred(w.peer(i)); })) return false;
      return true;
    };
    ASSERT_TRUE(w.advanceUntil([&] { return all([](Peer& p) { return p.network->isConnected(); }); }, 5));
    in(w.peer(0), [&] { w.peer(0).network->client().createRoom("finals", {}); });
    ASSERT_TRUE(w.advanceUntil([&] { return in(w.peer(0), [&] { return w.peer(0).network->inRoom(); }); }, 2));
    for (std::size_t i = 1; i < w.peerCount(); ++i)
      in(w.peer(i), [&] { w.peer(i).network->client().joinRoom("finals"); });
    const int n = static_cast<int>(names.size());
    ASSERT_TRUE(w.advanceUntil([&] { return all([n](Peer& p) { return p.network->playerCount() == n; }); }, 2));
    for (std::size_t i = 0; i < w.peerCount(); ++i)
      in(w.peer(i), [&] { w.peer(i).network->setAutomaticallySyncScene(true); });
  }

  static void setScore(Peer& p, std::int32_t score) {
    in(p, [&] { registry::setScore(p.network->client(), score); });
  }
  static std::vector<match::Standing> table(Peer& p) {
    return in(p, [] { return match::WinPage::FinalTable.get(); });
  }

  test::TempAssets assets;
};

/// name, score, place of each row.
std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> rows(const std::vector<match::Standing>& t) {
  std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> out;
  for (const auto& s : t) out.emplace_back(s.nickname, s.score, s.place);
  return out;
}

TEST_F(EndPageTableTest, APlayerWhoLeavesBeforeASlowPeerOpensThePageStaysInEveryTable) {
  TestWorld w(assets.dir());
  meet(w, {"ann", "ben", "cat", "dan"});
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

  const std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> expected = {{"ann", 120, 1},
                                                                                     {"ben", 75, 2},
                                                                                     {"cat", 75, 2}};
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
    const char* names[] = {"ann", "ben", "cat"};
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
