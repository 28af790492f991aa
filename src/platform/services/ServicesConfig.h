// Settings of the platform services, read from assets/config.json: the advert network's application
// key, the achievements sign-in switch and the six achievement identifiers. Plain data; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/Result.h"

namespace ka::services {

/// The achievement names the game asks for; each maps to an 18-character service identifier.
constexpr std::array<std::string_view, 6> kAchievementNames = {
    "achievement_play_a_complete_match_1_time",
    "achievement_play_a_complete_match_30_times",
    "achievement_play_a_complete_match_60_times",
    "achievement_reach_highest_possible_score",
    "achievement_reach_level_2",
    "achievement_reach_level_5",
};

struct ServicesConfig {
  /// 8 lowercase hexadecimal digits issued by the advert network. No key is built in: empty means
  /// banners fail to load. Never logged.
  std::string advertAppKey;
  /// Test switch: every sign-in reports a failure.
  bool achievementsSignInFails = false;
  /// Name (one of kAchievementNames) -> identifier.
  std::map<std::string, std::string, std::less<>> achievementIds;

  /// The identifier for `name`, empty when the name is not configured.
  std::string achievementId(std::string_view name) const;
};

/// Reads the file. Missing fields keep their defaults; an unreadable file, a wrong type, a key that
/// is not 8 lowercase hex digits, an identifier that is not 18 characters or an unknown field is an
/// error naming the file and the field.
Result<ServicesConfig> loadServicesConfig(const std::filesystem::path& file);

}  // namespace ka::services
