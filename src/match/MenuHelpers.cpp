/*
 * Holds the small components around the title and menu scenes. Most of them poll each frame and
 * write straight to their widgets, tolerating references that are not set. PlayerNameInput saves
 * the name that StringCheck later reads back from the preference store. ConnectionStatus is fed
 * from several sides: network callbacks, a pending notice picked up at its start, and the static
 * notConnected, which Launcher calls. All its messages end in show, which also decides whether the
 * panel is visible.
 */
#include "match/MenuHelpers.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/Math.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/storage/Preferences.h"
#include "registry/Registry.h"

namespace ka::match {

namespace pref = registry::pref;

void PlayerNameInput::fields(Fields& f) {
  f("NameInputField", NameInputField);
  f("PlayerCount", PlayerCount);
  f("Button", Button);
}

void PlayerNameInput::Start() {
  std::string name;
  auto& store = storage::prefs();
  if (NameInputField && store.hasKey(PlayerNameKey)) {
    name = store.getString(PlayerNameKey);
    // Shown without raising the change handler: the stored name is not a new one.
    NameInputField->setTextWithoutNotify(name);
  }
  // Runs even when nothing was stored or there is no input field; the nickname is then set to an
  // empty string.
  net::network().client().setNickname(name);
}

void PlayerNameInput::Update() {
  if (Button) Button->setActive(NameInputField && !NameInputField->text().empty());
}

void PlayerNameInput::SetPlayerName(std::string value) {
  // Set before the empty check, so nameText follows an empty entry too, while the nickname and the
  // stored names keep their last non-empty value.
  nameText = value;
  if (value.empty()) {
    log::error("Player Name is null or empty");
    return;
  }
  net::network().client().setNickname(value);
  auto& store = storage::prefs();
  store.setString(PlayerNameKey, value);
  // This second copy is the one StringCheck::Start fills its input field from.
  store.setString(pref::PlayerNameKey2.name, nameText.get());
}

void StringCheck::fields(Fields& f) {
  f("UserId", UserId);
  f("inputField", inputField);
  f("Connect", Connect);
  f("ID", ID);
}

void StringCheck::Start() {
  if (inputField)
    inputField->setTextWithoutNotify(
        storage::prefs().getString(pref::PlayerNameKey2.name, pref::PlayerNameKey2.defaultValue));
}

// Polls the field instead of listening for changes, so a name filled in silently by Start also
// enables the button on the next update.
void StringCheck::Update() {
  UserId = inputField ? inputField->text() : std::string();
  const bool empty = UserId.empty();
  if (Connect) Connect->interactable = !empty;
  if (ID) ID->text = empty ? "YourID?" : "Connect";
}

void SceneChanging::Start() {
  // Asks for the network in the form that may return null, since this scene can start before a
  // network exists. A connection that is still open is closed here.
  auto* net = net::networkOrNull();
  if (net && net->isConnected()) {
    log::info("Connected");
    net->disconnect();
  }
}

void SceneChanging::Title() { engine().loadScene(registry::scene::kTitle); }
void SceneChanging::EnterRoom() { engine().loadScene(registry::scene::kMainMenu); }

void LoadSceneOnStart::Start() { engine().loadScene(buildIndex); }

void DestroyChatScene::Update() {
  if (engine().activeSceneName() == registry::scene::kMenuFinal) engine().destroy(gameObject());
}

void LoadingDemoBar::fields(Fields& f) {
  f("LoadingImage", LoadingImage);
  f("waitTime", waitTime);
  f("percent", percent);
}

void LoadingDemoBar::Update() {
  if (!LoadingImage) return;
  // A zero fill time fills at once (and avoids 0 × infinity on a zero-length frame).
  float step = waitTime > 0 ? engine().time().deltaTime / waitTime : 1.0f;
  LoadingImage->setFillAmount(LoadingImage->fillAmount() + step);
  // The percentage is taken from the fill read back from the image, not from the step. With
  // waitTime 3, a 0.03 second frame adds 0.01, and a fill of 0.5 reads "50%".
  if (percent) percent->text = std::to_string(math::roundToInt(LoadingImage->fillAmount() * 100)) + "%";
}

void tutorialText::fields(Fields& f) {
  f("TutorialText", TutorialText);
  f("ID", ID);
  f("NextButton", NextButton);
  f("PreviousButton", PreviousButton);
}

// Ignores indexes outside the list and pages that are not set, so Start can ask for page 0 even
// when the list is empty.
void tutorialText::showPage(std::int32_t page, bool shown) {
  if (page < 0 || page >= static_cast<std::int32_t>(TutorialText.size())) return;
  if (auto& p = TutorialText[static_cast<std::size_t>(page)]) p->setActive(shown);
}

// Shows page 0 without touching ID, so ID is expected to be 0 at this point.
void tutorialText::Start() {
  for (std::int32_t p = 1; p < static_cast<std::int32_t>(TutorialText.size()); ++p) showPage(p, false);
  showPage(0, true);
  if (PreviousButton) PreviousButton->setActive(false);
}

void tutorialText::NextMessage() {
  if (PreviousButton) PreviousButton->setActive(true);
  // Stops at the last page. With nine pages, a press on ID 7 moves to 8, which is past
  // kLastNextPage, and the next button is hidden.
  if (ID < static_cast<std::int32_t>(TutorialText.size()) - 1) {
    showPage(ID, false);
    ++ID;
    showPage(ID, true);
  }
  if (ID > kLastNextPage && NextButton) NextButton->setActive(false);
}

void tutorialText::PreviousMessage() {
  if (NextButton) NextButton->setActive(true);
  // Guarded at 0 as well: the hidden previous button is the only other protection.
  if (ID >= 1 && ID <= static_cast<std::int32_t>(TutorialText.size()) - 1) {
    showPage(ID, false);
    --ID;
    showPage(ID, true);
  }
  if (ID == 0 && PreviousButton) PreviousButton->setActive(false);
}

void CountDownTimer::fields(Fields& f) {
  f("timerLabel", timerLabel);
  f("timecount", timecount);
  f("TimerEvent", TimerEvent);
}

void CountDownTimer::Update() {
  timecount -= engine().time().deltaTime;
  minutes = std::trunc(timecount / 60);
  seconds = std::trunc(std::fmod(timecount, 60.0f));
  // Both parts are tested because seconds alone is 0 on each full minute: 60.0 gives minutes 1 and
  // seconds 0 and must not end the countdown. As the parts are truncated, the event comes once
  // less than a second is left, for example at 0.9.
  if (seconds <= 0 && minutes <= 0) {
    TimerEvent.invoke();
    timecount = 0;
  }
  char buf[16];
  // Only the seconds part is printed, so 75.5 shows "15" and the minute is left out.
  std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(seconds));
  if (timerLabel) timerLabel->text = buf;
}

