// Animation controllers from design data (assets/anim/<name>.json) and the Animator component that
// runs one: float/bool/trigger parameters, one base layer of named states, transitions, clip time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Result.h"

namespace ka::anim {

/// Kind of a controller parameter.
enum class ParamType { Float, Bool, Trigger };

/// A parameter with its value at start-up (`defaultValue` is 0 or 1 for bools and triggers).
struct ParamDef {
  std::string name;
  ParamType type = ParamType::Float;
  float defaultValue = 0;
};

/// What a condition asks of its parameter.
enum class ConditionMode { Greater, Less, True, False, Trigger };

/// One test on a parameter; every condition of a transition must hold for it to fire.
struct Condition {
  int parameter = -1;  ///< index into AnimatorController::parameters
  ConditionMode mode = ConditionMode::Greater;
  float threshold = 0;  ///< Greater / Less only
};

/// A state of the base layer: plays one clip.
struct StateDef {
  std::string name;
  std::string clip;
  float length = 1;  ///< clip length in seconds (> 0)
  bool loop = true;
  float speed = 1;  ///< multiplies the animator's playback speed
};

/// A way out of a state (or out of any state when `from` is kAnyState).
struct TransitionDef {
  static constexpr int kAnyState = -1;
  int from = kAnyState;
  int to = 0;
  std::vector<Condition> conditions;
  /// Normalized clip time (1 = one clip length) before which the transition cannot fire.
  std::optional<float> exitTime;
  /// Any-state transitions only: may restart the state it leads to.
  bool canTransitionToSelf = false;
};

/// A parsed controller asset. Immutable once built; animators share it.
struct AnimatorController {
  std::string name;
  std::vector<ParamDef> parameters;
  std::vector<StateDef> states;
  std::vector<TransitionDef> transitions;
  /// Indexes into `transitions` in their order, filled by the parser: [0] the any-state ones,
  /// [1 + s] those leaving state s. An animator looks at these instead of every transition.
  std::vector<std::vector<std::size_t>> transitionsFrom;
  int defaultState = 0;

  int parameterIndex(std::string_view n) const;  ///< -1 when unknown
  int stateIndex(std::string_view n) const;      ///< -1 when unknown
};

/// Parses controller JSON. A content error's message names `fileName` and the offending field. The format (unknown keys are refused):
///
///   { "comment": "...",                                   optional note
///     "parameters": [ {"name": "Speed", "type": "float" | "bool" | "trigger", "default": 0 | false} ],
///     "states": [ {"name": "Idle", "clip": "Idle", "length": 2.0, "loop": true, "speed": 1} ],
///     "transitions": [ {"from": "Idle" | "Any", "to": "Running",
///                       "conditions": [ {"parameter": "Speed", "mode": "greater" | "less", "threshold": 0.1},
///                                       {"parameter": "isJumping", "mode": "true" | "false"},
///                                       {"parameter": "Punching", "mode": "trigger"} ],
///                       "exitTime": 1.0, "canTransitionToSelf": false} ],
///     "defaultState": "Idle" }
///
/// Defaults: clip = state name, length 1, loop true, speed 1, defaultState = first state. A
/// transition needs conditions, an exit time, or both.
Result<std::shared_ptr<const AnimatorController>> parseController(std::string_view text, std::string_view fileName);
/// Reads and parses a controller file; the error says whether it is missing or refused.
Result<std::shared_ptr<const AnimatorController>> loadController(const std::filesystem::path& file);

/// Runs a controller on its object. Transitions are evaluated once per Update while enabled; a
/// disabled animator keeps its state and time, and its parameters can still be set.
///
/// Each Update: state time += frame time × speed × state speed; then the first transition that
/// can fire does (any-state transitions first, then the current state's, in file order), entering
/// its target at time 0. The triggers among its conditions are consumed; other triggers stay set
/// until a transition uses them or resetTrigger is called.
///
/// Unknown parameter names (or a parameter used as the wrong kind) log one warning per name and
/// are ignored, so game code keeps running when the design data lacks a parameter.
class Animator : public Component {
public:
  /// Controller asset name: assets/anim/<controller>.json.
  std::string controller;
  /// Playback speed of the whole animator.
  float speed = 1;

  Animator();
  void fields(Fields& f) override;
  void Awake() override;
  void Update() override;

  /// Loads assets/anim/<name>.json now (also done lazily when the `controller` field changes).
  void setController(std::string name);
  /// Uses an already built controller (tests, tools); resets state and parameters.
  void setController(std::shared_ptr<const AnimatorController> c);
  /// The controller in use, or null (none named, or the file was refused).
  const AnimatorController* controllerData();

  void setFloat(std::string_view name, float value);
  float getFloat(std::string_view name);
  void setBool(std::string_view name, bool value);
  bool getBool(std::string_view name);
  void setTrigger(std::string_view name);
  void resetTrigger(std::string_view name);
  /// Whether the trigger is set and not yet consumed.
  bool getTrigger(std::string_view name);

  /// Name of the base layer's current state; empty without a controller.
  std::string currentStateName();
  bool isInState(std::string_view state);
  /// Time in the current state in clip lengths (keeps growing past 1 for looping clips).
  float normalizedTime();
  /// Jumps to a state at a normalized time; false (warning) for an unknown state.
  bool play(std::string_view state, float normalizedTime = 0);

  float getSpeed() const { return speed; }
  void setSpeed(float s) { speed = s; }

private:
  /// Loads the controller named by the field if it changed since the last load.
  void sync();
  void resetToDefaults();
  /// Index of parameter `name` of kind `type`, or -1 after warning once.
  int param(std::string_view name, ParamType type);
  void warnOnce(std::string_view name, std::string_view what);
  bool exitTimeReached(const TransitionDef& t) const;
  bool conditionsHold(const TransitionDef& t) const;

  std::shared_ptr<const AnimatorController> m_controller;
  std::optional<std::string> m_loadedName;  ///< the `controller` value last loaded (even if refused)
  std::vector<float> m_values;              ///< per parameter; bools and triggers as 0 / 1
  int m_state = -1;
  float m_time = 0;      ///< seconds of clip time in the current state
  float m_prevTime = 0;  ///< clip time before the last advance (exit-time crossing)
  std::set<std::string, std::less<>> m_warned;
};

/// Registers the components of this layer with the type registry.
void registerTypes();

}  // namespace ka::anim
