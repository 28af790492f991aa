/*
 * Loads animation controllers from JSON and plays them as state machines. Parsing checks the whole
 * document and turns names into indexes, so the running Animator works on numbers and need not
 * check them again. The Animator keeps one value per parameter, the current state and its clip
 * time. Its public calls that depend on the controller go through sync() first, which reloads when
 * the controller field has changed and resets all of that state. Update then advances the time and
 * takes at most one transition per frame.
 */
#include "platform/anim/Animator.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"

namespace ka::anim {

using nlohmann::json;

// The index found here is also the parameter's slot in Animator::m_values, so the order of the
// list must not change after parsing.
int AnimatorController::parameterIndex(std::string_view n) const {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (parameters[i].name == n) return static_cast<int>(i);
  }
  return -1;
}

int AnimatorController::stateIndex(std::string_view n) const {
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (states[i].name == n) return static_cast<int>(i);
  }
  return -1;
}

// ---- parsing ----

namespace {

// Thrown by Reader and caught in parseController, which puts the file name in front. It carries
// only the field path and the complaint.
struct ParseError {
  std::string text;
};

/// Reads one JSON object strictly: every key must be claimed, so typos in design data show.
class Reader {
public:
  // Only a reference to the JSON is kept, so the document must outlive the reader. parseController
  // holds the root for the whole parse.
  Reader(const json& j, std::string where) : m_j(j), m_where(std::move(where)) {
    if (!m_j.is_object()) fail("", "must be an object");
  }

  [[noreturn]] void fail(std::string_view key, std::string_view what) const {
    std::string at = m_where;
    if (!key.empty()) at += (at.empty() ? "" : ".") + std::string(key);
    throw ParseError{at + ": " + std::string(what)};
  }
  std::string at(std::string_view key) const { return m_where + (m_where.empty() ? "" : ".") + std::string(key); }

  // Claims the key even when it is absent, so looking up an optional field is enough for done() to
  // accept it.
  const json* find(std::string_view key) {
    m_claimed.insert(std::string(key));
    auto it = m_j.find(key);
    return it == m_j.end() ? nullptr : &*it;
  }
  std::string text(std::string_view key, bool required = true) {
    const json* v = find(key);
    if (!v) {
      if (required) fail(key, "missing");
      return {};
    }
    // An empty text is refused for optional keys too: leaving out "clip" gives the default, but
    // writing it as "" is an error.
    if (!v->is_string() || v->get<std::string>().empty()) fail(key, "must be a non-empty text");
    return v->get<std::string>();
  }
  float number(std::string_view key, float fallback) {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_number()) fail(key, "must be a number");
    return v->get<float>();
  }
  bool boolean(std::string_view key, bool fallback) {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) fail(key, "must be true or false");
    return v->get<bool>();
  }
  const json& array(std::string_view key, bool required) {
    // Static, so the reference returned for a missing list stays valid and callers can loop over
    // it without a check.
    static const json empty = json::array();
    const json* v = find(key);
    if (!v) {
      if (required) fail(key, "missing");
      return empty;
    }
    if (!v->is_array()) fail(key, "must be a list");
    return *v;
  }
  // Call this last, after each known key has been read; a key not yet claimed would be reported as
  // unknown.
  void done() const {
    for (auto it = m_j.begin(); it != m_j.end(); ++it) {
      if (!m_claimed.count(it.key())) fail(it.key(), "unknown field");
    }
  }

private:
  const json& m_j;
  std::string m_where;
  std::set<std::string> m_claimed;
};

ParamType paramType(Reader& r, const std::string& t) {
  if (t == "float") return ParamType::Float;
  if (t == "bool") return ParamType::Bool;
  if (t == "trigger") return ParamType::Trigger;
  r.fail("type", "must be \"float\", \"bool\" or \"trigger\", not \"" + t + "\"");
}

