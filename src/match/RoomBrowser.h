// The room browser's rows: `RoomScript` shows one room of the lobby's list and joins it when tapped;
// `RoomListing` is a stand-alone list that adds a row for every reported room.
#pragma once

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/ui/Widgets.h"

namespace ka::match {

class RoomScript : public Component {
public:
  Ref<ui::Text> roomNameText;
  Ref<ui::Text> roomPlayersText;
  Ref<ui::Text> modeText;

  /// Colour of the mode label of a "Quick" room; other modes keep the label's design colour.
  static const Color kQuickColour;

  RoomScript() { setHooks(0); }
  void fields(Fields& f) override;
  /// Shows `info`: the name, the room's size (not how many are in it) and its mode.
  void setRoomInfo(const net::RoomInfo& info);
  const net::RoomInfo& roomInfo() const { return m_roomInfo; }
  /// Row button handler: asks to join the room shown.
  void JoinRoom();

private:
  net::RoomInfo m_roomInfo;
};

/// The rows of a room list under `content`, made from the row template `roomScriptObj`.
using RoomRows = std::vector<Ref<RoomScript>>;

/// Destroys the first row showing room `name`, if any, and drops it from `rows`. Logs "Listing removed".
void removeRoomRow(RoomRows& rows, const std::string& name);
/// Adds a row for `info` under `content`; nothing when the template gives no row. Logs "onroomlistupdate".
void addRoomRow(RoomRows& rows, const Ref<GameObject>& content, const TemplateRef& row, const net::RoomInfo& info);

/// A list that keeps one row per report: a room reported again gets another row.
class RoomListing : public net::NetworkCallbacks {
public:
  Ref<GameObject> content;
  TemplateRef roomScriptObj;
  RoomRows _listings;

  RoomListing() { setHooks(0); }
  void fields(Fields& f) override;
  void OnRoomListUpdate(const std::vector<net::RoomInfo>& rooms) override;
};

}  // namespace ka::match
