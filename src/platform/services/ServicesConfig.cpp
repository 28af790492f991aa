/*
 * Turns a JSON settings file into a checked ServicesConfig. loadServicesConfig() reads the file,
 * walks its fields and returns at the first problem, so a caller gets either a fully checked
 * result or an error. The helpers compare characters with fixed ranges, so the locale plays no
 * part.
 */
#include "platform/services/ServicesConfig.h"

#include <algorithm>

#include "platform/storage/Files.h"

namespace ka::services {
namespace {

bool isLowerHex(const std::string& s) {
  // True for an empty string, so the caller has to check the length as well.
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isIdChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

}  // namespace

std::string ServicesConfig::achievementId(std::string_view name) const {
  auto it = achievementIds.find(name);
  return it == achievementIds.end() ? std::string() : it->second;
}

Result<ServicesConfig> loadServicesConfig(const std::filesystem::path& file) {
  auto parsed = storage::readJsonFile(file);
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& j = parsed.value();
  const std::string where = file.string() + ": ";
  if (!j.is_object()) return fail(where + "expected a JSON object");

  ServicesConfig cfg;
  for (const auto& [key, value] : j.items()) {
    if (key == "advertAppKey") {
      // The value itself is a secret: the message describes it without quoting it.
      if (!value.is_string() || value.get<std::string>().size() != 8 || !isLowerHex(value.get<std::string>()))
        return fail(where + "field 'advertAppKey': expected 8 lowercase hexadecimal digits");
      cfg.advertAppKey = value.get<std::string>();
    } else if (key == "achievementsSignInFails") {
      if (!value.is_boolean()) return fail(where + "field 'achievementsSignInFails': expected true or false");
      cfg.achievementsSignInFails = value.get<bool>();
    } else if (key == "achievementIds") {
      if (!value.is_object()) return fail(where + "field 'achievementIds': expected an object");
      for (const auto& [name, id] : value.items()) {
        const std::string field = "field 'achievementIds." + name + "'";
        // A misspelt name is refused here; if accepted, it would show up only as an achievement
        // missing from the list.
        if (std::find(kAchievementNames.begin(), kAchievementNames.end(), name) == kAchievementNames.end())
          return fail(where + field + ": not an achievement name the game knows");
        // A value that is not a string becomes empty text and fails the length test below, so one
        // message covers both cases.
        const std::string text = id.is_string() ? id.get<std::string>() : std::string();
        if (text.size() != 18 || !std::all_of(text.begin(), text.end(), isIdChar))
          return fail(where + field + ": expected an identifier of 18 letters, digits, '_' or '-'");
        cfg.achievementIds[name] = text;
      }
    } else if (key != "comment") {
      // A field named comment is the one extra that passes, since standard JSON has no comment
      // syntax.
      return fail(where + "unknown field '" + key + "'");
    }
  }
  return cfg;
}

}  // namespace ka::services
