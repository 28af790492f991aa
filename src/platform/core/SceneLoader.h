// Builds objects from the JSON design data: scene files and templates.
// Strict: an unknown field, type, tag, template or reference refuses the whole file with a message
// that names the file, the object path and the field.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ka {

class Engine;
class GameObject;
class Component;

class SceneLoader {
public:
  explicit SceneLoader(Engine& engine);
  ~SceneLoader();

  /// Root objects of a scene file, built but not yet registered or woken; nullopt when refused.
  std::optional<std::vector<std::shared_ptr<GameObject>>> buildScene(const std::string& relativeFile);
  /// A staged copy of a template; null when refused or unknown.
  std::shared_ptr<GameObject> buildTemplate(std::string_view name);
  bool templateExists(std::string_view name) const;
  /// Human-readable dump of an object tree with every component's fields.
  std::string dump(const GameObject& root) const;
  /// Error text of the last refusal (also written to the log).
  const std::string& lastError() const { return m_lastError; }

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::string m_lastError;
};

}  // namespace ka
