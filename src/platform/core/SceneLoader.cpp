/*
 * Builds game object trees from JSON scene and template files, and writes a tree back to JSON text
 * for debugging. Building takes two passes: the first creates objects and components and lets each
 * component pull its fields through a JsonReader, while references and event listeners are only
 * queued. The second pass, resolvePending, looks up the queued paths once the whole tree stands,
 * so a reference may name an object that comes later in the file. The queues and the cache of
 * parsed templates live in Impl and are shared by the builds of one loader. Errors travel inside
 * as LoadError, and the two public build calls turn them into a failed Result.
 */
#include "platform/core/SceneLoader.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/core/Engine.h"
#include "platform/core/Event.h"
#include "platform/core/GameObject.h"
#include "platform/core/TypeRegistry.h"

namespace ka {

using nlohmann::json;

namespace {

// Thrown anywhere in a build and caught in buildScene or buildTemplate. Inner code names the
// object and field, and outer code puts the template or scene file in front, so the final text
// reads from the file down to the value.
struct LoadError {
  std::string message;
};

/// Where names in "@path" references start: the scene's roots, or a template's root.
struct RefScope {
  // At most one of the two pointers is set once objects are being filled in. Both null is a brief
  // state that tells buildObject it is creating the root of a template file.
  std::vector<std::shared_ptr<GameObject>>* roots = nullptr;  // scene
  GameObject* templateRoot = nullptr;                         // template

  // Returns null when nothing matches; the callers turn that into an error.
  GameObject* resolve(std::string_view path) const {
    if (templateRoot) {
      // Within a template, "@." means the template's root. Other paths start below the root, so
      // they leave out the root's own name.
      if (path == "." || path.empty()) return templateRoot;
      return templateRoot->findChild(path);
    }
    // In a scene the first part of the path picks a root: "Car/Wheel/Hub" gives head "Car" and
    // then searches that root for "Wheel/Hub". Without a slash, substr(0, npos) takes the whole
    // path as the head.
    auto slash = path.find('/');
    std::string_view head = path.substr(0, slash);
    for (auto& r : *roots) {
      if (r->name() != head) continue;
      if (slash == std::string_view::npos) return r.get();
      // A failed search goes on to the next root instead of giving up, because several roots may
      // share a name and only a later one may have the child.
      if (GameObject* c = r->findChild(path.substr(slash + 1))) return c;
    }
    return nullptr;
  }
};

// A reference field waiting for its target. It carries its own scope because one build mixes
// references from the scene with references from templates, and the same path can mean different
// objects in each.
struct PendingRef {
  RefScope scope;
  std::string path;  // without '@'; empty for null entries
  std::string where;
  // Stores the target in the component, or null for a null reference. Returning false makes
  // resolvePending report that the object has no typeName.
  std::function<bool(GameObject*)> assign;
  std::string typeName;
};

// The listeners of one Event field, waiting for their targets. The JSON is a copy, but the Event
// is a plain pointer into the component, so the component must stay where it is until
// resolvePending has run.
struct PendingEvent {
  RefScope scope;
  std::string where;
  Event* event;
  json bindings;
};

/// Where a value sits, for an error message: a text, or a callable that puts it together, called
/// only for a refused value (most values are fine, and the text would be thrown away).
template <class Where>
std::string placeOf(const Where& where) {
  // Works for plain text, for the lambdas in applyCommon and for JsonReader::Place. The choice is
  // made at compile time, so the converters below need one version only.
  if constexpr (std::is_invocable_v<const Where&>) return where();
  else return std::string(where);
}

// Whole numbers pass too: both 3 and 3.0 are numbers in JSON, so design data need not write the
// decimal point.
template <class Where>
float toFloat(const json& v, const Where& where) {
  if (!v.is_number()) throw LoadError{placeOf(where) + ": expected a number, got " + v.dump()};
  return v.get<float>();
}

// The size is checked before any element is read, so the three index accesses stay in range. A
// wrong element is reported under the place of the whole vector.
template <class Where>
Vec3 toVec3(const json& v, const Where& where) {
  if (!v.is_array() || v.size() != 3) throw LoadError{placeOf(where) + ": expected [x, y, z], got " + v.dump()};
  return {toFloat(v[0], where), toFloat(v[1], where), toFloat(v[2], where)};
}

// Accepts text or a list; without an alpha part the colour is opaque. "#ff8000" has 7 characters
// and gives 255/255 = 1, 128/255 = about 0.502, 0 and alpha 1.
template <class Where>
Color toColor(const json& v, const Where& where) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      // Takes the two hex digits at position i. Position 0 is the '#', so the pairs start at 1, 3,
      // 5 and, in the 9-character form, 7.
      auto byte = [&](std::size_t i) { return static_cast<float>(std::stoi(s.substr(i, 2), nullptr, 16)) / 255.0f; };
      try {
        // std::stoi throws when it finds no digit to convert. The empty catch lets control fall
        // through to the throw below, so such text gets the same message as text of the wrong
        // length.
        return {byte(1), byte(3), byte(5), s.size() == 9 ? byte(7) : 1.0f};
      } catch (...) {
      }
    }
    throw LoadError{placeOf(where) + ": expected a colour \"#rrggbb[aa]\" or [r, g, b, a], got " + v.dump()};
  }
  if (!v.is_array() || (v.size() != 3 && v.size() != 4))
    throw LoadError{placeOf(where) + ": expected a colour [r, g, b] or [r, g, b, a], got " + v.dump()};
  return {toFloat(v[0], where), toFloat(v[1], where), toFloat(v[2], where),
          v.size() == 4 ? toFloat(v[3], where) : 1.0f};
}

