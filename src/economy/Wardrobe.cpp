/*
 * Dresses avatars from numbered pieces and keeps the player's chosen look across runs.
 * SearchForTrue reads the pieces shown on the preview into nine class-wide selections, which are
 * stored as preferences; Customization_RPC sends them, and a receiving copy checks them before
 * MakeThemTrue shows the pieces. The body colour takes a like path from the picker through
 * saveColor to Test. The stored look must be loaded before a selection is changed, since the first
 * load overwrites the selections. The menu components at the end hide pieces by category, mark the
 * worn one and place the preview avatar.
 */
#include "economy/Wardrobe.h"

#include <algorithm>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/input/Input.h"
#include "platform/net/game/NetworkView.h"
#include "platform/storage/Preferences.h"
#include "registry/Registry.h"

namespace ka::economy {

namespace {

bool inFirstScene() { return engine().activeSceneIndex() == registry::scene::kFirst; }

// Store keys of our own for the chosen look.
constexpr const char* kLookKeys[9] = {"LookTOP", "LookBOTTOM", "LookOUTFIT", "LookPOUCH", "LookACCESSORY",
                                      "LookHAT", "LookBAG",    "LookMISC",   "LookEYE"};
// The order is red, green, blue, alpha, and the loops index it that way. The first key also stands
// for the whole set: if it exists, a colour was stored.
constexpr const char* kColorKeys[4] = {"LookColorR", "LookColorG", "LookColorB", "LookColorA"};

// The selections in the calls' argument order: T, B, O, P, A, H, BG, M, E.
ClassWide<std::int32_t>* const kSelections[9] = {&Dummy3::currentTOP,       &Dummy3::currentBOTTOM,
                                                 &Dummy3::currentOUTFIT,    &Dummy3::currentPOUCH,
                                                 &Dummy3::currentACCESSORY, &Dummy3::currentHAT,
                                                 &Dummy3::currentBAG,       &Dummy3::currentMISC,
                                                 &Dummy3::currentEYE};

// Reading the choice: category passes in this order; ranges inclusive, tops from the lowest id up.
struct Pass {
  // An id belongs to the pass with low <= id <= high. The ranges do not overlap, so at most one
  // pass matches.
  std::int32_t low;
  std::int32_t high;
  ClassWide<std::int32_t>* selection;
};
// This order follows the ids, not the argument order of kSelections: misc comes fourth from the
// end of the clothes ids, before hats. Each row therefore carries its own selection pointer, and
// the two tables must not be indexed with the same position.
const Pass kPasses[9] = {{INT32_MIN, 13, &Dummy3::currentTOP}, {14, 30, &Dummy3::currentBOTTOM},
                         {31, 42, &Dummy3::currentOUTFIT},     {43, 46, &Dummy3::currentPOUCH},
                         {47, 49, &Dummy3::currentMISC},       {50, 64, &Dummy3::currentHAT},
                         {65, 70, &Dummy3::currentBAG},        {71, 77, &Dummy3::currentACCESSORY},
                         {78, 81, &Dummy3::currentEYE}};

// Shared by all avatars, so the store is read once per process and a later avatar cannot put old
// values over newer choices.
ClassWide<bool> lookLoaded{false};

// The ids each argument of "MakeThemTrue" may carry besides -1 and 0 (nothing), in argument order.
struct Range {
  std::int32_t low;
  std::int32_t high;
  const char* name;
};
// Has to agree with kPasses on the ranges and with kSelections on the order, because a received id
// is judged by its position alone.
constexpr Range kArgumentRanges[9] = {{1, 13, "top"},    {14, 30, "bottom"},    {31, 42, "outfit"},
                                      {43, 46, "pouch"}, {71, 77, "accessory"}, {50, 64, "hat"},
                                      {65, 70, "bag"},   {47, 49, "misc"},      {78, 81, "eye"}};

/// How a received argument reads in a refusal: its kind and its value.
std::string describe(const Value& v) {
  // Indexed by the variant's position, so the words must follow the order of the alternatives in
  // Value. The assertion below checks their number, not their order.
  static const char* const kinds[] = {"nothing", "a boolean", "a whole number", "a fraction",
                                      "a text",  "a vector",  "a colour"};
  static_assert(std::size(kinds) == std::variant_size_v<Value>, "one name per kind of value");
  return std::string(kinds[v.index()]) + " (" + toString(v) + ")";
}

/// The second material slot of a body renderer carries its colour. False when it has no such slot.
bool paintBody(graphics::MeshRenderer& body, const ka::Color& c) {
  if (body.materials.size() < 2) return false;
  body.materials[1].color = c;
  return true;
}

/// Costume and colour draws for bots: a stream of their own, seeded from the process's seed, so
/// that dressing the bots leaves the numbers that steer them as they were.
class LookDraws final : public EngineSystem {
public:
  // Mixing a fixed constant into the process seed gives a different stream from one seeded with it
  // directly, while the same process seed still repeats the same looks.
  explicit LookDraws(std::uint64_t seed) : rng(seed ^ 0x6c6f6f6b73ull) {}
  Random rng;
};

// Creates the generator on first use and hands it to the engine, so later calls continue the same
// stream instead of starting it again.
Random& lookRandom() {
  Engine& e = engine();
  if (auto* draws = e.system<LookDraws>()) return draws->rng;
  return e.addSystem(std::make_unique<LookDraws>(e.config().seed)).rng;
}

void hide(const Ref<GameObject>& o) {
  if (o.alive()) o->setActive(false);
}

/// Hides positions [from, to] of `list` that exist.
void hideRange(const std::vector<Ref<GameObject>>& list, std::size_t from, std::size_t to) {
  // Both ends are included, and the list size is checked as well. A `to` past the end is therefore
  // allowed, and an empty list does nothing.
  for (std::size_t i = from; i <= to && i < list.size(); ++i) hide(list[i]);
}

}  // namespace

// ---- Dummy3 ----

void Dummy3::fields(Fields& f) {
  f("characterSkinIds", m_skinIds);
  f("characterSkinObjects", m_skinObjects);
  f("charEvent", charEvent);
  f("color2", color2);
  f("renderer", renderer);
  f("pieceSets", pieceSets);
}

void WardrobeSet::fields(Fields& f) {
  f("ids", ids);
  f("pieces", pieces);
}

void Dummy3::loadChosenLook() {
  if (lookLoaded) return;
  // Set before anything is read, and also when nothing is stored, so an absent look is not
  // searched for again.
  lookLoaded = true;
  storage::Preferences& prefs = storage::prefs();
  // saveSelections writes all nine keys together, so the first one tells whether a choice was ever
  // stored. Without it selectionsChosen stays as it is, which keeps "never chosen" apart from
  // "chose nothing".
  if (prefs.hasKey(kLookKeys[0])) {
    for (int i = 0; i < 9; ++i) *kSelections[i] = prefs.getInt(kLookKeys[i], -1);
    selectionsChosen = true;
  }
  if (prefs.hasKey(kColorKeys[0])) {
    ColorPickerTester::saveColor = ka::Color{prefs.getFloat(kColorKeys[0]), prefs.getFloat(kColorKeys[1]),
                                             prefs.getFloat(kColorKeys[2]), prefs.getFloat(kColorKeys[3], 1)};
    ColorPickerTester::colorChosen = true;
  }
}

// The load here does not protect a change already made: if it were the first one, it would put the
// stored values over it. Callers must have loaded before they touch a selection, through Awake or
// a call of their own.
void Dummy3::saveSelections() {
  loadChosenLook();
  storage::Preferences& prefs = storage::prefs();
  for (int i = 0; i < 9; ++i) prefs.setInt(kLookKeys[i], *kSelections[i]);
  selectionsChosen = true;
}

void Dummy3::Awake() {
  loadChosenLook();
  // With no piece data at all, characterData is left as it stands instead of being cleared.
  if (m_skinIds.empty() && m_skinObjects.empty() && pieceSets.empty()) return;
  if (m_skinIds.size() != m_skinObjects.size())
    log::error("Dummy3 on '" + gameObject().path() + "': characterSkinIds has " + std::to_string(m_skinIds.size()) +
               " ids but characterSkinObjects " + std::to_string(m_skinObjects.size()) +
               " objects; the extra ones are ignored");
  characterData.characterSkins.clear();
  // Ids and objects are paired by position up to the shorter list: three ids and two objects give
  // two pieces.
  for (std::size_t i = 0; i < std::min(m_skinIds.size(), m_skinObjects.size()); ++i)
    characterData.characterSkins.push_back(Item3{m_skinIds[i], m_skinObjects[i]});
  // Sets are appended after the component's own pairs. piece() returns the first live match, so an
  // own pair wins over a set with the same id.
  for (const Ref<WardrobeSet>& set : pieceSets) {
    if (!set.alive()) continue;
    if (set->ids.size() != set->pieces.size())
      log::error("WardrobeSet on '" + set->gameObject().path() + "': " + std::to_string(set->ids.size()) + " ids but " +
                 std::to_string(set->pieces.size()) + " pieces; the extra ones are ignored");
    for (std::size_t i = 0; i < std::min(set->ids.size(), set->pieces.size()); ++i)
      characterData.characterSkins.push_back(Item3{set->ids[i], set->pieces[i]});
  }
}

void Dummy3::Start() {
  if (inFirstScene()) return;
  log::info("Scene 1");
  charEvent.invoke();
}

void Dummy3::sendSelections(const std::int32_t (&nine)[9]) {
  auto* view = getComponent<net::NetworkView>();
  // Only the owner's copy sends; on other copies of the avatar this is silently skipped.
  if (!view || !view->isMine()) return;
  ValueList args;
  for (std::int32_t v : nine) args.emplace_back(v);
  view->rpc(std::string(registry::rpc::MakeThemTrue.name), net::proto::RpcTarget::AllBuffered, args);
}

// Before any choice is made, nine times -1 is sent, which is a valid message that shows no piece.
void Dummy3::Customization_RPC() {
  loadChosenLook();
  std::int32_t nine[9];
  for (int i = 0; i < 9; ++i) nine[i] = selectionsChosen ? kSelections[i]->get() : -1;
  sendSelections(nine);
}

void Dummy3::Color_RPC() {
  auto* view = getComponent<net::NetworkView>();
  if (!view || !view->isMine()) return;
  loadChosenLook();
  // Nothing picked: every copy keeps the template's colour.
  if (!ColorPickerTester::colorChosen) return;
  color = ColorPickerTester::saveColor;
  view->rpc(std::string(registry::rpc::Test.name), net::proto::RpcTarget::AllBuffered,
            ValueList{color.r, color.g, color.b});
}

// Only shows pieces and hides none, so whatever was visible stays visible. With T = 5, B = 14 and
// the rest -1, pieces 5 and 14 are turned on. An id this avatar does not have is passed over.
void Dummy3::MakeThemTrue(std::int32_t T, std::int32_t B, std::int32_t O, std::int32_t P, std::int32_t A,
                          std::int32_t H, std::int32_t BG, std::int32_t M, std::int32_t E) {
  const std::int32_t wanted[9] = {T, B, O, P, A, H, BG, M, E};
  for (const Item3& piece : characterData.characterSkins) {
    const bool match =
        std::any_of(std::begin(wanted), std::end(wanted), [&](std::int32_t id) { return id != -1 && id == piece.ID; });
    if (match && piece.itemObject.alive()) piece.itemObject->setActive(true);
  }
}

void Dummy3::Test(float r, float g, float b) {
  if (inFirstScene()) return;
  // Only three channels travel, so the alpha of the picked colour is dropped and 1 is used.
  setBodyColor(ka::Color{r, g, b, 1});
}

// Checks everything before it applies anything, so a message with one bad argument changes no
// piece. Example: 13 as the second argument is refused, since bottoms run from 14 to 30, although
// 13 would be valid as the first.
void Dummy3::receiveMakeThemTrue(std::span<const Value> args) {
  const std::string refused = "MakeThemTrue on '" + gameObject().path() + "' refused: ";
  if (args.size() != 9) {
    log::warning(refused + "expected nine selections, got " + std::to_string(args.size()) + " arguments");
    return;
  }
  std::int32_t nine[9];
  for (std::size_t i = 0; i < 9; ++i) {
    // The type must match exactly: a fraction such as 5.0 is refused, not converted.
    const auto* id = std::get_if<std::int32_t>(&args[i]);
    const Range& r = kArgumentRanges[i];
    const std::string which = "argument " + std::to_string(i + 1) + " (" + r.name + ") ";
    if (!id) {
      log::warning(refused + which + "is " + describe(args[i]) + ", not a whole number");
      return;
    }
    if (*id != -1 && *id != 0 && (*id < r.low || *id > r.high)) {
      log::warning(refused + which + "is " + std::to_string(*id) + ", not -1, 0 or " + std::to_string(r.low) + ".." +
                   std::to_string(r.high));
      return;
    }
    nine[i] = *id;
  }
  // Set only once all nine values have passed, so a refused message does not count as received.
  m_piecesReceived = true;
  MakeThemTrue(nine[0], nine[1], nine[2], nine[3], nine[4], nine[5], nine[6], nine[7], nine[8]);
}

void Dummy3::receiveTest(std::span<const Value> args) {
  const std::string refused = "Test on '" + gameObject().path() + "' refused: ";
  if (args.size() != 3) {
    log::warning(refused + "expected three colour channels, got " + std::to_string(args.size()) + " arguments");
    return;
  }
  float rgb[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // A whole number is refused even when it is 0 or 1, because only the float alternative is
    // accepted.
    const auto* f = std::get_if<float>(&args[i]);
    // Written so that NaN fails it too.
    if (!f || !(*f >= 0.0f && *f <= 1.0f)) {
      log::warning(refused + "channel " + std::to_string(i + 1) + " is " + describe(args[i]) +
                   ", not a number in 0..1");
      return;
    }
    rgb[i] = *f;
  }
  // Comes before the flag is set: in the first scene a valid colour is dropped and does not count
  // as received. Bad messages are still logged there.
  if (inFirstScene()) return;
  m_colorReceived = true;
  Test(rgb[0], rgb[1], rgb[2]);
}

std::optional<ka::Color> Dummy3::bodyColor() const {
  if (!renderer.alive() || renderer->materials.size() < 2) return std::nullopt;
  return renderer->materials[1].color;
}

void Dummy3::Local_MakeThemTrue() {
  loadChosenLook();
  if (!selectionsChosen) return;
  MakeThemTrue(currentTOP, currentBOTTOM, currentOUTFIT, currentPOUCH, currentACCESSORY, currentHAT, currentBAG,
               currentMISC, currentEYE);
}

void Dummy3::Local_Color() {
  if (inFirstScene()) return;
  loadChosenLook();
  if (ColorPickerTester::colorChosen) setBodyColor(ColorPickerTester::saveColor);
}

// The order of the three tests matters. Painting happens inside the condition, so it is tried on
// each call with a live renderer, and the warning is reached only when it fails for the first
// time.
void Dummy3::setBodyColor(const ka::Color& c) {
  if (!renderer.alive() || paintBody(*renderer, c) || m_colorWarned) return;
  m_colorWarned = true;
  log::warning("Dummy3 on '" + gameObject().path() + "': the body renderer '" + renderer->gameObject().path() +
               "' has fewer than two materials, so its colour stays");
}

// A category without a visible piece keeps its former selection; within one category the last
// visible piece in the list wins. Example: pieces 5 and 20 are shown and the old outfit was 35.
// The result is top 5, bottom 20 and outfit -1.
void Dummy3::SearchForTrue() {
  loadChosenLook();
  for (const Pass& pass : kPasses) {
    for (const Item3& piece : characterData.characterSkins) {
      if (piece.ID < pass.low || piece.ID > pass.high) continue;
      // Tests the whole chain of parents, so a piece under a hidden parent does not count as worn.
      if (!piece.itemObject.alive() || !piece.itemObject->activeInHierarchy()) continue;
      // An outfit clears all other selections, and any other piece clears the outfit, so the pass
      // order decides mixed cases. With 5, 31 and 50 all visible, the top is set first, the outfit
      // wipes it, and the hat then clears the outfit, leaving only hat 50.
      if (pass.selection == &currentOUTFIT) {
        for (auto* s : kSelections) *s = -1;
        currentOUTFIT = piece.ID;
      } else {
        *pass.selection = piece.ID;
        currentOUTFIT = -1;
      }
      log::info(std::to_string(piece.ID));
    }
  }
  saveSelections();
}

// Changes and stores the selections only; no piece is hidden here. It counts on Awake having
// loaded the look already.
void Dummy3::CostumeReset() {
  for (auto* s : kSelections) *s = -1;
  saveSelections();
}

namespace {
void clearOne(ClassWide<std::int32_t>& selection) {
  // Must come before the change. Otherwise the first load, made inside saveSelections, would bring
  // the cleared value back.
  Dummy3::loadChosenLook();
  selection = -1;
  Dummy3::saveSelections();
}
}  // namespace

// These handlers clear the choice but leave the visible pieces alone. A piece still shown would be
// picked up again by the next SearchForTrue.
void Dummy3::None_Top() { clearOne(currentTOP); }
void Dummy3::None_Bottom() { clearOne(currentBOTTOM); }
void Dummy3::None_Outfit() { clearOne(currentOUTFIT); }
void Dummy3::None_Pouch() { clearOne(currentPOUCH); }
void Dummy3::None_Misc() { clearOne(currentMISC); }
void Dummy3::None_Hat() { clearOne(currentHAT); }
void Dummy3::None_Bag() { clearOne(currentBAG); }
void Dummy3::None_Accessory() { clearOne(currentACCESSORY); }
void Dummy3::None_Eye() { clearOne(currentEYE); }

// Three numbers are drawn for every piece in the list, whatever its category, so the list length
// decides how far the stream moves. Changing that changes the later looks and colours for the same
// seed. The player's selections are not touched.
void Dummy3::BOT_RANDOMSKIN() {
  Random& rng = lookRandom();
  for (const Item3& piece : characterData.characterSkins) {
    const int top = rng.range(1, 13);
    const int bottom = rng.range(14, 30);
    const int hat = rng.range(50, 64);
    if ((piece.ID == top || piece.ID == bottom || piece.ID == hat) && piece.itemObject.alive())
      piece.itemObject->setActive(true);
  }
}

void Dummy3::BOT_TESTCOLOR() {
  // Returns before drawing, so the first scene does not advance the look stream.
  if (inFirstScene()) return;
  setBodyColor(lookRandom().colorHSV(0, 1, 0, 1, 0, 1, 1, 1));
}

// Examples: 55 gives 50..64, 35 gives 31..42 marked as an outfit, and 90 gives 90..90. Ids below 1
// count as tops, because that range is open downwards.
CategoryRange categoryOf(std::int32_t id) {
  for (const Pass& pass : kPasses)
    if (id >= pass.low && id <= pass.high) return {pass.low, pass.high, pass.selection == &Dummy3::currentOUTFIT};
  return {id, id, false};  // beyond the last range: a category of its own
}

// Skips entries whose object is gone, so a later entry with the same id can still be found.
GameObject* Dummy3::piece(std::int32_t id) const {
  for (const Item3& p : characterData.characterSkins)
    if (p.ID == id && p.itemObject.alive()) return p.itemObject.get();
  return nullptr;
}

// Shows one piece, hides what it excludes, and then lets SearchForTrue derive the selections from
// what is visible. Example: with 3 and 20 shown, wearing 5 hides top 3 and keeps bottom 20.
// Wearing outfit 35 hides both, and wearing 5 after that hides the outfit.
void Dummy3::wear(std::int32_t id) {
  const CategoryRange worn = categoryOf(id);
  for (const Item3& p : characterData.characterSkins) {
    if (!p.itemObject.alive()) continue;
    if (p.ID == id) {
      p.itemObject->setActive(true);
      continue;
    }
    const CategoryRange other = categoryOf(p.ID);
    // Comparing the lower bounds is enough, since no two categories start at the same id.
    const bool sameCategory = other.low == worn.low;
    // An outfit replaces everything else; anything else replaces the outfit.
    if (sameCategory || worn.outfit || other.outfit) p.itemObject->setActive(false);
  }
  SearchForTrue();
  // With a live piece the search above has already recorded and stored the choice.
  if (piece(id)) return;
  // An avatar without that piece still takes the choice, by the same rule as a shown piece.
  for (const Pass& pass : kPasses) {
    // An id beyond the last range matches no pass, so it changes no selection.
    if (id < pass.low || id > pass.high) continue;
    if (worn.outfit) {
      // Clearing comes before the assignment below, or it would wipe the outfit just chosen.
      for (auto* s : kSelections) *s = -1;
    }
    *pass.selection = id;
    if (!worn.outfit) currentOUTFIT = -1;
  }
  saveSelections();
}

// ---- ColorPickerTester ----

void ColorPickerTester::fields(Fields& f) {
  f("renderer", renderer);
  f("picker", picker);
  f("Color", Color);
  f("SetColorOnStart", SetColorOnStart);
}

void ColorPickerTester::Start() {
  if (engine().activeSceneIndex() != registry::scene::kMainMenu) return;
  Dummy3::loadChosenLook();
  if (!picker.alive()) {
    log::warning("ColorPickerTester on '" + gameObject().path() + "' has no picker");
    return;
  }
  // The colour picked in an earlier run: the picker starts there (nobody listens yet).
  if (colorChosen) picker->setColor(saveColor);
  // Weak: this component holds the picker, so a strong hold back would keep both alive for good.
  picker->onColorChanged.addListener([self = weak_from_this()](const Value& v) {
    // The event carries a general Value; anything other than a colour is ignored.
    const auto* c = std::get_if<ka::Color>(&v);
    if (auto held = self.lock(); c && held && held->isAlive())
      static_cast<ColorPickerTester*>(held.get())->OnColorChanged(*c);
  });
  // Paints the starting colour directly, because the saved colour was set before the listener
  // existed.
  if (renderer.alive()) paintBody(*renderer, picker->color());
  // Comes after the listener is added, unlike the saved colour above, so a change announced here
  // reaches OnColorChanged and becomes the chosen colour.
  if (SetColorOnStart) picker->setColor(Color);
}

void ColorPickerTester::OnColorChanged(ka::Color c) {
  if (renderer.alive()) paintBody(*renderer, c);
  Color = c;
  log::info("colorpickertest" + toString(Value(c)));
  // saveColor and colorChosen are what Color_RPC and Local_Color read, so the avatar does not need
  // a link to this component.
  saveColor = c;
  colorChosen = true;
  storage::Preferences& prefs = storage::prefs();
  const float channels[4] = {c.r, c.g, c.b, c.a};
  // Stores all four channels, including the first key, by which loadChosenLook recognises a stored
  // colour.
  for (int i = 0; i < 4; ++i) prefs.setFloat(kColorKeys[i], channels[i]);
}

// ---- Dummy ----

void Dummy::fields(Fields& f) {
  f("items", items);
  f("costumeItems", costumeItems);
  f("bottomsItems", bottomsItems);
  f("miscItems", miscItems);
  f("wardrobe", wardrobe);
}

// Fills the lists from the wardrobe only if all four are empty; a single entry set in the data
// leaves all of them as they are.
void Dummy::Start() {
  if (!wardrobe.alive() || !items.empty() || !costumeItems.empty() || !bottomsItems.empty() || !miscItems.empty())
    return;
  // Positions of `items` by category: first id, first position, count.
  struct Slot {
    std::int32_t firstId;
    std::size_t at;
    std::int32_t count;
  };
  // The positions are fixed because the Set...False methods hide by position. Tops start at id 1
  // in position 40, so the thirteenth lands at 52, and SetTopsFalse hides 40 to 52. Positions
  // between the blocks, such as 7 to 10, stay empty. Change this table and those methods together.
  constexpr Slot kItems[] = {{71, 0, 7}, {65, 11, 6}, {50, 20, 15}, {43, 35, 4}, {1, 40, 13}, {78, 53, 4}};
  items.assign(58, Ref<GameObject>());  // the last one stays empty: SetThemFalse spares it
  for (const Slot& s : kItems)
    for (std::int32_t i = 0; i < s.count; ++i)
      items[s.at + static_cast<std::size_t>(i)] = refTo(wardrobe->piece(s.firstId + i));
  // An id without a piece still adds an entry, so positions keep matching ids: bottom 14 is at 0
  // and bottom 30 at 16.
  const auto fill = [&](std::vector<Ref<GameObject>>& list, std::int32_t low, std::int32_t high) {
    for (std::int32_t id = low; id <= high; ++id) list.push_back(refTo(wardrobe->piece(id)));
  };
  fill(costumeItems, 31, 42);
  costumeItems.emplace_back();  // spared by SetOutfitsFalse, as in `items`
  fill(bottomsItems, 14, 30);
  fill(miscItems, 47, 49);
}

// Works from ids, not list positions, and any id of the category will do: 55 hides all pieces from
// 50 to 64.
void Dummy::SetCategoryFalse(std::int32_t id) {
  if (!wardrobe.alive()) return;
  const CategoryRange c = categoryOf(id);
  for (const Item3& p : wardrobe->characterData.characterSkins)
    if (p.ID >= c.low && p.ID <= c.high) hide(p.itemObject);
}

void Dummy::SetThemFalse() {
  // Written as i + 1 < size because size - 1 would wrap around for an empty list. With 58 entries
  // it hides positions 0 to 56.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) hide(items[i]);
}

void Dummy::SetOutfitsFalse() {
  for (std::size_t i = 0; i + 1 < costumeItems.size(); ++i) hide(costumeItems[i]);
}

void Dummy::CancelSkin() {
  for (std::size_t i = 0; i + 1 < items.size() && i + 1 < costumeItems.size(); ++i) {
    hide(items[i]);
    hide(costumeItems[i]);
  }
}

void Dummy::SetTopsFalse() { hideRange(items, 40, 52); }
// The size is one past the last position, which hideRange accepts, so the whole list is hidden.
// Unlike `items` and `costumeItems`, this list has no spared last entry.
void Dummy::SetBottomsFalse() { hideRange(bottomsItems, 0, bottomsItems.size()); }
void Dummy::SetHatsFalse() { hideRange(items, 20, 34); }
void Dummy::SetBagsFalse() { hideRange(items, 11, 16); }
// Accessories filled by Start take positions 0 to 6; the empty ones up to 10 are skipped by hide.
void Dummy::SetAccesoryFalse() { hideRange(items, 0, 10); }
void Dummy::SetMiscFalse() { hideRange(miscItems, 0, miscItems.size()); }

// ---- ColorHandler, DummyColor ----

void ColorHandler::Start() {
  // Fires the button's click event from code, so its listeners run as if it had been pressed.
  if (colorchanger && ColorChange.alive()) ColorChange->onClick.invoke();
}

void DummyColor::Start() {
  if (engine().activeSceneName() == registry::scene::kEnterName) return;
  Ref<GameObject> holder = engine().find(registry::object::SpecialManager);
  // Stays empty when the persistent object or its popup is not found, and No_Pressed then does
  // nothing.
  _Ref = refTo(holder ? holder->getComponentInChildren<ui::PopupComponent>(true) : nullptr);
}

void DummyColor::No_Pressed() {
  if (_Ref.alive()) _Ref->HidePopup();
}

void DummyColor::QuitGame() {
  log::info("quit");
  engine().quit();
}

// ---- WornMark ----

void WornMark::fields(Fields& f) {
  f("itemId", itemId);
  f("badge", badge);
}

// Compares the id with the selection of its own category only: id 55 falls in the hat range and is
// worn while currentHAT is 55. An id beyond the last range is never marked.
void WornMark::Update() {
  if (!badge.alive()) return;
  bool worn = false;
  for (const Pass& pass : kPasses)
    if (itemId >= pass.low && itemId <= pass.high) worn = pass.selection->get() == itemId;
  // The badge is switched only when its state differs, not on every frame.
  if (badge->activeSelf() != worn) badge->setActive(worn);
}

// ---- PreviewStage ----

void PreviewStage::fields(Fields& f) {
  f("avatar", avatar);
  f("panels", panels);
  f("stagePosition", stagePosition);
  f("portraitStagePosition", portraitStagePosition);
  f("stageScale", stageScale);
  f("portraitStageScale", portraitStageScale);
}

// Records the normal place and size before LateUpdate first moves the avatar; taken later, they
// could already be the stage values.
void PreviewStage::Start() {
  if (!avatar.alive()) return;
  m_homePosition = avatar->localPosition();
  m_homeScale = avatar->localScale();
}

// The place is set again each frame from the current state, so closing the panels or turning the
// screen needs no event. One visible panel is enough to put the avatar on the stage.
void PreviewStage::LateUpdate() {
  if (!avatar.alive()) return;
  const bool open = std::any_of(panels.begin(), panels.end(),
                                [](const Ref<GameObject>& p) { return p.alive() && p->activeInHierarchy(); });
  if (!open) {
    avatar->setLocalPosition(m_homePosition);
    avatar->setLocalScale(m_homeScale);
    return;
  }
  const input::InputSystem* in = input::current();
  // A screen of 1080 by 1920 counts as portrait. A square one, or no input system at all, uses the
  // landscape values.
  const bool portrait = in && in->screen().y > in->screen().x;
  avatar->setLocalPosition(portrait ? portraitStagePosition : stagePosition);
  avatar->setLocalScale(Vec3(portrait ? portraitStageScale : stageScale));
}

}  // namespace ka::economy
