// Builds objects from the JSON design data: scene files and templates.
// Strict: an unknown field, type, tag, template or reference refuses the whole file with a message
// that names the file, the object path and the field.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Result.h"

namespace ka {

class Engine;
class GameObject;
class Component;

class SceneLoader {
public:
  explicit SceneLoader(Engine& engine);
  ~SceneLoader();

  /// Root objects of a scene file, built but not yet registered or woken. A refusal's error names
  /// the file, the object path and the field; the caller logs it.
  Result<std::vector<std::shared_ptr<GameObject>>> buildScene(const std::string& relativeFile);
  /// A staged copy of a template; an error when refused or unknown.
  Result<std::shared_ptr<GameObject>> buildTemplate(std::string_view name);
  bool templateExists(std::string_view name) const;
  /// Human-readable dump of an object tree with every component's fields.
  std::string dump(const GameObject& root) const;

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ka