Condition parseCondition(const AnimatorController& c, const json& j, const std::string& where) {
  Reader r(j, where);
  Condition out;
  std::string name = r.text("parameter");
  out.parameter = c.parameterIndex(name);
  if (out.parameter < 0) r.fail("parameter", "no parameter named \"" + name + "\"");
  ParamType type = c.parameters[static_cast<std::size_t>(out.parameter)].type;
  std::string mode = r.text("mode");
  // Float covers "greater" and "less"; the other modes change it. The check below then refuses,
  // for example, "greater" on a bool parameter.
  ParamType wants = ParamType::Float;
  if (mode == "greater" || mode == "less") {
    out.mode = mode == "greater" ? ConditionMode::Greater : ConditionMode::Less;
    // Checked separately because number() would quietly fall back to 0 for a missing threshold.
    if (!r.find("threshold")) r.fail("threshold", "missing (needed by \"" + mode + "\")");
    out.threshold = r.number("threshold", 0);
  } else if (mode == "true" || mode == "false") {
    out.mode = mode == "true" ? ConditionMode::True : ConditionMode::False;
    wants = ParamType::Bool;
  } else if (mode == "trigger") {
    out.mode = ConditionMode::Trigger;
    wants = ParamType::Trigger;
  } else {
    r.fail("mode", "must be \"greater\", \"less\", \"true\", \"false\" or \"trigger\", not \"" + mode + "\"");
  }
  if (type != wants) r.fail("mode", "\"" + mode + "\" does not fit parameter \"" + name + "\" of another kind");
  r.done();
  return out;
}

AnimatorController parseRoot(const json& root, std::string_view fileName) {
  AnimatorController c;
  // The name is the file name without folder and extension: "anim/Player.json" gives "Player".
  c.name = std::filesystem::path(std::string(fileName)).stem().string();
  Reader r(root, "");
  r.find("comment");  // designer notes

  const json& params = r.array("parameters", false);
  for (std::size_t i = 0; i < params.size(); ++i) {
    Reader p(params[i], r.at("parameters[" + std::to_string(i) + "]"));
    ParamDef d;
    d.name = p.text("name");
    if (c.parameterIndex(d.name) >= 0) p.fail("name", "duplicate parameter \"" + d.name + "\"");
    d.type = paramType(p, p.text("type"));
    // Bools and triggers both take true or false here and are stored as 1 or 0, so a trigger with
    // default true starts out set.
    if (d.type == ParamType::Float) {
      d.defaultValue = p.number("default", 0);
    } else {
      d.defaultValue = p.boolean("default", false) ? 1.0f : 0.0f;
    }
    p.done();
    c.parameters.push_back(std::move(d));
  }

  // Parameters and states must be complete before transitions are read, because those look names
  // up in both lists and store the indexes.
  const json& states = r.array("states", true);
  if (states.empty()) r.fail("states", "needs at least one state");
  for (std::size_t i = 0; i < states.size(); ++i) {
    Reader s(states[i], r.at("states[" + std::to_string(i) + "]"));
    StateDef d;
    d.name = s.text("name");
    if (d.name == "Any") s.fail("name", "\"Any\" is reserved for any-state transitions");
    if (c.stateIndex(d.name) >= 0) s.fail("name", "duplicate state \"" + d.name + "\"");
    d.clip = s.text("clip", false);
    if (d.clip.empty()) d.clip = d.name;
    d.length = s.number("length", 1);
    // Written as a negation so that NaN is refused as well. The length must be above 0 because
    // clip time is divided by it.
    if (!(d.length > 0) || !std::isfinite(d.length)) s.fail("length", "must be a number of seconds above 0");
    d.loop = s.boolean("loop", true);
    d.speed = s.number("speed", 1);
    if (!std::isfinite(d.speed)) s.fail("speed", "must be a finite number");
    s.done();
    c.states.push_back(std::move(d));
  }

  const json& transitions = r.array("transitions", false);
  for (std::size_t i = 0; i < transitions.size(); ++i) {
    std::string where = r.at("transitions[" + std::to_string(i) + "]");
    Reader t(transitions[i], where);
    TransitionDef d;
    std::string from = t.text("from");
    // For "Any", from keeps its default, kAnyState.
    if (from != "Any") {
      d.from = c.stateIndex(from);
      if (d.from < 0) t.fail("from", "no state named \"" + from + "\"");
    }
    std::string to = t.text("to");
    d.to = c.stateIndex(to);
    if (d.to < 0) t.fail("to", "no state named \"" + to + "\"");
    const json& conds = t.array("conditions", false);
    for (std::size_t k = 0; k < conds.size(); ++k) {
      d.conditions.push_back(parseCondition(c, conds[k], where + ".conditions[" + std::to_string(k) + "]"));
    }
    // Presence matters: an exit time of 0 is a real setting, while a missing one leaves the
    // optional empty and puts no limit on the time.
    if (t.find("exitTime")) {
      float e = t.number("exitTime", 0);
      if (!(e >= 0) || !std::isfinite(e)) t.fail("exitTime", "must be a fraction of the clip, 0 or more");
      d.exitTime = e;
    }
    d.canTransitionToSelf = t.boolean("canTransitionToSelf", false);
    // A state's own transition may lead back to itself without this flag, since Update tests the
    // flag for any-state ones only.
    if (d.canTransitionToSelf && d.from != TransitionDef::kAnyState) {
      t.fail("canTransitionToSelf", "only any-state transitions can restart their target");
    }
    // Without either it would fire every frame.
    if (d.conditions.empty() && !d.exitTime) t.fail("conditions", "a transition needs conditions or an exitTime");
    t.done();
    c.transitions.push_back(std::move(d));
  }
  // One list per state plus list 0 for any-state. With 3 states there are 4 lists, and a
  // transition leaving state 2 goes into list 3. Going through the transitions in order keeps file
  // order within each list, which Update uses as priority.
  c.transitionsFrom.assign(c.states.size() + 1, {});
  for (std::size_t i = 0; i < c.transitions.size(); ++i) {
    const int from = c.transitions[i].from;
    c.transitionsFrom[from == TransitionDef::kAnyState ? 0 : static_cast<std::size_t>(from) + 1].push_back(i);
  }

  // Without this key defaultState stays 0, which exists because an empty state list was refused
  // above.
  std::string def = r.text("defaultState", false);
  if (!def.empty()) {
    c.defaultState = c.stateIndex(def);
    if (c.defaultState < 0) r.fail("defaultState", "no state named \"" + def + "\"");
  }
  r.done();
  return c;
}

}  // namespace

