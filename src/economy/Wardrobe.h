// Costume pieces and body colour: the wardrobe on every avatar (Dummy3), the nine class-wide
// selections and the saved colour, the two buffered remote calls that show them to every peer, and
// the small menu handlers of the preview avatar and the colour picker.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/core/Event.h"
#include "platform/graphics/Graphics.h"
#include "platform/ui/PopupComponent.h"
#include "platform/ui/Widgets.h"

namespace ka::economy {

/// One wardrobe piece: its id (which says its category) and its object on the avatar.
struct Item3 {
  std::int32_t ID = 0;
  Ref<GameObject> itemObject;
};

/// The wardrobe, in list order.
struct ItemManager2 {
  std::vector<Item3> characterSkins;
};

/// A set of wardrobe pieces that avatar templates share: one template of pieces instantiated under a
/// bone (hats under the head, tops under the chest, ...), with the pieces' ids and objects in list order.
class WardrobeSet : public Component {
public:
  std::vector<std::int32_t> ids;
  std::vector<Ref<GameObject>> pieces;

  WardrobeSet() { setHooks(0); }
  void fields(Fields& f) override;
};

/// The wardrobe of one avatar. Selections are shared by every Dummy3 of the process.
///
/// A player who has chosen nothing yet (no pieces read off the preview, no colour picked, in this
/// run or a saved earlier one) wears no pieces and keeps the template's body colour: the calls then
/// send -1 for every selection and no colour. The chosen look is kept in the preference store.
class Dummy3 : public Component {
public:
  static inline ClassWide<Ref<Dummy3>> instance;
  ItemManager2 characterData;
  static inline ClassWide<std::int32_t> currentTOP{0};
  static inline ClassWide<std::int32_t> currentBOTTOM{0};
  static inline ClassWide<std::int32_t> currentOUTFIT{0};
  static inline ClassWide<std::int32_t> currentPOUCH{0};
  static inline ClassWide<std::int32_t> currentACCESSORY{0};
  static inline ClassWide<std::int32_t> currentHAT{0};
  static inline ClassWide<std::int32_t> currentBAG{0};
  static inline ClassWide<std::int32_t> currentMISC{0};
  static inline ClassWide<std::int32_t> currentEYE{0};
  Event charEvent;
  Color color{0, 0, 0, 0};
  std::string color2;
  /// The body; its second material slot carries the body colour.
  Ref<graphics::MeshRenderer> renderer;
  /// Shared piece sets whose pieces follow the design data's own list in the wardrobe.
  std::vector<Ref<WardrobeSet>> pieceSets;

  /// True once the selections were chosen (read off the preview or cleared by a handler) or restored.
  static inline ClassWide<bool> selectionsChosen{false};

  Dummy3() { setHooks(0); }
  void fields(Fields& f) override;
  void Awake() override;
  void Start() override;

  void Customization_RPC();
  void Color_RPC();
  void MakeThemTrue(std::int32_t T, std::int32_t B, std::int32_t O, std::int32_t P, std::int32_t A, std::int32_t H,
                    std::int32_t BG, std::int32_t M, std::int32_t E);
  void Test(float r, float g, float b);
  void Local_MakeThemTrue();
  void Local_Color();
  void SearchForTrue();
  void CostumeReset();
  void None_Top();
  void None_Bottom();
  void None_Outfit();
  void None_Pouch();
  void None_Misc();
  void None_Hat();
  void None_Bag();
  void None_Accessory();
  void None_Eye();
  void BOT_RANDOMSKIN();
  void BOT_TESTCOLOR();

  /// Puts on the piece with that id: shows it and hides what it replaces (the other pieces of its
  /// category; for a whole-body outfit every other piece, for any other piece the outfits), so the
  /// preview shows exactly what SearchForTrue then reads into the selections. An avatar without that
  /// piece takes the choice all the same (the category's selection, by the rules of SearchForTrue).
  void wear(std::int32_t id);
  /// The piece with that id, or null.
  GameObject* piece(std::int32_t id) const;

  /// True once this copy was shown its owner's pieces by the remote call (even an empty choice).
  bool piecesReceived() const { return m_piecesReceived; }
  /// True once this copy was coloured by the remote call.
  bool colorReceived() const { return m_colorReceived; }
  /// The body colour shown now (the second material slot of `renderer`), if it has one.
  std::optional<ka::Color> bodyColor() const;

  /// Receivers of the two remote calls: a call whose arguments are not nine selections of their own
  /// categories (or -1 / 0 for none), or three colour channels in 0..1, is refused with a warning.
  void receiveMakeThemTrue(std::span<const Value> args);
  void receiveTest(std::span<const Value> args);

