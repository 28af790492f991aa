// The wardrobe: reading the choice off shown pieces, hiding groups of the preview, and the two
// buffered calls that show every avatar's pieces and colour to peers, late joiners included.
#include <gtest/gtest.h>

#include <cmath>

#include "economy/EconomyWorld.h"
#include "economy/Wardrobe.h"
#include "platform/graphics/Graphics.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/net/game/NetworkView.h"

namespace ka::test {
namespace {

using economy::Dummy3;

// Returns the nine class-wide selections in the order T, B, O, P, A, H, BG, M, E, the same order
// as Case::before and Case::after, so that one comparison covers all nine. Reordering one of these
// lists means reordering the others.
std::array<std::int32_t, 9> selections() {
  return {Dummy3::currentTOP,   Dummy3::currentBOTTOM,    Dummy3::currentOUTFIT,
          Dummy3::currentPOUCH, Dummy3::currentACCESSORY, Dummy3::currentHAT,
          Dummy3::currentBAG,   Dummy3::currentMISC,      Dummy3::currentEYE};
}

class Wardrobe : public EconomyFixture {
public:
  /// An avatar with one hidden piece per id.
  Dummy3& avatar(const std::vector<std::int32_t>& ids) {
    GameObject& root = object("Avatar", {});
    auto& d = root.addComponent<Dummy3>();
    for (std::int32_t id : ids) {
      GameObject& piece = object("Piece" + std::to_string(id), {}, &root);
      // Pieces start hidden, so whatever shown() later reports was switched on by the test or by
      // the call under test.
      piece.setActive(false);
      // Ids are stored next to their objects and need not be contiguous; the tests pass sparse
      // lists such as {2, 5, 20, 35, 55}.
      d.characterData.characterSkins.push_back({id, refTo(&piece)});
    }
    return d;
  }
  // Activates the piece directly, without going through wear(), so the selections stay as they
  // were. An id the avatar lacks changes nothing.
  static void show(Dummy3& d, std::int32_t id) {
    for (auto& p : d.characterData.characterSkins)
      if (p.ID == id) p.itemObject->setActive(true);
  }
  // Lists ids in the order they were given to avatar(), not in the order they were put on.
  // Expected lists have to follow that order, for example {2, 55} even when 2 was worn last.
  static std::vector<std::int32_t> shown(Dummy3& d) {
    std::vector<std::int32_t> out;
    for (auto& p : d.characterData.characterSkins)
      if (p.itemObject->activeSelf()) out.push_back(p.ID);
    return out;
  }
};

// Checks how SearchForTrue turns the shown pieces into selections. A category with no shown piece
// may keep its earlier value or be cleared to -1, depending on what else is shown, so each row
// fixes both the starting values and the result.
TEST_F(Wardrobe, SearchForTrueFollowsThePassOrder) {
  struct Case {
    const char* name;
    std::array<std::int32_t, 9> before;
    std::vector<std::int32_t> shownIds;
    std::array<std::int32_t, 9> after;  // T, B, O, P, A, H, BG, M, E
  };
  // In the first row both 35 (an outfit) and 55 (a hat) are shown: the hat survives as 55 while
  // the outfit ends at -1. In the last row 2 and then 9 are both tops, so 9 remains; 90 leaves no
  // trace, the outfit becomes -1 and the other seven keep their 0.
  const Case cases[] = {
      {"outfit and hat: hat kept, outfit, top and bottom cleared",
       {3, 20, 0, 0, 0, 0, 0, 0, 0},
       {35, 55},
       {-1, -1, -1, -1, -1, 55, -1, -1, -1}},
      {"top without bottom keeps the earlier bottom",
       {-1, 20, -1, -1, -1, -1, -1, -1, -1},
       {5},
       {5, 20, -1, -1, -1, -1, -1, -1, -1}},
      {"outfit alone clears the other eight",
       {3, 20, -1, 44, 72, 51, 66, 48, 79},
       {40},
       {-1, -1, 40, -1, -1, -1, -1, -1, -1}},
      {"last shown piece of a category wins; ids beyond 81 are never taken",
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {2, 9, 90},
       {9, 0, -1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already run SetUp once before the body; it is called again so that each row sets
    // up its own avatar and selections.
    SetUp();
    // No piece has id 20, so where a row expects the bottom to be 20 afterwards, that value can
    // have come from the earlier selection alone.
    Dummy3& d = avatar({2, 5, 9, 35, 40, 55, 90});
    Dummy3::currentTOP = c.before[0], Dummy3::currentBOTTOM = c.before[1], Dummy3::currentOUTFIT = c.before[2];
    Dummy3::currentPOUCH = c.before[3], Dummy3::currentACCESSORY = c.before[4], Dummy3::currentHAT = c.before[5];
    Dummy3::currentBAG = c.before[6], Dummy3::currentMISC = c.before[7], Dummy3::currentEYE = c.before[8];
    for (std::int32_t id : c.shownIds) show(d, id);
    d.SearchForTrue();
    EXPECT_EQ(selections(), c.after);
  }
}

TEST_F(Wardrobe, HidingHandlersHideTheirPositions) {
  GameObject& root = object("Preview", {});
  // This Dummy gets no wardrobe, just a list of items, so the handlers pick what to hide by
  // position in that list.
  auto& dummy = root.addComponent<economy::Dummy>();
  std::vector<GameObject*> four;
  for (int i = 0; i < 4; ++i) {
    four.push_back(&object("P" + std::to_string(i), {}, &root));
    dummy.items.push_back(refTo(four.back()));
  }
  dummy.SetThemFalse();
  EXPECT_FALSE(four[0]->activeSelf());
  EXPECT_FALSE(four[1]->activeSelf());
  EXPECT_FALSE(four[2]->activeSelf());
  EXPECT_TRUE(four[3]->activeSelf()) << "the last element stays";
  dummy.SetTopsFalse();  // positions 40 to 52 do not exist here: nothing happens
  dummy.SetAccesoryFalse();
  EXPECT_FALSE(four[3]->activeSelf());
}

// Checks wear() from both sides: which pieces are visible afterwards and what the selection of the
// worn category holds. An outfit and the separate pieces exclude each other, while pieces of
// different categories such as a top and a hat stay together.
TEST_F(Wardrobe, WearingShowsThePieceAndHidesWhatItReplaces) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> shownBefore;
    std::int32_t worn;
    std::vector<std::int32_t> shownAfter;
    std::int32_t Dummy3Selection;  // the worn piece's category selection afterwards
  };
  const Case cases[] = {
      {"another top replaces the top, the bottom stays", {2, 20}, 5, {5, 20}, 5},
      {"an outfit replaces every other piece", {2, 20, 55}, 35, {35}, 35},
      {"a hat replaces the outfit", {35}, 55, {55}, 55},
      {"a top replaces the outfit", {35, 55}, 2, {2, 55}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Dummy3& d = avatar({2, 5, 20, 35, 55});
    for (std::int32_t id : c.shownBefore) show(d, id);
    d.wear(c.worn);
    EXPECT_EQ(shown(d), c.shownAfter);
    // Chooses which selection to compare: 35 is in the outfit category, 5 and 2 are at most 13 and
    // so read the top, and 55 falls through to the hat. A new row wearing some other category
    // needs its own branch here.
    EXPECT_EQ(economy::categoryOf(c.worn).outfit ? Dummy3::currentOUTFIT.get()
              : c.worn <= 13                     ? Dummy3::currentTOP.get()
                                                 : Dummy3::currentHAT.get(),
              c.Dummy3Selection);
  }
  // An avatar without the piece still takes the choice.
  SetUp();
  // With no pieces there is nothing to show or hide, yet wearing 66 still sets the bag selection
  // and clears the outfit that was set to 35 by hand.
  Dummy3& bare = avatar({});
  Dummy3::currentOUTFIT = 35;
  bare.wear(66);
  EXPECT_EQ(Dummy3::currentBAG.get(), 66);
  EXPECT_EQ(Dummy3::currentOUTFIT.get(), -1);
}

TEST_F(Wardrobe, GroupsTakenFromTheWardrobeHideTheirCategories) {
  std::vector<std::int32_t> every;
  // The avatar owns each id from 1 to 81, so a handler that hides one piece too many or too few
  // changes the result.
  for (std::int32_t id = 1; id <= 81; ++id) every.push_back(id);
  Dummy3& d = avatar(every);
  GameObject& menu = object("Menu", {});
  auto& dummy = menu.addComponent<economy::Dummy>();
  // The wardrobe has to be set before step(), because Start reads it to build the groups.
  dummy.wardrobe = refTo(&d);
  step();  // Start fills the groups
  struct Case {
    const char* handler;
    void (economy::Dummy::*hide)();
    // Inclusive id range the handler hides. A low of 0 marks SetThemFalse, whose group is not one
    // contiguous range.
    std::int32_t low, high;
  };
  const Case cases[] = {
      {"SetTopsFalse", &economy::Dummy::SetTopsFalse, 1, 13},
      {"SetBottomsFalse", &economy::Dummy::SetBottomsFalse, 14, 30},
      {"SetOutfitsFalse", &economy::Dummy::SetOutfitsFalse, 31, 42},
      {"SetMiscFalse", &economy::Dummy::SetMiscFalse, 47, 49},
      {"SetHatsFalse", &economy::Dummy::SetHatsFalse, 50, 64},
      {"SetBagsFalse", &economy::Dummy::SetBagsFalse, 65, 70},
      {"SetAccesoryFalse", &economy::Dummy::SetAccesoryFalse, 71, 77},
      {"SetThemFalse", &economy::Dummy::SetThemFalse, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    // Shows everything again, since the handler of the row before left its group hidden.
    for (std::int32_t id : every) show(d, id);
    (dummy.*c.hide)();
    std::vector<std::int32_t> expected;
    for (std::int32_t id : every) {
      // For the row with low 0, the pieces 14 to 42 and 47 to 49 stay visible and the rest are
      // hidden: 44 goes, 48 stays.
      const bool inGroup =
          c.low ? id >= c.low && id <= c.high : !(id >= 14 && id <= 42) && !(id >= 47 && id <= 49);  // all of `items`
      if (!inGroup) expected.push_back(id);
    }
    EXPECT_EQ(shown(d), expected);
  }
  for (std::int32_t id : every) show(d, id);
  // SetCategoryFalse takes a piece id and hides that piece's whole category. Id 79 belongs to 78
  // to 81, so 81 - 4 = 77 pieces remain.
  dummy.SetCategoryFalse(79);
  EXPECT_EQ(shown(d).size(), 77u) << "the four eye pieces";
}

TEST_F(Wardrobe, NothingChosenWearsNoPiecesAndKeepsTheTemplateColour) {
  // No selection is made in this test. The avatar owns a piece with id 0 so that an unset
  // selection of 0, if taken for an id, would make that piece appear.
  Dummy3& d = avatar({0, 1, 14});
  d.gameObject().addComponent<net::NetworkView>();
  auto& body = d.gameObject().addComponent<graphics::MeshRenderer>();
  body.materials.resize(2);
  // The body colour is the one of the second material, index 1; bodyColor() is expected to return
  // exactly this value after both calls.
  body.materials[1].color = {0.2f, 0.4f, 0.6f, 1};
  d.renderer = refTo(&body);
  d.Customization_RPC();
  d.Color_RPC();
  d.Local_MakeThemTrue();
  EXPECT_EQ(shown(d), std::vector<std::int32_t>{}) << "not the piece with id 0";
  EXPECT_EQ(d.bodyColor(), (Color{0.2f, 0.4f, 0.6f, 1}));
}

TEST_F(Wardrobe, ReceivedLooksWithWrongCountsKindsOrIdsAreRefusedWithAWarning) {
  Dummy3& d = avatar({5, 20, 55});
  auto& body = d.gameObject().addComponent<graphics::MeshRenderer>();
  body.materials.resize(2);
  d.renderer = refTo(&body);
  // Builds an acceptable argument list with top at index 0 and hat at index 5. The empty
  // categories mix -1 and 0, as both are allowed. Warnings count arguments from 1, so the hat is
  // argument 6.
  auto nine = [](std::int32_t top, std::int32_t hat) { return ValueList{top, -1, 0, -1, -1, hat, -1, -1, -1}; };
  struct Case {
    const char* method;
    ValueList args;
    const char* warning;  ///< empty: accepted
  };
  ValueList floatHat = nine(5, 55);
  // The number is whole but its kind is a float, so it is refused for its kind and not for its
  // value.
  floatHat[5] = 55.0f;
  ValueList tenArgs = nine(5, 55);
  tenArgs.emplace_back(1);
  const Case cases[] = {
      {"MakeThemTrue", ValueList(8, Value(std::int32_t{-1})), "expected nine selections, got 8 arguments"},
      {"MakeThemTrue", tenArgs, "expected nine selections, got 10 arguments"},
      {"MakeThemTrue", floatHat, "argument 6 (hat) is a fraction (55), not a whole number"},
      {"MakeThemTrue", nine(20, 55), "argument 1 (top) is 20, not -1, 0 or 1..13"},
      {"MakeThemTrue", nine(5, 82), "argument 6 (hat) is 82, not -1, 0 or 50..64"},
      {"MakeThemTrue", nine(5, -7), "argument 6 (hat) is -7, not -1, 0 or 50..64"},
      {"Test", ValueList{1.0f, 0.0f}, "expected three colour channels, got 2 arguments"},
      {"Test", ValueList{1.0f, std::string("red"), 0.0f}, "channel 2 is a text (\"red\"), not a number in 0..1"},
      {"Test", ValueList{1.0f, 0.0f, std::nanf("")}, "channel 3 is a fraction (nan), not a number in 0..1"},
      {"Test", ValueList{1.5f, 0.0f, 0.0f}, "channel 1 is a fraction (1.5), not a number in 0..1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    logs().clear();
    // callMethod returns true for refused arguments as well; the refusal shows in the log and in
    // the untouched avatar.
    EXPECT_TRUE(d.callMethod(c.method, c.args));
    EXPECT_TRUE(logs().contains(std::string(c.method) + " on 'Avatar' refused: " + c.warning));
  }
  // Checked after all the refusals together: a refused call applies nothing, not even its valid
  // parts. The ten-argument list, for instance, carried a valid top 5 and hat 55.
  EXPECT_EQ(shown(d), std::vector<std::int32_t>{});
  EXPECT_EQ(d.bodyColor(), Color::white());
  EXPECT_FALSE(d.piecesReceived() || d.colorReceived());

  EXPECT_TRUE(d.callMethod("MakeThemTrue", nine(5, 55)));
  EXPECT_TRUE(d.callMethod("Test", ValueList{0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(shown(d), (std::vector<std::int32_t>{5, 55}));
  EXPECT_EQ(d.bodyColor(), (Color{0, 0.5f, 1, 1}));
  EXPECT_TRUE(d.piecesReceived() && d.colorReceived());
}

TEST_F(Wardrobe, ChosenLookIsKeptAcrossRestarts) {
  Dummy3& d = avatar({5, 20});
  show(d, 5);
  // SearchForTrue both sets the selection and stores it, which is why LookTOP can be read from the
  // preferences below.
  d.SearchForTrue();
  economy::ColorPickerTester picker;
  picker.OnColorChanged({1, 0, 0, 1});
  EXPECT_EQ(logs().count("colorpickertestRGBA(1, 0, 0, 1)"), 1);
  // A new process with the same store.
  auto stored = [&] { return std::pair{prefs().getInt("LookTOP", 99), prefs().getFloat("LookColorR", 9)}; };
  EXPECT_EQ(stored(), (std::pair{5, 1.0f}));
  // Resets the class-wide values in place of a real restart, so what loadChosenLook brings back
  // must come from the preferences.
  for (auto* cw : ClassWideBase::all()) cw->reset();
  Dummy3::loadChosenLook();
  EXPECT_EQ(Dummy3::currentTOP.get(), 5);
  EXPECT_TRUE(Dummy3::selectionsChosen.get());
  EXPECT_EQ(economy::ColorPickerTester::saveColor.get(), (Color{1, 0, 0, 1}));
}

// ---- across peers ----

class WardrobePeers : public GameFixture {};

TEST_F(WardrobePeers, LateJoinerSeesEveryAvatarsPiecesAndColourThroughTheBufferedCalls) {
  // The template below names its components by type, so the types have to be registered before it
  // is instantiated.
  economy::registerTypes();
  net::registerTypes();
  graphics::registerTypes();
  assets.buildList(2);
  assets.scene(0, "[]");
  assets.scene(1, "[]");
  // Skin ids and objects are paired by position: 5 with Top, 20 with Bottom, 55 with Hat. The
  // children start inactive, so a visible piece proves that the call arrived.
  assets.write("templates/Wearer.json", R"({"name":"Wearer","components":[
    {"type":"NetworkView"},
    {"type":"MeshRenderer","fields":{"materialColors":[[1,1,1,1],[1,1,1,1]]}},
    {"type":"Dummy3","fields":{"renderer":"@.","characterSkinIds":[5,20,55],
      "characterSkinObjects":["@Top","@Bottom","@Hat"]}}],
    "children":[{"name":"Top","active":false},{"name":"Bottom","active":false},{"name":"Hat","active":false}]})");
  TestWorld& w = makeWorld({kNoSystems});
  w.meet(2, "wardrobe", 1);
  Peer& host = w.peer(0);
  // Class-wide values belong to the peer that in() makes current, so these choices are the host's
  // alone and reach the others through the network calls.
  in(host, [&] {
    Dummy3::currentTOP = 5, Dummy3::currentHAT = 55, Dummy3::currentBOTTOM = -1;
    Dummy3::saveSelections();
    economy::ColorPickerTester().OnColorChanged({0, 1, 0, 1});
    auto avatar = host.network->instantiate("Wearer", {}, Quat(1, 0, 0, 0));
    ASSERT_TRUE(avatar);
    Dummy3* d = avatar->getComponent<Dummy3>();
    // Both calls are made before the late peer exists. It can learn of them only from the room's
    // buffer when it joins.
    d->Customization_RPC();
    d->Color_RPC();
  });
  w.advance(0.5);
  Peer& late = w.addPeer("late");
  late.network->connectUsingSettings();
  w.advance(0.2);
  in(late, [&] { late.network->client().joinRoom("wardrobe"); });
  w.advance(1.0);

  // Covers the late joiner too, as the last peer. Each peer must hold exactly one copy of the
  // avatar.
  for (std::size_t i = 0; i < w.peerCount(); ++i) {
    Peer& p = w.peer(i);
    SCOPED_TRACE(i);
    in(p, [&] {
      auto copies = p.engine->findObjectsOfType<Dummy3>();
      ASSERT_EQ(copies.size(), 1u);
      Dummy3& d = *copies[0];
      EXPECT_EQ(p.engine->activeSceneIndex(), 1);
      EXPECT_TRUE(d.gameObject().findChild("Top")->activeSelf());
      EXPECT_FALSE(d.gameObject().findChild("Bottom")->activeSelf());
      EXPECT_TRUE(d.gameObject().findChild("Hat")->activeSelf());
      EXPECT_EQ(d.bodyColor(), (Color{0, 1, 0, 1}));
    });
  }
}

}  // namespace
}  // namespace ka::test