// Picks the type of a listener's argument from the JSON alone, since no field type is known here.
// A list of three numbers therefore becomes a vector and a list of four a colour; a colour passed
// this way needs its alpha written out.
Value toValue(const json& v, const std::string& where) {
  if (v.is_boolean()) return v.get<bool>();
  // Must come before the is_number test, which is true for integers as well; the other way round,
  // 5 would arrive as a float.
  if (v.is_number_integer()) return static_cast<std::int32_t>(v.get<std::int64_t>());
  if (v.is_number()) return v.get<float>();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array() && v.size() == 3) return toVec3(v, where);
  if (v.is_array() && v.size() == 4) return toColor(v, where);
  throw LoadError{where + ": unsupported argument " + v.dump()};
}

// Strips the '@' and leaves the lookup to RefScope::resolve: "@Car/Wheel" gives "Car/Wheel", and
// null gives an empty path. Text without the '@' is refused, so a plain name is not mistaken for a
// reference.
std::string refPath(const json& v, const std::string& where) {
  if (v.is_null()) return {};
  if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>()[0] != '@')
    throw LoadError{where + ": expected a reference \"@path/to/object\" or null, got " + v.dump()};
  return v.get<std::string>().substr(1);
}

/// The members of an object's JSON under the keys an object may have, found in one pass.
struct ObjectKeys {
  // The order must match kNames, because buildObject uses a name's position there as the index
  // into `at`: "layer" is found at 2, which is kLayer. kCount sizes both arrays and must stay
  // last.
  enum Key { kName, kTag, kLayer, kActive, kPosition, kRotation, kScale, kComponents, kChildren, kTemplate, kCount };
  static constexpr std::string_view kNames[kCount] = {"name",     "tag",   "layer",      "active",   "position",
                                                      "rotation", "scale", "components", "children", "template"};
  // Points into the object's JSON, which must outlive this struct. Null means the key was not
  // given.
  const json* at[kCount] = {};
};

/// Reads one component's fields from its JSON object; remembers which keys it consumed.
class JsonReader final : public Fields {
public:
  // Keeps references to the JSON, both queues and the loader, so a reader must not outlive the
  // read of its one component.
  JsonReader(const json& fields, std::string where, RefScope scope, std::vector<PendingRef>& refs,
             std::vector<PendingEvent>& events, const SceneLoader& loader)
      : m_fields(fields), m_where(std::move(where)), m_scope(scope), m_refs(refs), m_events(events), m_loader(loader) {}

  // Call it after the component has read its fields; it catches misspelt keys, which would
  // otherwise be ignored without a word. m_seen holds each key once and only keys of m_fields, so
  // equal sizes mean that all were read and the search can be skipped.
  void finish() const {
    if (!m_fields.is_object()) return;
    const auto& all = m_fields.get_ref<const json::object_t&>();
    if (m_seen.size() == all.size()) return;
    for (const auto& [key, value] : all) {
      // Keys are compared by address. That works because get() stored addresses from this same
      // map, whose entries do not move.
      if (std::find(m_seen.begin(), m_seen.end(), &key) == m_seen.end())
        throw LoadError{m_where + ": unknown field '" + key + "'"};
    }
  }