  /// Restores the chosen look from the store once per run (before anything reads it).
  static void loadChosenLook();
  /// Writes the nine selections to the store and marks them chosen.
  static void saveSelections();

private:
  void setBodyColor(const Color& c);
  void sendSelections(const std::int32_t (&nine)[9]);
  bool m_piecesReceived = false;
  bool m_colorReceived = false;
  bool m_colorWarned = false;
  // Design data of the wardrobe: parallel lists of piece ids and piece objects.
  std::vector<std::int32_t> m_skinIds;
  std::vector<Ref<GameObject>> m_skinObjects;
};

/// The menu's colour picker: colours the preview and remembers the picked colour.
class ColorPickerTester : public Component {
public:
  Ref<graphics::MeshRenderer> renderer;
  Ref<ui::ColorPicker> picker;
  ka::Color Color = ka::Color::white();
  bool SetColorOnStart = false;
  /// The picked colour, all zeros until something is picked.
  static inline ClassWide<ka::Color> saveColor{ka::Color{0, 0, 0, 0}};
  /// True once a colour was picked in this run or restored from an earlier one.
  static inline ClassWide<bool> colorChosen{false};

  ColorPickerTester() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;
  void OnColorChanged(ka::Color c);
};

/// Menu handlers that hide groups of the preview avatar's pieces.
///
/// The arrays can be given piece by piece, or taken at start from `wardrobe` (the preview's Dummy3),
/// by id, when all four are empty: `items` then holds accessories at 0 to 6, bags at 11 to 16, hats
/// at 20 to 34 and tops at 40 to 52 (the positions its handlers hide), pouches at 35 to 38, eyes at
/// 53 to 56 and an empty last element; the other three hold the outfits, bottoms and misc pieces.
class Dummy : public Component {
public:
  std::vector<Ref<GameObject>> items;
  std::vector<Ref<GameObject>> costumeItems;
  std::vector<Ref<GameObject>> bottomsItems;
  std::vector<Ref<GameObject>> miscItems;
  Ref<Dummy3> wardrobe;

  Dummy() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;

  void SetThemFalse();
  void SetOutfitsFalse();
  void CancelSkin();
  void SetTopsFalse();
  void SetBottomsFalse();
  void SetHatsFalse();
  void SetBagsFalse();
  void SetAccesoryFalse();
  void SetMiscFalse();
  /// Hides every preview piece of the category that `id` belongs to (pouches and eyes have no group
  /// handler of their own).
  void SetCategoryFalse(std::int32_t id);
};

/// Id range of the wardrobe category that `id` belongs to (tops: 13 and below), and whether it is
/// the outfits'.
struct CategoryRange {
  std::int32_t low;
  std::int32_t high;
  bool outfit;
};
CategoryRange categoryOf(std::int32_t id);

/// Shows `badge` while the piece `itemId` is the chosen one of its category (a wardrobe button's mark).
class WornMark : public Component {
public:
  std::int32_t itemId = 0;
  Ref<GameObject> badge;

  WornMark() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Update() override;
};

/// Brings the preview avatar forward while the shop or the wardrobe is open, where the open panel
/// leaves the screen free (the right side in a landscape window, below the panel in a portrait one),
/// and puts it back when they close. The drag rotation stays the player's.
class PreviewStage : public Component {
public:
  Ref<GameObject> avatar;
  std::vector<Ref<GameObject>> panels;
  Vec3 stagePosition{0, 0, 0};
  Vec3 portraitStagePosition{0, 0, 0};
  float stageScale = 1;
  float portraitStageScale = 1;

  PreviewStage() { setHooks(kHookLateUpdate); }
  void fields(Fields& f) override;
  void Start() override;
  void LateUpdate() override;

private:
  Vec3 m_homePosition{0, 0, 0};
  Vec3 m_homeScale{1, 1, 1};
};

/// Presses its colour button at start while the class-wide flag is set.
class ColorHandler : public Component {
public:
  Ref<ui::Button> ColorChange;
  static inline ClassWide<bool> colorchanger{false};

  ColorHandler() { setHooks(0); }
  void fields(Fields& f) override { f("ColorChange", ColorChange); }
  void Start() override;
  void SetColorChangerfalse() { colorchanger = false; }
};

/// Small dialog handlers: set the colour flag, close the last popup, quit.
class DummyColor : public Component {
public:
  Ref<ui::PopupComponent> _Ref;

  DummyColor() { setHooks(0); }
  void Start() override;
  void SetColorChangerTrue() { ColorHandler::colorchanger = true; }
  void No_Pressed();
  void QuitGame();
};

}  // namespace ka::economy