void ConnectionStatus::fields(Fields& f) {
  f("statusText", statusText);
  f("statusPanel", statusPanel);
}

// An empty message hides the line. Without a text widget nothing happens, not even to the panel.
void ConnectionStatus::show(const std::string& message) {
  if (!statusText) return;
  statusText->text = message;
  GameObject& shown = statusPanel ? *statusPanel : statusText->gameObject();
  shown.setActive(!message.empty());
}


void ConnectionStatus::OnConnectedToMaster() {
  // Only showFailure sets this flag, so a notice or a refused room request shown on its own
  // survives a new connection.
  if (!m_connectFailureShown) return;
  m_connectFailureShown = false;
  show("");
}

void ConnectionStatus::refused(std::string_view what, const std::string& why) {
  show("Could not " + std::string(what) + ":\n" + why);
}

void ConnectionStatus::OnCreateRoomFailed(net::ErrorCode code, const std::string& message) {
  refused("create the room", message.empty() ? net::proto::toString(code) : message);
}

void ConnectionStatus::OnJoinRoomFailed(net::ErrorCode code, const std::string& message) {
  refused("join the room", message.empty() ? net::proto::toString(code) : message);
}

// Reaches each status line in the scene, so callers need no reference to one. A join without a
// known failure reads "Could not join the room:" and, below it, "not connected to the room server
// yet".
void ConnectionStatus::notConnected(Engine& engine, std::string_view what) {
  const auto& failure = net::network().client().connectFailure();
  const std::string why = failure ? failure->why() : "not connected to the room server yet";
  for (ConnectionStatus* status : engine.findObjectsOfType<ConnectionStatus>()) status->refused(what, why);
}

void ConnectionStatus::Start() {
  auto* n = net::networkOrNull();
  if (!n) return;
  // A waiting notice takes precedence over a lost connection. The second branch covers a loss that
  // happened before this object could receive OnDisconnected.
  if (std::string notice = n->takeNotice(); !notice.empty()) show(notice);
  else if (!n->isConnected() && n->client().connectionLost()) showFailure(*n->client().connectionLost());
}

void ConnectionStatus::OnDisconnected(net::DisconnectCause) {
  const auto& client = net::network().client();
  // A failure to connect is preferred over a lost connection. If the client reports neither, the
  // status line is left as it is.
  if (const auto& failure = client.connectFailure()) showFailure(*failure);
  else if (const auto& lost = client.connectionLost()) showFailure(*lost);
}

void ConnectionStatus::showFailure(const net::ConnectFailure& failure) {
  // Two lines: the address can be long, the reason is what the player acts on.
  std::string message = failure.what() + ":\n" + failure.why();
  // Index 0 exists even for an empty what(), because ":\n" is always appended. The cast to
  // unsigned char is needed since toupper is undefined for negative char values.
  message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
  show(message);
  m_connectFailureShown = true;
}

}  // namespace ka::match