  // As in the other overloads, a missing key leaves v untouched. This keeps the component's
  // default, or the value a template has set when an instance overrides only some fields.
  void field(std::string_view name, bool& v) override {
    if (auto* j = get(name)) {
      if (!j->is_boolean()) fail(name, "expected true or false", *j);
      v = j->get<bool>();
    }
  }
  void field(std::string_view name, std::int32_t& v) override {
    if (auto* j = get(name)) {
      // 2.0 is parsed as a floating-point number and is refused here, even though its value is
      // whole.
      if (!j->is_number_integer()) fail(name, "expected an integer", *j);
      v = static_cast<std::int32_t>(j->get<std::int64_t>());
    }
  }
  void field(std::string_view name, std::uint8_t& v) override {
    if (auto* j = get(name)) {
      // The range is tested on the 64-bit value before narrowing; after the cast 256 would already
      // have become 0 and passed.
      if (!j->is_number_integer() || j->get<std::int64_t>() < 0 || j->get<std::int64_t>() > 255)
        fail(name, "expected an integer 0..255", *j);
      v = static_cast<std::uint8_t>(j->get<std::int64_t>());
    }
  }
  void field(std::string_view name, float& v) override {
    if (auto* j = get(name)) v = toFloat(*j, place(name));
  }
  void field(std::string_view name, std::string& v) override {
    if (auto* j = get(name)) {
      if (!j->is_string()) fail(name, "expected a text", *j);
      v = j->get<std::string>();
    }
  }
  void field(std::string_view name, Vec3& v) override {
    if (auto* j = get(name)) v = toVec3(*j, place(name));
  }
  void field(std::string_view name, Color& v) override {
    if (auto* j = get(name)) v = toColor(*j, place(name));
  }
  void field(std::string_view name, std::vector<std::int32_t>& v) override {
    if (auto* j = get(name)) {
      if (!j->is_array()) fail(name, "expected a list of integers", *j);
      // The given list replaces the default one instead of adding to it. The other value lists
      // below do the same.
      v.clear();
      for (auto& e : *j) {
        if (!e.is_number_integer()) fail(name, "expected a list of integers", *j);
        v.push_back(static_cast<std::int32_t>(e.get<std::int64_t>()));
      }
    }
  }
  void field(std::string_view name, std::vector<float>& v) override {
    if (auto* j = get(name)) {
      if (!j->is_array()) fail(name, "expected a list of numbers", *j);
      v.clear();
      for (auto& e : *j) v.push_back(toFloat(e, place(name)));
    }
  }
  void field(std::string_view name, std::vector<std::string>& v) override {
    if (auto* j = get(name)) {
      if (!j->is_array()) fail(name, "expected a list of texts", *j);
      v.clear();
      for (auto& e : *j) {
        if (!e.is_string()) fail(name, "expected a list of texts", *j);
        v.push_back(e.get<std::string>());
      }
    }
  }
  void field(std::string_view name, std::vector<Color>& v) override {
    if (auto* j = get(name)) {
      if (!j->is_array()) fail(name, "expected a list of colours", *j);
      v.clear();
      for (auto& e : *j) v.push_back(toColor(e, place(name)));
    }
  }
  void field(std::string_view name, TemplateRef& v) override {
    if (auto* j = get(name)) v = templateRef(name, *j);
  }
  void field(std::string_view name, std::vector<TemplateRef>& v) override {
    if (auto* j = get(name)) {
      if (!j->is_array()) fail(name, "expected a list of template names", *j);
      v.clear();
      for (auto& e : *j) v.push_back(templateRef(name, e));
    }
  }
  void field(std::string_view name, AssetRef& v) override {
    if (auto* j = get(name)) {
      if (!j->is_string() && !j->is_null()) fail(name, "expected an asset name", *j);
      // Null and empty text both mean no asset. Unlike a template name, an asset name is not
      // looked up here.
      v.name = j->is_null() ? "" : j->get<std::string>();
    }
  }
  void field(std::string_view name, std::vector<AssetRef>& v) override {
    if (auto* j = get(name)) {
      if (!j->is_array()) fail(name, "expected a list of asset names", *j);
      v.clear();
      for (auto& e : *j) {
        if (!e.is_string()) fail(name, "expected a list of asset names", *j);
        v.push_back({e.get<std::string>()});
      }
    }
  }
  void field(std::string_view name, Event& v) override {
    if (auto* j = get(name)) {
      if (!j->is_array()) fail(name, "expected a list of listeners", *j);
      // Only queued, since the listeners' targets may not exist yet. The scope goes along so that
      // a template's listeners are looked up in that template.
      m_events.push_back({m_scope, at(name), &v, *j});
    }
  }
  void refField(std::string_view name, const RefSlot& slot) override {
    if (auto* j = get(name)) {
      std::string path = refPath(*j, at(name));
      // A null reference is queued as well, with an empty path, so that it clears a target which
      // an earlier entry for the same field, such as one from a template, has set.
      m_refs.push_back({m_scope, path, at(name), slot.assign, slot.typeName});
    }
  }
  void refListField(std::string_view name, const RefListSlot& slot) override {
    if (auto* j = get(name)) {
      if (!j->is_array()) fail(name, "expected a list of references", *j);
      slot.clear();
      for (auto& e : *j) {
        std::string path = refPath(e, at(name));
        m_refs.push_back({m_scope, path, at(name), slot.append, slot.typeName});
      }
    }
  }

private:
  const json* get(std::string_view name) {
    if (!m_fields.is_object()) return nullptr;
    const auto& all = m_fields.get_ref<const json::object_t&>();
    // A component's design data names a few of its fields: going through them is quicker than
    // searching the tree for every field the class has.
    auto it = all.size() <= 8 ? std::find_if(all.begin(), all.end(), [name](const auto& e) { return e.first == name; })
                              : all.find(name);
    if (it == all.end()) return nullptr;
    // Marks the key as read even if its value is then refused. The search before the push keeps a
    // field that is read twice from being counted twice, which would upset the size test in
    // finish().
    if (std::find(m_seen.begin(), m_seen.end(), &it->first) == m_seen.end()) m_seen.push_back(&it->first);
    return &it->second;
  }
  std::string at(std::string_view name) const { return m_where + ": field '" + std::string(name) + "'"; }
  /// at(name), put together only if a converter refuses the value.
  struct Place {
    // Refers to the reader and the caller's name without copying, so it is only for use within the
    // call it is passed to.
    const JsonReader& reader;
    std::string_view name;
    std::string operator()() const { return reader.at(name); }
  };
  Place place(std::string_view name) const { return {*this, name}; }
  // Inside this class the name hides ka::fail: this one throws a LoadError, while the one used at
  // the end of the build functions makes a failed Result.
  [[noreturn]] void fail(std::string_view name, const std::string& what, const json& got) const {
    throw LoadError{at(name) + ": " + what + ", got " + got.dump()};
  }
  TemplateRef templateRef(std::string_view name, const json& j) const {
    if (j.is_null()) return {};
    if (!j.is_string()) fail(name, "expected a template name", j);
    std::string t = j.get<std::string>();
    // A template name is checked as soon as it is read, so a misspelt one stops the load instead
    // of surfacing when the template is first used. An empty name means no template and skips the
    // check.
    if (!t.empty() && !m_loader.templateExists(t)) fail(name, "no template named '" + t + "'", j);
    return {t};
  }