Result<std::shared_ptr<const AnimatorController>> parseController(std::string_view text, std::string_view fileName) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    return fail(std::string(fileName) + ": not valid JSON: " + e.what());
  }
  try {
    return std::make_shared<const AnimatorController>(parseRoot(root, fileName));
  } catch (const ParseError& e) {
    return fail(std::string(fileName) + ": " + e.text);
  }
}

Result<std::shared_ptr<const AnimatorController>> loadController(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("animation controller " + file.string() + " not found");
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = parseController(ss.str(), file.string());
  if (!parsed) return fail("animation controller refused: " + parsed.error());
  return parsed;
}

// ---- Animator ----

Animator::Animator() { setHooks(kHookUpdate); }

void Animator::fields(Fields& f) {
  f("controller", controller);
  f("speed", speed);
}

void Animator::Awake() { sync(); }

void Animator::sync() {
  // An unset m_loadedName differs from an empty one, so the first call always gets past this test.
  // A refused file's name is remembered too, so it is not read and logged again on every frame.
  if (m_loadedName && *m_loadedName == controller) return;
  m_loadedName = controller;
  if (controller.empty()) {
    m_controller.reset();
  } else {
    auto loaded = loadController(engine().assetsDir() / "anim" / (controller + ".json"));
    if (!loaded) log::error(loaded.error() + "; the animator stays empty");
    m_controller = std::move(loaded).valueOr(nullptr);
  }
  resetToDefaults();
}

void Animator::setController(std::string name) {
  controller = std::move(name);
  // Forgetting the last name forces a fresh read of the file, even when the name is the same as
  // before.
  m_loadedName.reset();
  sync();
}

