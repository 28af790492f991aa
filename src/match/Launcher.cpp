/*
 * Drives the menu from start-up to entering a room. Awake keeps one instance and marks later ones
 * as duplicates, and Start queues the connection to the room service. From then on Update polls
 * the sliders into the two room sizes, which the create calls pass on when a button asks for a
 * room. Joining by name, at random or through a newly created room leads to OnJoinedRoom, which
 * loads the waiting room. Volume and graphics choices travel through the preference store, and
 * Connect, createRoom and JoinRoom report a missing connection through ConnectionStatus.
 */
#include "match/Launcher.h"

#include "platform/graphics/Graphics.h"

#include <algorithm>
#include <charconv>

#include "match/MenuHelpers.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/Math.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/storage/Preferences.h"
#include "registry/Registry.h"
#include "services/ServiceAdapters.h"

namespace ka::match {

namespace pref = registry::pref;

const Color Launcher::kSelected{0, 1, 0, 1};
const Color Launcher::kUnselected{0.5f, 0.5f, 0.5f, 1};

std::string sliderText(float value) {
  char buf[32];
  // to_chars picks the shortest digits that read back as the same float, so 0.1f gives "0.1"
  // without a tail of rounding digits. It writes no terminator, so the string must be built from
  // the range up to res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// Members not listed here, such as playerXValue, Solo, audioSrc and _listings, start from their
// in-class defaults and change only through code.
void Launcher::fields(Fields& f) {
  f("StartPanel", StartPanel);
  f("ConnectingPanel", ConnectingPanel);
  f("roomListPanel", roomListPanel);
  f("adHandler", adHandler);
  f("BotsCheckMark_Quick", BotsCheckMark_Quick);
  f("BotsCheckMark_League", BotsCheckMark_League);
  f("maxPlayersPerRoom_Quick", maxPlayersPerRoom_Quick);
  f("maxPlayersPerRoom_League", maxPlayersPerRoom_League);
  f("playerCountSlider_QuickPlay", playerCountSlider_QuickPlay);
  f("PlayerCount_Text_QuickPlay", PlayerCount_Text_QuickPlay);
  f("playerCountSlider_League", playerCountSlider_League);
  f("PlayerCount_Text_League", PlayerCount_Text_League);
  f("RoomName_Quick", RoomName_Quick);
  f("RoomName_League", RoomName_League);
  f("RoomName_Private", RoomName_Private);
  f("BotEvent", BotEvent);
  f("sceneNum", sceneNum);
  f("timer", timer);
  f("BotsBool", BotsBool);
  f("content", content);
  f("roomScriptObj", roomScriptObj);
  f("Low_Graphics", Low_Graphics);
  f("High_Graphics", High_Graphics);
  f("Mid_Graphics", Mid_Graphics);
  f("sldr", sldr);
}

void Launcher::Awake() {
  net::network().setAutomaticallySyncScene(true);
  // The first instance stays registered. A later one flags itself before asking for its own
  // destruction, so that Start and Update do nothing if they still run on it; without the flag it
  // would queue a second connection.
  if (instance.get()) {
    m_duplicate = true;
    engine().destroy(gameObject());
    return;
  }
  instance = refTo(this);
}

void Launcher::Start() {
  if (m_duplicate) return;
  startRoutine(connectAfterDelay());
  auto& store = storage::prefs();
  // Both values are reset whenever the menu starts. OnPlayerEnteredRoom later overwrites the spawn
  // position.
  store.setInt(pref::SpawnPos.name, 0);
  store.setInt(pref::Event.name, 0);
  // Later tests win, so the last stored flag in the order Low, Medium, High decides the colours.
  if (store.getInt(pref::LowGraphics.name, pref::LowGraphics.defaultValue) == 1)
    colour(Low_Graphics, Mid_Graphics, High_Graphics);
  if (store.getInt(pref::MediumGraphics.name, pref::MediumGraphics.defaultValue) == 1)
    colour(Mid_Graphics, Low_Graphics, High_Graphics);
  if (store.getInt(pref::HighGraphics.name, pref::HighGraphics.defaultValue) == 1)
    colour(High_Graphics, Low_Graphics, Mid_Graphics);
  // Without a tagged object, or without an audio source on it, audioSrc stays empty and Update
  // skips the volume step.
  if (auto music = engine().findWithTag(registry::tag::Json))
    audioSrc = refTo(music->getComponent<audio::AudioSource>());
  if (sldr) sldr->setValue(store.getFloat(pref::audVal.name, pref::audVal.defaultValue));
}

void Launcher::Update() {
  if (m_duplicate) return;
  // The label shows the raw slider value while the room size is rounded: at 3.7 the text reads
  // "3.7" and the size becomes 4. A missing slider leaves the size as it was, and the size must
  // fit in eight bits.
  auto slider = [](const Ref<ui::Slider>& s, const Ref<ui::Text>& label, std::uint8_t& size) {
    if (!s) return;
    if (label) label->text = sliderText(s->value());
    size = static_cast<std::uint8_t>(math::roundToInt(s->value()));
  };
  slider(playerCountSlider_QuickPlay, PlayerCount_Text_QuickPlay, maxPlayersPerRoom_Quick);
  slider(playerCountSlider_League, PlayerCount_Text_League, maxPlayersPerRoom_League);

  timer -= engine().time().deltaTime;
  if (timer <= 0) {
    BotEvent.invoke();
    // Restarts from a full 60 seconds and drops the overshoot: a timer of 0.01 after a 0.03 second
    // frame is at -0.02, fires the event and goes back to 60.
    timer = 60;
  }

  // A one-player room always gets bots: the check mark is hidden and the flag forced on.
  auto checkMark = [this](const Ref<ui::Slider>& s, const Ref<GameObject>& mark) {
    // BotsBool is one flag shared by both sliders, so either of them at 1 forces it on. Moving a
    // slider above 1 brings its mark back but leaves the flag alone; BotsToggle is what can turn
    // it off.
    if (!s) return;
    if (s->value() <= 1) {
      if (mark) mark->setActive(false);
      BotsBool = true;
    } else if (mark) {
      mark->setActive(true);
    }
  };
  checkMark(playerCountSlider_QuickPlay, BotsCheckMark_Quick);
  checkMark(playerCountSlider_League, BotsCheckMark_League);

  // Read from the store each frame, so a value saved by SetVolume reaches the music source without
  // a direct link between the two.
  if (audioSrc) audioSrc->volume = storage::prefs().getFloat(pref::audVal.name, pref::audVal.defaultValue);
}

Routine Launcher::connectAfterDelay() {
  co_await wait(3.0f);
  net::network().connectUsingSettings();
}

Routine Launcher::startAfterDelay() {
  co_await wait(5.0f);
  net::network().loadLevel(registry::scene::kMainMenu);
}

void Launcher::Connect() {
  auto& net = net::network();
  // If no random room can be joined, OnJoinRandomFailed creates one, so a connected player needs
  // no second press. The panel below opens in both cases, also when only the status line has
  // something to say.
  if (net.isConnected()) net.client().joinRandomRoom();
  else ConnectionStatus::notConnected(engine(), "join a room");
  if (ConnectingPanel) ConnectingPanel->setActive(true);
}

void Launcher::Disconnect() { net::network().disconnect(); }

// Shared by the Quick and League handlers, which differ only in name field and room size. A
// missing name field gives an empty room name.
void Launcher::createRoom(const Ref<ui::InputField>& nameField, std::uint8_t maxPlayers, const std::string& mode) {
  auto& net = net::network();
  if (!net.isConnected()) {
    ConnectionStatus::notConnected(engine(), "create the room");
    return;
  }
  net::RoomOptions options;
  options.maxPlayers = maxPlayers;
  // The same key must appear in customProperties, which holds the mode, and in lobbyProperties,
  // which lists the key by name. Change both together.
  options.customProperties[std::string(registry::roomProp::M)] = mode;
  options.lobbyProperties = {std::string(registry::roomProp::M)};
  net.client().createRoom(nameField ? nameField->text() : std::string(), options);
}

void Launcher::CreateRoom_League(std::string mode) { createRoom(RoomName_League, maxPlayersPerRoom_League, mode); }
void Launcher::createroom_Quick(std::string mode) { createRoom(RoomName_Quick, maxPlayersPerRoom_Quick, mode); }

void Launcher::JoinRoom() {
  // joinRoom's return value stands in for the connection check that createRoom makes beforehand:
  // false is reported as not connected.
  if (!net::network().client().joinRoom(RoomName_Private ? RoomName_Private->text() : std::string()))
    ConnectionStatus::notConnected(engine(), "join the room");
}

void Launcher::SceneSelect(int buildIndex) { sceneNum = buildIndex; }

// Loads whatever SceneSelect stored last, so the scene has to be chosen first. On clients other
// than the master the press has no effect.
void Launcher::LoadWithBotsFunc() {
  auto& net = net::network();
  if (net.isMasterClient()) net.loadLevel(sceneNum);
}

void Launcher::ShowRoomButton() {
  if (roomListPanel) roomListPanel->setActive(true);
  if (StartPanel) StartPanel->setActive(false);
}

// Undoes ShowRoomButton's panel swap and also leaves the lobby. Entering the lobby is not part of
// ShowRoomButton; JoinLobby does that as its own handler.
void Launcher::back_Room() {
  net::network().client().leaveLobby();
  if (roomListPanel) roomListPanel->setActive(false);
  if (StartPanel) StartPanel->setActive(true);
}

void Launcher::JoinLobby() { net::network().client().joinLobby(); }

// The first argument is the selected button and the other two are greyed, so their order does not
// matter. Buttons that are missing or have no Image are skipped.
void Launcher::colour(const Ref<ui::Button>& green, const Ref<ui::Button>& grey1, const Ref<ui::Button>& grey2) {
  auto paint = [](const Ref<ui::Button>& b, const Color& c) {
    if (!b) return;
    if (auto* img = b->gameObject().getComponent<ui::Image>()) img->color = c;
  };
  paint(green, kSelected);
  paint(grey1, kUnselected);
  paint(grey2, kUnselected);
}

void Launcher::Low() {
  storage::prefs().setInt(pref::LowGraphics.name, 1);
  graphics::quality().setLevel(0);
  colour(Low_Graphics, Mid_Graphics, High_Graphics);
}

void Launcher::Medium() {
  storage::prefs().setInt(pref::MediumGraphics.name, 1);
  graphics::quality().setLevel(2);
  colour(Mid_Graphics, High_Graphics, Low_Graphics);
}

void Launcher::High() {
  storage::prefs().setInt(pref::HighGraphics.name, 1);
  graphics::quality().setLevel(3);
  colour(High_Graphics, Low_Graphics, Mid_Graphics);
}

void Launcher::SetVolume(float vol) {
  musicVolume = vol;
  storage::prefs().setFloat(pref::audVal.name, vol);
}

void Launcher::ShowAchievements() { gameservices::achievements().showAchievementsUI(); }

void Launcher::OnConnectedToMaster() { log::info("Connected to the master server"); }

// The fallback room has an empty name and the Quick size, and unlike rooms made through createRoom
// it carries no mode property.
void Launcher::OnJoinRandomFailed(net::ErrorCode, const std::string& message) {
  log::info("No random room available (" + message + "); creating one");
  net::RoomOptions options;
  options.maxPlayers = maxPlayersPerRoom_Quick;
  net::network().client().createRoom("", options);
}

void Launcher::OnJoinedRoom() {
  auto& net = net::network();
  log::info("Joined room " + net.client().room().name);
  net.loadLevel(registry::scene::kWaitingRoom);
}

void Launcher::OnCreatedRoom() { log::info("Room " + net::network().client().room().name + " Created"); }

// Entries are applied as changes: a room that is not mentioned keeps its row. Rooms are matched by
// name, and removal is tested first so that a room that is gone is not added again by the code
// below.
void Launcher::OnRoomListUpdate(const std::vector<net::RoomInfo>& rooms) {
  for (const net::RoomInfo& info : rooms) {
    if (info.removedFromList) {
      removeRoomRow(_listings, info.name);
      continue;
    }
    const bool listed = std::any_of(_listings.begin(), _listings.end(),
                                    [&](const Ref<RoomScript>& r) { return r->roomInfo().name == info.name; });
    if (!listed) addRoomRow(_listings, content, roomScriptObj, info);
  }
}

void Launcher::OnDisconnected(net::DisconnectCause cause) {
  log::warning(std::string("Disconnected: ") + net::proto::toString(cause));
}

void Launcher::OnPlayerEnteredRoom(const net::Player&) {
  auto& net = net::network();
  // Each client that sees the count reach its own Quick size closes the room, but only the master
  // starts the delayed load, so the level change is requested from one place.
  if (net.playerCount() == maxPlayersPerRoom_Quick) {
    net.client().setRoomOpen(false);
    log::info("Match Ready to begin");
    if (net.isMasterClient()) startRoutine(startAfterDelay());
  }
  // Stores the value before raising it: the first arrival seen by this client saves 0, the second
  // saves 1.
  storage::prefs().setInt(pref::SpawnPos.name, playerXValue);
  ++playerXValue;
}

}  // namespace ka::match