  const json& m_fields;
  std::string m_where;
  RefScope m_scope;
  std::vector<PendingRef>& m_refs;
  std::vector<PendingEvent>& m_events;
  const SceneLoader& m_loader;
  std::vector<const std::string*> m_seen;  ///< keys of m_fields read so far, each once
};

/// Writes fields into JSON (debug dumps).
class JsonWriter final : public Fields {
  // "@path/to/object", the form references take in design data. Appended rather than built with
  // `"@" + path`: GCC 12 at -O3 reports a false -Wstringop-overflow inside that operator+.
  static std::string refText(const GameObject& o) {
    std::string text = "@";
    text += o.path();
    return text;
  }

public:
  // Starts as an object, so a component without fields is dumped as {} and not as null.
  json out = json::object();
  void field(std::string_view n, bool& v) override { out[std::string(n)] = v; }
  void field(std::string_view n, std::int32_t& v) override { out[std::string(n)] = v; }
  void field(std::string_view n, std::uint8_t& v) override { out[std::string(n)] = v; }
  void field(std::string_view n, float& v) override { out[std::string(n)] = v; }
  void field(std::string_view n, std::string& v) override { out[std::string(n)] = v; }
  void field(std::string_view n, Vec3& v) override { out[std::string(n)] = {v.x, v.y, v.z}; }
  void field(std::string_view n, Color& v) override { out[std::string(n)] = {v.r, v.g, v.b, v.a}; }
  void field(std::string_view n, std::vector<std::int32_t>& v) override { out[std::string(n)] = v; }
  void field(std::string_view n, std::vector<float>& v) override { out[std::string(n)] = v; }
  void field(std::string_view n, std::vector<std::string>& v) override { out[std::string(n)] = v; }
  void field(std::string_view n, std::vector<Color>& v) override {
    json a = json::array();
    for (const Color& c : v) a.push_back({c.r, c.g, c.b, c.a});
    out[std::string(n)] = a;
  }
  void field(std::string_view n, TemplateRef& v) override { out[std::string(n)] = v.name; }
  void field(std::string_view n, std::vector<TemplateRef>& v) override {
    json a = json::array();
    for (auto& t : v) a.push_back(t.name);
    out[std::string(n)] = a;
  }
  void field(std::string_view n, AssetRef& v) override { out[std::string(n)] = v.name; }
  void field(std::string_view n, std::vector<AssetRef>& v) override {
    json a = json::array();
    for (auto& t : v) a.push_back(t.name);
    out[std::string(n)] = a;
  }
  void field(std::string_view n, Event& v) override {
    json a = json::array();
    for (auto& b : v.bindings) {
      // Tests empty() and not alive(): a Ref keeps a destroyed object readable, so its path can
      // still be written. Only a Ref to nothing must not be dereferenced.
      a.push_back({{"target", b.target.empty() ? std::string() : refText(*b.target)},
                   {"component", b.component},
                   {"method", b.method}});
    }
    out[std::string(n)] = a;
  }
  void refField(std::string_view n, const RefSlot& slot) override {
    GameObject* o = slot.current();
    // Uses the same form that refPath reads: "@path", or null for no target.
    out[std::string(n)] = o ? json(refText(*o)) : json(nullptr);
  }
  void refListField(std::string_view n, const RefListSlot& slot) override {
    json a = json::array();
    for (GameObject* o : slot.current()) a.push_back(o ? json(refText(*o)) : json(nullptr));
    out[std::string(n)] = a;
  }
};

}  // namespace