void Animator::setController(std::shared_ptr<const AnimatorController> c) {
  m_controller = std::move(c);
  controller = m_controller ? m_controller->name : std::string();
  // Marks the name as loaded, so the next sync() does not replace the given controller with a file
  // of that name.
  m_loadedName = controller;
  resetToDefaults();
}

const AnimatorController* Animator::controllerData() {
  sync();
  return m_controller.get();
}

// Values are refilled in parameter order, so one index fits both lists. Without a controller the
// state stays -1, which the other methods take as nothing to play.
void Animator::resetToDefaults() {
  m_values.clear();
  m_warned.clear();
  m_time = m_prevTime = 0;
  m_state = -1;
  if (!m_controller) return;
  for (auto& p : m_controller->parameters) m_values.push_back(p.defaultValue);
  m_state = m_controller->defaultState;
}

void Animator::warnOnce(std::string_view name, std::string_view what) {
  // Parameters and states share this set: a name already reported as a missing parameter gives no
  // second warning as a missing state. Loading a controller clears it.
  if (m_warned.count(name)) return;
  m_warned.emplace(name);
  log::warning("Animator on " + gameObject().path() + ": " + std::string(what) + " \"" + std::string(name) +
               "\" in controller \"" + controller + "\"; ignored");
}

int Animator::param(std::string_view name, ParamType type) {
  // Has to run before a value is written: a reload that came later would reset the values and lose
  // it.
  sync();
  // Without a controller the load error already said why; stay quiet.
  if (!m_controller) return -1;
  int i = m_controller->parameterIndex(name);
  if (i < 0) {
    warnOnce(name, "no parameter");
    return -1;
  }
  if (m_controller->parameters[static_cast<std::size_t>(i)].type != type) {
    // Indexed by ParamType, so the order must follow that enum.
    static constexpr const char* kKinds[] = {"float", "bool", "trigger"};
    warnOnce(name, std::string("not a ") + kKinds[static_cast<int>(type)] + " parameter:");
    return -1;
  }
  return i;
}

void Animator::setFloat(std::string_view name, float value) {
  int i = param(name, ParamType::Float);
  if (i >= 0) m_values[static_cast<std::size_t>(i)] = value;
}

float Animator::getFloat(std::string_view name) {
  int i = param(name, ParamType::Float);
  return i >= 0 ? m_values[static_cast<std::size_t>(i)] : 0.0f;
}

void Animator::setBool(std::string_view name, bool value) {
  int i = param(name, ParamType::Bool);
  if (i >= 0) m_values[static_cast<std::size_t>(i)] = value ? 1.0f : 0.0f;
}

bool Animator::getBool(std::string_view name) {
  int i = param(name, ParamType::Bool);
  return i >= 0 && m_values[static_cast<std::size_t>(i)] != 0;
}

void Animator::setTrigger(std::string_view name) {
  int i = param(name, ParamType::Trigger);
  // A trigger is a flag and not a count: setting it twice before a transition uses it still fires
  // only once.
  if (i >= 0) m_values[static_cast<std::size_t>(i)] = 1;
}

void Animator::resetTrigger(std::string_view name) {
  int i = param(name, ParamType::Trigger);
  if (i >= 0) m_values[static_cast<std::size_t>(i)] = 0;
}

bool Animator::getTrigger(std::string_view name) {
  int i = param(name, ParamType::Trigger);
  return i >= 0 && m_values[static_cast<std::size_t>(i)] != 0;
}

std::string Animator::currentStateName() {
  sync();
  if (!m_controller || m_state < 0) return {};
  return m_controller->states[static_cast<std::size_t>(m_state)].name;
}

bool Animator::isInState(std::string_view state) {
  sync();
  return m_controller && m_state >= 0 && m_controller->states[static_cast<std::size_t>(m_state)].name == state;
}

float Animator::normalizedTime() {
  sync();
  if (!m_controller || m_state < 0) return 0;
  // Not wrapped at the end of the clip: 3 seconds into a 2 second clip gives 1.5.
  return m_time / m_controller->states[static_cast<std::size_t>(m_state)].length;
}

