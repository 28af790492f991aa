// Base for components that want the multiplayer service's callbacks. Every enabled component that
// derives from it receives them, on the game thread, in creation order.
#pragma once

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/net/Client.h"

namespace ka::net {

class NetworkCallbacks : public Component {
public:
  virtual void OnConnectedToMaster() {}
  virtual void OnDisconnected(DisconnectCause) {}
  virtual void OnJoinedLobby() {}
  virtual void OnLeftLobby() {}
  virtual void OnRoomListUpdate(const std::vector<RoomInfo>&) {}
  virtual void OnCreatedRoom() {}
  virtual void OnCreateRoomFailed(ErrorCode, const std::string&) {}
  virtual void OnJoinedRoom() {}
  virtual void OnJoinRoomFailed(ErrorCode, const std::string&) {}
  virtual void OnJoinRandomFailed(ErrorCode, const std::string&) {}
  virtual void OnLeftRoom() {}
  virtual void OnPlayerEnteredRoom(const Player&) {}
  virtual void OnPlayerLeftRoom(const Player&) {}
  virtual void OnMasterClientSwitched(const Player&) {}
  virtual void OnPlayerPropertiesUpdate(const Player&, const PropertyTable&) {}
  virtual void OnRoomPropertiesUpdate(const PropertyTable&) {}
};

}  // namespace ka::net
