/*
 * Turns lobby room reports into rows on screen. RoomListing::OnRoomListUpdate goes through a
 * report in order and hands an entry either to removeRoomRow or to addRoomRow, which both edit the
 * row vector passed to them. A row holds its own copy of the RoomInfo, and the name in that copy
 * serves both to find the row again and to join the room.
 */
#include "match/RoomBrowser.h"

#include <algorithm>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/net/game/NetworkSystem.h"
#include "registry/Registry.h"

namespace ka::match {

const Color RoomScript::kQuickColour{1, 0, 0, 1};

void RoomScript::fields(Fields& f) {
  f("roomNameText", roomNameText);
  f("roomPlayersText", roomPlayersText);
  f("modeText", modeText);
}

void RoomScript::setRoomInfo(const net::RoomInfo& info) {
  m_roomInfo = info;
  if (roomNameText) roomNameText->text = info.name;
  if (roomPlayersText) roomPlayersText->text = std::to_string(info.maxPlayers);
  // A room without this property gets an empty label, so no mode text from an earlier call stays
  // visible.
  auto it = info.customProperties.find(std::string(registry::roomProp::M));
  const std::string mode = it == info.customProperties.end() ? std::string() : asText(it->second);
  if (modeText) {
    modeText->text = mode;
    if (mode == registry::roomProp::Quick) modeText->color = kQuickColour;
  }
}

void RoomScript::JoinRoom() { net::network().client().joinRoom(m_roomInfo.name); }

void removeRoomRow(RoomRows& rows, const std::string& name) {
  auto it =
      std::find_if(rows.begin(), rows.end(), [&](const Ref<RoomScript>& r) { return r->roomInfo().name == name; });
  if (it != rows.end()) {
    // Destroying comes before the erase, because the erase drops the reference that leads to the
    // row's object.
    if (it->alive()) engine().destroy((*it)->gameObject());
    rows.erase(it);
  }
  log::info("Listing removed");
}

void addRoomRow(RoomRows& rows, const Ref<GameObject>& content, const TemplateRef& row, const net::RoomInfo& info) {
  Ref<GameObject> obj = engine().instantiate(row.name, content.get());
  auto* script = obj ? obj->getComponent<RoomScript>() : nullptr;
  if (script) {
    script->setRoomInfo(info);
    rows.push_back(refTo(script));
  }
  log::info("onroomlistupdate");
}

void RoomListing::fields(Fields& f) {
  f("content", content);
  f("roomScriptObj", roomScriptObj);
}

void RoomListing::OnRoomListUpdate(const std::vector<net::RoomInfo>& rooms) {
  log::error("OnRoomListUpdateCalled");
  for (const net::RoomInfo& info : rooms) {
    if (info.removedFromList) removeRoomRow(_listings, info.name);
    else addRoomRow(_listings, content, roomScriptObj, info);
  }
}

}  // namespace ka::match