struct SceneLoader::Impl {
  Engine& engine;
  // Parsed template files by name, kept as long as the loader, so later changes to a file are not
  // picked up. It must stay a container whose entries do not move: buildTemplateTree holds a
  // reference to one entry while nested templates insert others. std::less<> allows lookup by
  // string_view.
  std::map<std::string, json, std::less<>> templates;
  // Both queues belong to the build in progress. Builds on one loader must not nest, because each
  // one empties the queues when it starts.
  std::vector<PendingRef> refs;
  std::vector<PendingEvent> events;

  explicit Impl(Engine& e) : engine(e) {}

  json readFile(const std::filesystem::path& path) const {
    std::ifstream in(path);
    if (!in) throw LoadError{"cannot read the file"};
    try {
      return json::parse(in);
    } catch (const json::parse_error& e) {
      throw LoadError{std::string("not valid JSON: ") + e.what()};
    }
  }

  // Reads the file on first use and afterwards answers from the cache. A file that fails is not
  // stored, so the next request tries it again.
  const json& templateJson(std::string_view name) {
    auto it = templates.find(name);
    if (it != templates.end()) return it->second;
    auto path = engine.assetsDir() / "templates" / (std::string(name) + ".json");
    json j;
    try {
      j = readFile(path);
    } catch (const LoadError& e) {
      throw LoadError{"template '" + std::string(name) + "' (" + path.string() + "): " + e.message};
    }
    return templates.emplace(std::string(name), std::move(j)).first->second;
  }

  // Applies only the keys that are present, so an instance of a template keeps the template's
  // values for all the others.
  void applyCommon(GameObject& obj, const ObjectKeys& j, const std::string& where) {
    if (const json* n = j.at[ObjectKeys::kName]) {
      if (!n->is_string()) throw LoadError{where + ": 'name' must be a text"};
      obj.setName(n->get<std::string>());
    }
    if (const json* t = j.at[ObjectKeys::kTag]) {
      if (!t->is_string()) throw LoadError{where + ": 'tag' must be a text"};
      std::string tag = t->get<std::string>();
      if (!engine.settings().hasTag(tag)) throw LoadError{where + ": unknown tag '" + tag + "'"};
      obj.setTag(tag);
    }
    if (const json* l = j.at[ObjectKeys::kLayer]) {
      // A layer is given as a number from 0 to 31 or as a name from the settings, where a negative
      // result means the name is unknown. Everything else ends in the error below.
      if (l->is_number_integer() && l->get<int>() >= 0 && l->get<int>() < 32) {
        obj.setLayer(l->get<int>());
      } else if (l->is_string() && engine.settings().layer(l->get<std::string>()) >= 0) {
        obj.setLayer(engine.settings().layer(l->get<std::string>()));
      } else {
        throw LoadError{where + ": unknown layer " + l->dump()};
      }
    }
    if (const json* a = j.at[ObjectKeys::kActive]) {
      if (!a->is_boolean()) throw LoadError{where + ": 'active' must be true or false"};
      obj.setActive(a->get<bool>());
    }
    // The inner lambda delays building the text, so the usual case of a correct vector makes no
    // strings.
    auto vec3 = [&](const json& v, const char* what) { return toVec3(v, [&] { return where + ": " + what; }); };
    if (const json* p = j.at[ObjectKeys::kPosition]) obj.setLocalPosition(vec3(*p, "position"));
    if (const json* r = j.at[ObjectKeys::kRotation]) obj.setLocalRotation(math::euler(vec3(*r, "rotation")));
    if (const json* sc = j.at[ObjectKeys::kScale]) obj.setLocalScale(vec3(*sc, "scale"));
  }

