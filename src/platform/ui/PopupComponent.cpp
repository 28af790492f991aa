/*
 * Shows a child by name and keeps it in m_last, the one object a later hide acts on.
 */
#include "platform/ui/PopupComponent.h"

#include "platform/core/Log.h"
#include "platform/ui/Widgets.h"

namespace ka::ui {

void PopupComponent::ShowPopup(std::string name) {
  GameObject* popup = name.empty() ? nullptr : gameObject().findChild(name);
  if (!popup) {
    log::warning("PopupComponent on '" + gameObject().path() + "': no popup named '" + name +
                 "' (popups are children of this object)");
    return;
  }
  if (auto* view = popup->getComponent<AnimatedView>()) {
    view->show();
  } else {
    popup->setActive(true);
  }
  // Showing a second popup replaces the first here without hiding it, so HidePopup then reaches
  // only the second.
  m_last = refTo(popup);
}

void PopupComponent::HidePopup() {
  if (!m_last.alive()) return;
  if (auto* view = m_last->getComponent<AnimatedView>()) {
    view->hide();
  } else {
    m_last->setActive(false);
  }
}

}  // namespace ka::ui
