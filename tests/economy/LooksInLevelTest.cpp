// Looks on the shipped avatars: every avatar template carries the whole wardrobe, hidden, on the
// bones its pieces belong to and without physics; in a level three peers, the third joining late,
// see each player's pieces and colour, and every peer dresses the bots.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/Types.h"
#include "economy/Catalogue.h"
#include "economy/Wardrobe.h"
#include "platform/graphics/Graphics.h"
#include "platform/net/game/NetworkView.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Rigidbody.h"
#include "support/GameFixture.h"

namespace ka::test {
namespace {

using economy::Dummy3;

/// The bone a piece's category is worn on (accessories: the face or the neck).
std::set<std::string> bonesFor(std::int32_t id) {
  // Ids outside the listed ranges fall through to the head: of 1 to 81 these are 50 to 64 and 78
  // to 81. A new piece with a higher id would land there too, so the ranges must grow with the
  // catalogue.
  if (id <= 13 || (id >= 31 && id <= 42) || (id >= 47 && id <= 49) || (id >= 65 && id <= 70)) return {"Torso"};
  if ((id >= 14 && id <= 30) || (id >= 43 && id <= 46)) return {"Hips"};
  if (id >= 71 && id <= 77) return {"Head", "Torso"};
  return {"Head"};  // hats, eyes
}

// Counts a piece as shown by its own active flag, whatever the state of its parents, and skips
// pieces whose object is gone. The ids are sorted so they can be compared with a sorted list.
std::vector<std::int32_t> shownPieces(const Dummy3& d) {
  std::vector<std::int32_t> out;
  for (const auto& p : d.characterData.characterSkins)
    if (p.itemObject.alive() && p.itemObject->activeSelf()) out.push_back(p.ID);
  std::sort(out.begin(), out.end());
  return out;
}

// The parameter is the name of the template to spawn, so each one passes or fails under its own
// name.
class AvatarTemplates : public GameFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(AvatarTemplates, CarryTheWholeWardrobeHiddenOnTheRightBonesWithoutPhysics) {
  app::registerAllTypes();
  open(-1, {kGameSystems, KA_ASSETS_DIR});
  Ref<GameObject> avatar = spawn(GetParam(), {0, 0, 0});
  ASSERT_TRUE(avatar.alive());
  auto* d = avatar->getComponent<Dummy3>();
  ASSERT_NE(d, nullptr);

  // The catalogue keeps ids as text and the wardrobe as numbers; both become number sets here, so
  // that a piece without an entry and an entry without a piece fail alike.
  std::set<std::int32_t> catalogueIds;
  for (const auto& item : economy::builtInCatalogue().newAllItems) catalogueIds.insert(std::stoi(item.itemID));
  std::set<std::int32_t> ids;
  for (const auto& piece : d->characterData.characterSkins) {
    SCOPED_TRACE(piece.ID);
    EXPECT_TRUE(ids.insert(piece.ID).second) << "one piece per id";
    ASSERT_TRUE(piece.itemObject.alive());
    GameObject& o = *piece.itemObject;
    EXPECT_FALSE(o.activeSelf()) << o.path() << " is shown at start";
    ASSERT_NE(o.parent(), nullptr);
    ASSERT_NE(o.parent()->parent(), nullptr);
    // A piece hangs two levels below its bone, with one object in between, so the bone is the
    // parent's parent. For id 44 its name must be "Hips"; for 71 to 77 either "Head" or "Torso"
    // will do.
    EXPECT_TRUE(bonesFor(piece.ID).count(o.parent()->parent()->name())) << o.path();
    EXPECT_FALSE(o.getComponentsInChildren<graphics::MeshRenderer>(true).empty()) << o.path() << " draws nothing";
    EXPECT_TRUE(o.getComponentsInChildren<Collider>(true).empty()) << o.path() << " has a collider";
    EXPECT_TRUE(o.getComponentsInChildren<Rigidbody>(true).empty()) << o.path() << " has a body";
  }
  EXPECT_EQ(ids, catalogueIds) << "the wardrobe sells what it wears";