  // Builds one object and, by calling itself, everything below it. `scope` is passed by value
  // because a template root changes it for itself and its children without touching the caller's.
  std::shared_ptr<GameObject> buildObject(const json& j, GameObject* parent, const std::string& parentPath,
                                          RefScope scope, const SceneLoader& loader) {
    if (!j.is_object()) throw LoadError{(parentPath.empty() ? "object" : parentPath) + ": expected an object"};
    ObjectKeys keys;
    const std::string* unknownKey = nullptr;
    for (const auto& [key, value] : j.get_ref<const json::object_t&>()) {
      const auto* known = std::find(std::begin(ObjectKeys::kNames), std::end(ObjectKeys::kNames), key);
      if (known == std::end(ObjectKeys::kNames)) {
        // Remembered, not thrown at once: the members come in alphabetical order, so a wrong key
        // such as "colour" turns up before "name", and the message should name the object.
        if (!unknownKey) unknownKey = &key;
      } else {
        keys.at[known - std::begin(ObjectKeys::kNames)] = &value;
      }
    }
    const json* nameJson = keys.at[ObjectKeys::kName];
    std::string name = nameJson && nameJson->is_string() ? nameJson->get<std::string>() : "";
    std::string path = parentPath.empty() ? name : parentPath + "/" + name;
    std::string where = "object '" + path + "'";
    if (unknownKey) throw LoadError{where + ": unknown key '" + *unknownKey + "'"};

    std::shared_ptr<GameObject> obj;
    RefScope ownScope = scope;
    const json* templateJson = keys.at[ObjectKeys::kTemplate];
    if (templateJson) {
      if (!templateJson->is_string()) throw LoadError{where + ": 'template' must be a template name"};
      std::string t = templateJson->get<std::string>();
      if (!loader.templateExists(t)) throw LoadError{where + ": no template named '" + t + "'"};
      // The template's tree is built complete first, and its references are queued with the
      // template's own scope. The keys of this object are applied on top afterwards, and the
      // references among them use the scope of the file they are written in.
      obj = buildTemplateTree(t, loader);
    } else {
      // Only plain objects must have a name; an instance may leave it out and keeps the name of
      // the template's root.
      if (name.empty()) throw LoadError{where + ": every object needs a name"};
      obj = std::make_shared<GameObject>(engine, name);
    }
    if (parent) {
      obj->setParent(parent, false);
      // Hands the shared pointer to the parent. The children loop below ignores what buildObject
      // returns, so the child must be held from here on.
      parent->holdStagedChild(obj);
    }
    // Scene roots are collected here, which is why buildScene can ignore the return value. A
    // template's root is not added by its own build but by the scene object that uses it, if that
    // object is a root.
    if (scope.templateRoot == nullptr && scope.roots && !parent) scope.roots->push_back(obj);
    if (!scope.roots && !scope.templateRoot) {
      // Root of a template file: references start here.
      ownScope.templateRoot = obj.get();
      scope = ownScope;
    }
    applyCommon(*obj, keys, where);
    // Worked out again because the name may have come from the template. Child paths and messages
    // from here on use the final name.
    path = parentPath.empty() ? obj->name() : parentPath + "/" + obj->name();
    where = "object '" + path + "'";

    if (const json* components = keys.at[ObjectKeys::kComponents]) {
      if (!components->is_array()) throw LoadError{where + ": 'components' must be a list"};
      for (const json& cj : *components) {
        const json* typeJson = nullptr;
        const json* fieldsJson = nullptr;
        const json* enabled = nullptr;
        const std::string* unknownComponentKey = nullptr;
        if (cj.is_object()) {
          for (const auto& [key, value] : cj.get_ref<const json::object_t&>()) {
            if (key == "type") typeJson = &value;
            else if (key == "fields") fieldsJson = &value;
            else if (key == "enabled") enabled = &value;
            else if (!unknownComponentKey) unknownComponentKey = &key;
          }
        }
        if (!typeJson || !typeJson->is_string()) throw LoadError{where + ": each component needs a \"type\""};
        if (unknownComponentKey) throw LoadError{where + ": component key '" + *unknownComponentKey + "' is unknown"};
        const std::string& type = typeJson->get_ref<const std::string&>();
        const ClassInfo* info = TypeRegistry::global().find(type);
        if (!info || !info->create) throw LoadError{where + ": unknown component type '" + type + "'"};
        // On a template instance an entry adjusts the component the template already has and adds
        // one only if that type is missing. On a plain object each entry adds a new component,
        // even when a type repeats.
        Component* comp = templateJson ? obj->getComponentByName(type) : nullptr;
        if (!comp) comp = &obj->addComponent(info->create());
        if (enabled) {
          if (!enabled->is_boolean()) throw LoadError{where + ": component " + type + ": 'enabled' must be a boolean"};
          comp->setEnabled(enabled->get<bool>());
        }
        // Static because the reader keeps a reference to it. A component without "fields" still
        // goes through its fields() call and simply finds nothing.
        static const json empty = json::object();
        const json& fields = fieldsJson ? *fieldsJson : empty;
        if (!fields.is_object()) throw LoadError{where + ": component " + type + ": 'fields' must be an object"};
        JsonReader reader(fields, where + ": component " + type, scope, refs, events, loader);
        comp->fields(reader);
        reader.finish();
      }
    }
    if (const json* children = keys.at[ObjectKeys::kChildren]) {
      if (!children->is_array()) throw LoadError{where + ": 'children' must be a list"};
      // Children listed on a template instance are added to those from the template; an entry with
      // the same name does not change the existing child.
      for (const json& cj : *children) buildObject(cj, obj.get(), path, scope, loader);
    }
    return obj;
  }

