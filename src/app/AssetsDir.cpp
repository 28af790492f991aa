/*
 * Tries the installed folder first, probing for its build.json with an error code so that an
 * unreadable path falls through instead of throwing, then takes the remaining candidates unprobed.
 */
#include "app/AssetsDir.h"

namespace ka::app {

std::filesystem::path findAssetsDir(const std::filesystem::path& exeDir, const std::filesystem::path& fromBinDir,
                                    const char* envValue, const std::filesystem::path& sourceTree) {
  std::error_code ec;
  if (!exeDir.empty()) {
    const auto installed = (exeDir / fromBinDir).lexically_normal();
    if (std::filesystem::is_regular_file(installed / "build.json", ec)) return installed;
  }
  if (envValue && *envValue) return envValue;
  return sourceTree;
}

}  // namespace ka::app