  // The body's second slot colours the chest, head, arms and hips at once; the legs keep theirs.
  ASSERT_TRUE(d->renderer.alive());
  // Required before the colour is set, as the second slot is the one that Test changes.
  ASSERT_GE(d->renderer->materials.size(), 2u);
  d->Test(0.1f, 0.2f, 0.9f);
  for (const char* part :
       {"Model/Hips/Torso/Look", "Model/Hips/Torso/Head/Look", "Model/Hips/Torso/LeftArm/Look", "Model/Hips/Look"}) {
    auto* mr = avatar->findChild(part)->getComponent<graphics::MeshRenderer>();
    EXPECT_EQ(mr->drawnMaterial().color, (Color{0.1f, 0.2f, 0.9f, 1})) << part;
  }
  auto* leg = avatar->findChild("Model/Hips/LeftLeg/Look")->getComponent<graphics::MeshRenderer>();
  // Guards the other direction: colouring every renderer of the avatar would pass the loop above
  // but fail here.
  EXPECT_NE(leg->drawnMaterial().color, (Color{0.1f, 0.2f, 0.9f, 1}));
}

INSTANTIATE_TEST_SUITE_P(Shipped, AvatarTemplates,
                         ::testing::Values("Avatar", "AvatarDesktop", "Bot", "PreviewAvatar"));

// ---- three peers in level 4 ----

struct Look {
  std::int32_t top, hat, bag;
  Color color;
};

void choose(Peer& p, const Look& look) {
  in(p, [&] {
    // Keys and values are matched by position: top is slot 0, hat 5 and bag 6, the other six stay
    // at -1. For the host that gives 5, -1, -1, -1, -1, 50, 65, -1, -1.
    const char* keys[9] = {"LookTOP", "LookBOTTOM", "LookOUTFIT", "LookPOUCH", "LookACCESSORY",
                           "LookHAT", "LookBAG",    "LookMISC",   "LookEYE"};
    const std::int32_t nine[9] = {look.top, -1, -1, -1, -1, look.hat, look.bag, -1, -1};
    for (int i = 0; i < 9; ++i) p.prefs->setInt(keys[i], nine[i]);
    const float rgba[4] = {look.color.r, look.color.g, look.color.b, look.color.a};
    const char* colorKeys[4] = {"LookColorR", "LookColorG", "LookColorB", "LookColorA"};
    for (int i = 0; i < 4; ++i) p.prefs->setFloat(colorKeys[i], rgba[i]);
  });
}

class LooksInLevel : public GameFixture {};

TEST_F(LooksInLevel, ALateJoinerSeesEveryPlayersPiecesAndColourAndEveryPeerDressesTheBots) {
  app::registerAllTypes();
  TestWorld& w = makeWorld({kGameSystems, KA_ASSETS_DIR, {}, 77});
  // Keyed by nickname, the one thing every peer knows about the owner of an avatar. The three
  // share no piece and no colour, so a mix-up between players cannot go unnoticed.
  const std::map<std::string, Look> looks = {{"host", {5, 50, 65, {1, 0, 0, 1}}},
                                             {"p1", {2, 57, -1, {0, 0, 1, 1}}},
                                             {"late", {9, 61, 68, {0, 1, 0, 1}}}};
  // Each peer has its look stored from within this callback, picked by its own nickname.
  w.meet(2, "looks", -1, [&](Peer& p) { choose(p, looks.at(p.network->client().nickname())); });
  Peer& host = w.peer(0);
  // The level runs for two seconds before the third peer exists, so that peer was not there when
  // the others put on their looks and has to get them on joining.
  w.loadLevelWithBots(host, 4);
  w.advance(2.0);
  Peer& late = w.addPeer("late");
  // Chosen before connecting, so the look is in the preferences by the time the avatar is made.
  choose(late, looks.at("late"));
  late.network->connectUsingSettings();
  // Gives the connection time to stand before the room is joined.
  w.advance(0.2);
  in(late, [&] { late.network->client().joinRoom("looks"); });
  w.advance(2.0);

  const Color botGreen{0.2f, 0.75f, 0.35f, 1};
  for (std::size_t i = 0; i < w.peerCount(); ++i) {
    Peer& p = w.peer(i);
    SCOPED_TRACE(p.network->client().nickname());
    in(p, [&] {
      ASSERT_EQ(p->activeSceneIndex(), 4);
      std::set<std::string> seen;
      int botPieces = 0, bots = 0;
      for (Dummy3* d : p->findObjectsOfType<Dummy3>()) {
        auto* view = d->getComponent<net::NetworkView>();
        ASSERT_NE(view, nullptr);
        // Bots match no entry in the table of looks, so they are counted apart and leave the loop
        // before the owner is looked up.
        if (d->gameObject().compareTag("Bot")) {
          ++bots;
          botPieces += static_cast<int>(shownPieces(*d).size());
          EXPECT_NE(d->bodyColor(), botGreen) << "each peer draws a colour for each bot";
          continue;
        }
        const std::string owner = view->ownerNickname();
        SCOPED_TRACE(owner);
        ASSERT_TRUE(looks.count(owner));
        const Look& look = looks.at(owner);
        // The exact list is compared, so an extra piece fails as much as a missing one: p1 must
        // show 2 and 57 and nothing else, the late peer 9, 61 and 68.
        std::vector<std::int32_t> want = {look.top, look.hat};
        if (look.bag > 0) want.push_back(look.bag);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(shownPieces(*d), want);
        EXPECT_EQ(d->bodyColor(), look.color);
        seen.insert(owner);
      }
      // The loop checks only avatars it finds; this catches a player whose avatar is missing on a
      // peer.
      EXPECT_EQ(seen, (std::set<std::string>{"host", "p1", "late"}));
      EXPECT_EQ(bots, 10);
      // More pieces than bots means at least 11 on the ten of them together. It is a total, so a
      // single bot may still wear nothing.
      EXPECT_GT(botPieces, bots) << "bots wear something";
    });
  }
}

}  // namespace
}  // namespace ka::test
