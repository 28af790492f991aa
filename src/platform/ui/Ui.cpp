/*
 * Fills the global type registry with the UI component types, binding some of their methods to
 * names.
 */
#include "platform/ui/Ui.h"

#include "platform/core/TypeRegistry.h"
#include "platform/ui/PopupComponent.h"
#include "platform/ui/Widgets.h"

namespace ka::ui {

// The strings are independent of the C++ names: renaming a class or method leaves its registered
// name unchanged until it is edited here too.
void registerTypes() {
  auto& r = TypeRegistry::global();
  r.add<Panel>("Panel");
  r.add<PortraitCanvas>("PortraitCanvas");
  r.add<Text>("Text").method("setText", &Text::setText);
  r.add<WorldText>("WorldText").method("setText", &WorldText::setText);
  r.add<Button>("Button");
  r.add<Slider>("Slider").method("setValue", &Slider::setValue);
  r.add<Toggle>("Toggle").method("setIsOn", &Toggle::setIsOn);
  r.add<Image>("Image").method("setFillAmount", &Image::setFillAmount).method("setSprite", &Image::setSprite);
  r.add<InputField>("InputField").method("setText", &InputField::setText);
  r.add<VerticalLayout>("VerticalLayout");
  r.add<AnimatedView>("AnimatedView").method("show", &AnimatedView::show).method("hide", &AnimatedView::hide);
  // These two handlers are bound with capitals, unlike the lower-case show and hide of
  // AnimatedView above.
  r.add<PopupComponent>("PopupComponent")
      .method("ShowPopup", &PopupComponent::ShowPopup)
      .method("HidePopup", &PopupComponent::HidePopup);
  r.add<ScrollList>("ScrollList").method("scrollBy", &ScrollList::scrollBy);
  r.add<ColorPicker>("ColorPicker").method("setColor", &ColorPicker::setColor);
}

}  // namespace ka::ui
