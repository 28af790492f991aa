/*
 * Serves typed reads and writes from one of two backends chosen at construction: the given store,
 * or an in-memory map when none was given. Reads go straight to the backend, while each write or
 * delete also marks the object dirty and raises the change count. The dirty flag lets endFrame
 * skip the disk on frames with nothing pending.
 */
#include "platform/storage/Preferences.h"

#include <map>
#include <variant>

namespace ka::storage {

struct Preferences::Memory {
  // The transparent std::less<> lets lookups take a string_view directly; only the setters build a
  // std::string key.
  std::map<std::string, std::variant<std::int32_t, float, std::string>, std::less<>> values;
};

Preferences::Preferences(std::unique_ptr<PreferenceStore> store) : m_store(std::move(store)) {
  // From here on exactly one of m_store and m_memory is set, which is why the other methods test
  // m_store alone before dereferencing m_memory.
  if (!m_store) m_memory = std::make_unique<Memory>();
}

// A failed flush is already logged by the store; there is nobody left to tell.
Preferences::~Preferences() { static_cast<void>(flush()); }

// The stored type must match the requested one: a key written as the int 3 and read as a float
// gives the fallback, not 3.0.
template <class T>
static T readMemory(const std::map<std::string, std::variant<std::int32_t, float, std::string>, std::less<>>& m,
                    std::string_view key, T fallback) {
  auto it = m.find(key);
  if (it == m.end()) return fallback;
  if (auto* v = std::get_if<T>(&it->second)) return *v;
  return fallback;
}

std::int32_t Preferences::getInt(std::string_view key, std::int32_t defaultValue) const {
  return m_store ? m_store->getInt(key, defaultValue) : readMemory(m_memory->values, key, defaultValue);
}

float Preferences::getFloat(std::string_view key, float defaultValue) const {
  return m_store ? m_store->getFloat(key, defaultValue) : readMemory(m_memory->values, key, defaultValue);
}

std::string Preferences::getString(std::string_view key, std::string_view defaultValue) const {
  return m_store ? m_store->getString(key, defaultValue) : readMemory(m_memory->values, key, std::string(defaultValue));
}

bool Preferences::hasKey(std::string_view key) const {
  return m_store ? m_store->hasKey(key) : m_memory->values.count(key) > 0;
}

void Preferences::setInt(std::string_view key, std::int32_t value) {
  if (m_store) m_store->setInt(key, value);
  else m_memory->values[std::string(key)] = value;
  m_dirty = true;
  ++m_changes;
}

void Preferences::setFloat(std::string_view key, float value) {
  if (m_store) m_store->setFloat(key, value);
  else m_memory->values[std::string(key)] = value;
  m_dirty = true;
  ++m_changes;
}

void Preferences::setString(std::string_view key, std::string_view value) {
  if (m_store) m_store->setString(key, value);
  else m_memory->values[std::string(key)] = std::string(value);
  m_dirty = true;
  ++m_changes;
}

void Preferences::deleteKey(std::string_view key) {
  if (m_store) m_store->deleteKey(key);
  else if (auto it = m_memory->values.find(key); it != m_memory->values.end()) m_memory->values.erase(it);
  // Set even when the key was absent, so a higher changeCount does not prove that a value differs.
  m_dirty = true;
  ++m_changes;
}

void Preferences::deleteAll() {
  if (m_store) m_store->deleteAll();
  else m_memory->values.clear();
  m_dirty = true;
  ++m_changes;
}

Result<void> Preferences::flush() {
  if (!m_store || !m_dirty) {
    m_dirty = false;
    return {};
  }
  Result<void> flushed = m_store->flush();
  // After a failure the flag stays set, so endFrame flushes again on the next frame even without a
  // new write.
  if (flushed) m_dirty = false;
  return flushed;
}

void Preferences::endFrame(Engine&) {
  // A failure is logged by the store, and the next frame that writes tries again.
  if (m_dirty) static_cast<void>(flush());
}

Preferences& prefs() {
  auto* p = engine().system<Preferences>();
  assert(p && "engine has no preferences");
  return *p;
}

}  // namespace ka::storage
