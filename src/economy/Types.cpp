/*
 * Tells the global type registry which economy components exist and which of their methods can be
 * reached by name. Each add gives a class its text name, and the chained calls bind further names
 * to member functions. Two kinds of binding are used: plain methods, and raw ones that take the
 * received argument list as it is. The names are matched as text, so the compiler does not notice
 * when one no longer agrees with its user.
 */
#include "economy/Economy.h"
#include "economy/ProgressBar.h"
#include "economy/Shop.h"
#include "economy/Wardrobe.h"
#include "platform/core/TypeRegistry.h"
#include "registry/Registry.h"

namespace ka::economy {

// Renaming a C++ method leaves its registered name as it was, and callers by name depend on that
// text. Keep the string when only the code is renamed.
void registerTypes() {
  namespace rpc = registry::rpc;
  auto& reg = TypeRegistry::global();
  // NewBuy, Save and Load are static in the class, so their names are bound to the member handler
  // forms, which just forward to them.
  reg.add<Database_JSON>("Database_JSON")
      .method("ReadPlayerData", &Database_JSON::ReadPlayerData)
      .method("JsonToObject_Android", &Database_JSON::JsonToObject_Android)
      .method("SavePlayerData", &Database_JSON::SavePlayerData)
      .method("ObjectToJson_Android", &Database_JSON::ObjectToJson_Android)
      .method("SetCoins_UI", &Database_JSON::SetCoins_UI)
      .method("JsonToObject", &Database_JSON::JsonToObject)
      .method("ObjectToJson", &Database_JSON::ObjectToJson)
      .method("NewBuy", &Database_JSON::newBuyHandler)
      .method("Save", &Database_JSON::saveHandler)
      .method("Load", &Database_JSON::loadHandler)
      .method("Use_Coins", &Database_JSON::Use_Coins);
  reg.add<Dummy2>("Dummy2")
      .method("SetCoins_UI", &Dummy2::SetCoins_UI)
      .method("ApplyCoins", &Dummy2::ApplyCoins)
      .method("SaveChanges", &Dummy2::SaveChanges);
  // "ItemObjectFalse" is also used from code: Tester::Buy2 passes that text to invoke for its
  // one-second delay.
  reg.add<Tester>("Tester")
      .method("Buy2", &Tester::Buy2)
      .method("newBuy", &Tester::newBuy)
      .method("UnlockItem", &Tester::UnlockItem)
      .method("ItemObjectFalse", &Tester::ItemObjectFalse)
      .method("GetItemByID", &Tester::GetItemByID)
      .method("Wear", &Tester::Wear);
  // No methods are listed for this type and the next two: they do their work in their own Update
  // or LateUpdate.
  reg.add<BuyPrompt>("BuyPrompt");
  reg.add<PreviewStage>("PreviewStage");
  reg.add<WornMark>("WornMark");
  // The first two names come from the same constants that Dummy3 sends with, so sender and
  // receiver cannot drift apart. They are raw because the receivers check the number, type and
  // range of the arguments themselves before anything is applied.
  reg.add<Dummy3>("Dummy3")
      .rawMethod(rpc::MakeThemTrue.name, &Dummy3::receiveMakeThemTrue)
      .rawMethod(rpc::Test.name, &Dummy3::receiveTest)
      .method("Customization_RPC", &Dummy3::Customization_RPC)
      .method("Color_RPC", &Dummy3::Color_RPC)
      .method("Local_MakeThemTrue", &Dummy3::Local_MakeThemTrue)
      .method("Local_Color", &Dummy3::Local_Color)
      .method("SearchForTrue", &Dummy3::SearchForTrue)
      .method("CostumeReset", &Dummy3::CostumeReset)
      .method("None_Top", &Dummy3::None_Top)
      .method("None_Bottom", &Dummy3::None_Bottom)
      .method("None_Outfit", &Dummy3::None_Outfit)
      .method("None_Pouch", &Dummy3::None_Pouch)
      .method("None_Misc", &Dummy3::None_Misc)
      .method("None_Hat", &Dummy3::None_Hat)
      .method("None_Bag", &Dummy3::None_Bag)
      .method("None_Accessory", &Dummy3::None_Accessory)
      .method("None_Eye", &Dummy3::None_Eye)
      .method("BOT_RANDOMSKIN", &Dummy3::BOT_RANDOMSKIN)
      .method("BOT_TESTCOLOR", &Dummy3::BOT_TESTCOLOR);
  // Holds only ids and pieces, which Dummy3 copies into its own list in Awake.
  reg.add<WardrobeSet>("WardrobeSet");
  reg.add<ColorPickerTester>("ColorPickerTester");
  reg.add<Dummy>("Dummy")
      .method("SetThemFalse", &Dummy::SetThemFalse)
      .method("SetOutfitsFalse", &Dummy::SetOutfitsFalse)
      .method("CancelSkin", &Dummy::CancelSkin)
      .method("SetTopsFalse", &Dummy::SetTopsFalse)
      .method("SetBottomsFalse", &Dummy::SetBottomsFalse)
      .method("SetHatsFalse", &Dummy::SetHatsFalse)
      .method("SetBagsFalse", &Dummy::SetBagsFalse)
      .method("SetAccesoryFalse", &Dummy::SetAccesoryFalse)
      .method("SetMiscFalse", &Dummy::SetMiscFalse)
      .method("SetCategoryFalse", &Dummy::SetCategoryFalse);
  reg.add<ColorHandler>("ColorHandler").method("SetColorChangerfalse", &ColorHandler::SetColorChangerfalse);
  reg.add<DummyColor>("DummyColor")
      .method("SetColorChangerTrue", &DummyColor::SetColorChangerTrue)
      .method("No_Pressed", &DummyColor::No_Pressed)
      .method("QuitGame", &DummyColor::QuitGame);
  reg.add<ProgressBar>("ProgressBar")
      .method("AddXP", &ProgressBar::AddXP)
      .method("Testing", &ProgressBar::Testing)
      .method("GetCurrentFill", &ProgressBar::GetCurrentFill)
      .method("LevelUP", &ProgressBar::LevelUP);
}

}  // namespace ka::economy