  // Leaves both pointers of the scope null, which makes buildObject start a new scope at this
  // root. Nested templates each add their own prefix to an error, the outermost first.
  std::shared_ptr<GameObject> buildTemplateTree(const std::string& name, const SceneLoader& loader) {
    const json& j = templateJson(name);
    RefScope scope;  // a fresh scope: the template's own root
    try {
      return buildObject(j, nullptr, "", scope, loader);
    } catch (const LoadError& e) {
      throw LoadError{"template '" + name + "': " + e.message};
    }
  }

  // Run once, after the whole tree is built. Entries are handled in the order they were queued, so
  // for a single reference or an event an instance's value comes after the template's and wins.
  void resolvePending() {
    for (auto& r : refs) {
      GameObject* target = nullptr;
      if (!r.path.empty()) {
        target = r.scope.resolve(r.path);
        if (!target) throw LoadError{r.where + ": no object at '@" + r.path + "'"};
      }
      if (!r.assign(target)) throw LoadError{r.where + ": object '@" + r.path + "' has no " + r.typeName};
    }
    for (auto& e : events) {
      // Drops bindings from an earlier entry for the same event, so an instance's list replaces
      // the template's list instead of adding to it.
      e.event->bindings.clear();
      for (const json& b : e.bindings) {
        if (!b.is_object() || !b.contains("target") || !b.contains("component") || !b.contains("method"))
          throw LoadError{e.where + ": a listener needs \"target\", \"component\" and \"method\""};
        for (auto& [key, value] : b.items()) {
          if (key != "target" && key != "component" && key != "method" && key != "arg")
            throw LoadError{e.where + ": listener key '" + key + "' is unknown"};
        }
        std::string path = refPath(b["target"], e.where);
        GameObject* target = e.scope.resolve(path);
        if (!target) throw LoadError{e.where + ": no object at '@" + path + "'"};
        std::string comp = b["component"].get<std::string>();
        std::string method = b["method"].get<std::string>();
        // The object itself is not a component and has no class info to ask, so its one allowed
        // handler is checked by name.
        if (comp == kGameObjectTarget) {
          if (method != "SetActive") throw LoadError{e.where + ": GameObject has no handler '" + method + "'"};
        } else {
          Component* c = target->getComponentByName(comp);
          if (!c) throw LoadError{e.where + ": object '@" + path + "' has no component " + comp};
          // Checks the handler while loading, so a misspelt method fails the load with its place
          // instead of going unnoticed until the event fires.
          if (!c->classInfo()->method(method))
            throw LoadError{e.where + ": " + comp + " has no handler '" + method + "'"};
        }
        EventBinding binding;
        binding.target = refTo(target);
        binding.component = comp;
        binding.method = method;
        if (b.contains("arg")) {
          binding.argument = toValue(b["arg"], e.where);
          // Set only when "arg" is present, so a listener without an argument can be told from one
          // whose argument is 0 or false.
          binding.hasArgument = true;
        }
        e.event->bindings.push_back(std::move(binding));
      }
    }
    // The entries hold raw pointers into the tree and to the caller's list of roots, so they must
    // not stay behind after the build.
    refs.clear();
    events.clear();
  }
};