bool Animator::play(std::string_view state, float normalized) {
  sync();
  if (!m_controller) return false;
  int s = m_controller->stateIndex(state);
  if (s < 0) {
    warnOnce(state, "no state");
    return false;
  }
  m_state = s;
  // Both times are set so that the jump itself does not count as crossing an exit time. Jumping to
  // 0.5 in a looping clip passes over an exit time of 0.25, which is next met at 1.25.
  m_time = m_prevTime = normalized * m_controller->states[static_cast<std::size_t>(s)].length;
  return true;
}

bool Animator::exitTimeReached(const TransitionDef& t) const {
  if (!t.exitTime) return true;
  const StateDef& s = m_controller->states[static_cast<std::size_t>(m_state)];
  float now = m_time / s.length;
  float e = *t.exitTime;
  // For a clip that does not loop, or an exit time of 1 or more, the answer stays true once the
  // time is reached, so the conditions may come true later.
  if (!s.loop || e >= 1) return now >= e;
  // A looping clip offers a fractional exit time once per loop: only in the frame that crosses it.
  float prev = m_prevTime / s.length;
  // With exit time 0.75, going from 0.7 to 0.8 compares 0 with -1 and is true; going on to 0.9
  // compares 0 with 0 and is false until 1.75. If the conditions fail in the crossing frame, the
  // transition waits a whole loop. An exit time of 0 is first met at 1, not on entry.
  return std::floor(now - e) > std::floor(prev - e);
}

bool Animator::conditionsHold(const TransitionDef& t) const {
  for (const Condition& c : t.conditions) {
    float v = m_values[static_cast<std::size_t>(c.parameter)];
    switch (c.mode) {
      case ConditionMode::Greater:
        // A value equal to the threshold passes neither Greater nor Less.
        if (!(v > c.threshold)) return false;
        break;
      case ConditionMode::Less:
        if (!(v < c.threshold)) return false;
        break;
      case ConditionMode::True:
      case ConditionMode::Trigger:
        if (v == 0) return false;
        break;
      case ConditionMode::False:
        if (v != 0) return false;
        break;
    }
  }
  return true;
}

void Animator::Update() {
  sync();
  if (!m_controller || m_state < 0) return;
  const StateDef& s = m_controller->states[static_cast<std::size_t>(m_state)];
  // Saved before the advance, because exitTimeReached compares the two times to find a crossing.
  m_prevTime = m_time;
  // Both speeds multiply: a 0.02 second frame at animator speed 2 and state speed 1.5 adds 0.06
  // seconds.
  m_time += engine().time().deltaTime * speed * s.speed;

  const TransitionDef* fired = nullptr;
  // Any-state transitions take precedence over the current state's own.
  for (int pass = 0; pass < 2 && !fired; ++pass) {
    const bool any = pass == 0;
    for (std::size_t i : m_controller->transitionsFrom[any ? 0 : static_cast<std::size_t>(m_state) + 1]) {
      const TransitionDef& t = m_controller->transitions[i];
      // Otherwise a bool that stays true would restart the target state on every frame.
      if (any && t.to == m_state && !t.canTransitionToSelf) continue;
      if (exitTimeReached(t) && conditionsHold(t)) {
        fired = &t;
        break;
      }
    }
  }
  if (!fired) return;
  // Triggers are cleared only for the transition that fired; one that was tested and failed leaves
  // its triggers set for later frames.
  for (const Condition& c : fired->conditions) {
    if (c.mode == ConditionMode::Trigger) m_values[static_cast<std::size_t>(c.parameter)] = 0;
  }
  m_state = fired->to;
  // Time beyond the exit point is dropped. The new state's own transitions are first tested in the
  // next Update, so a chain through two states takes at least two frames.
  m_time = m_prevTime = 0;
}

void registerTypes() {
  auto& r = TypeRegistry::global();
  r.add<Animator>("Animator");
}

}  // namespace ka::anim
