// The popup component: shows one of its child objects by name and hides the one it showed last.
// Popups ("Pause", "QuitGame", "LevelUp", ...) are children of its object in the design data.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/Component.h"
#include "platform/core/GameObject.h"

namespace ka::ui {

class PopupComponent : public Component {
public:
  PopupComponent() { setHooks(0); }

  /// Activates the child named `name` (through its AnimatedView when it has one) and remembers it.
  /// An unknown name logs a warning and changes nothing.
  void ShowPopup(std::string name);
  /// Hides the popup shown last; nothing when none was shown or it is gone.
  void HidePopup();
  /// The popup shown last (empty before the first show).
  const Ref<GameObject>& lastShown() const { return m_last; }

private:
  Ref<GameObject> m_last;
};

}  // namespace ka::ui