SceneLoader::SceneLoader(Engine& engine) : m_impl(std::make_unique<Impl>(engine)) {}
SceneLoader::~SceneLoader() = default;

// A cached template counts even if its file has gone since. The error_code overload makes a file
// system error count as "does not exist" instead of throwing.
bool SceneLoader::templateExists(std::string_view name) const {
  if (m_impl->templates.count(name)) return true;
  std::error_code ec;
  return std::filesystem::is_regular_file(m_impl->engine.assetsDir() / "templates" / (std::string(name) + ".json"), ec);
}

// Gives back all roots or an error, never part of a scene: on failure the local list goes and
// takes its hold on the objects with it.
Result<std::vector<std::shared_ptr<GameObject>>> SceneLoader::buildScene(const std::string& relativeFile) {
  std::vector<std::shared_ptr<GameObject>> roots;
  m_impl->refs.clear();
  m_impl->events.clear();
  std::string error;
  try {
    json j = m_impl->readFile(m_impl->engine.assetsDir() / relativeFile);
    if (!j.is_object() || !j.contains("objects") || !j["objects"].is_array())
      throw LoadError{"expected {\"objects\": [...]}"};
    for (auto& [key, value] : j.items()) {
      // "name" and "comment" are allowed but not read; any other key is refused, as in objects and
      // components.
      if (key != "objects" && key != "name" && key != "comment") throw LoadError{"unknown key '" + key + "'"};
    }
    RefScope scope;
    scope.roots = &roots;
    for (const json& oj : j["objects"]) m_impl->buildObject(oj, nullptr, "", scope, *this);
    m_impl->resolvePending();
    return roots;
  } catch (const LoadError& e) {
    error = relativeFile + ": " + e.message;
  } catch (const std::exception& e) {
    // Catches what the checks do not turn into a LoadError, such as the JSON library's type error
    // when a listener's "component" is not a text.
    error = relativeFile + ": " + e.what();
  }
  // Runs while `roots` still exists, since the entries left over from a failed build point to it.
  m_impl->refs.clear();
  m_impl->events.clear();
  return fail(std::move(error));
}

// Each call builds a new, separate tree, though the JSON is parsed only the first time. The
// returned pointer is the caller's hold on the tree, as there is no list of roots here.
Result<std::shared_ptr<GameObject>> SceneLoader::buildTemplate(std::string_view name) {
  m_impl->refs.clear();
  m_impl->events.clear();
  std::string error;
  try {
    if (!templateExists(name)) throw LoadError{"no template named '" + std::string(name) + "'"};
    auto root = m_impl->buildTemplateTree(std::string(name), *this);
    m_impl->resolvePending();
    return root;
  } catch (const LoadError& e) {
    error = e.message;
  } catch (const std::exception& e) {
    error = "template '" + std::string(name) + "': " + e.what();
  }
  m_impl->refs.clear();
  m_impl->events.clear();
  return fail(std::move(error));
}

std::string SceneLoader::dump(const GameObject& root) const {
  // A std::function, because the lambda calls itself for the children and a plain lambda has no
  // name to call itself by.
  std::function<json(const GameObject&)> walk = [&](const GameObject& o) {
    json j;
    j["name"] = o.name();
    j["tag"] = o.tag();
    j["active"] = o.activeSelf();
    Vec3 p = o.localPosition();
    j["position"] = {p.x, p.y, p.z};
    json comps = json::array();
    for (auto& c : o.components()) {
      JsonWriter w;
      // Uses the same fields() call as loading, with a writer in place of the reader, so a field
      // that a component declares once is both read and dumped.
      c->fields(w);
      comps.push_back({{"type", c->typeName()}, {"fields", w.out}});
    }
    j["components"] = comps;
    json kids = json::array();
    for (GameObject* ch : o.children()) kids.push_back(walk(*ch));
    if (!kids.empty()) j["children"] = kids;
    return j;
  };
  return walk(root).dump(2);
}

}  // namespace ka
