// Where the game finds its design data when --assets is not given, in an install and in a build tree.
#pragma once

#include <filesystem>

namespace ka::app {

/// The first of: `exeDir`/`fromBinDir` (an installed game: <prefix>/bin → <prefix>/share/knockabout/assets)
/// if it holds a build.json; the folder named by `envValue` (KNOCKABOUT_ASSETS) when set and not empty,
/// good or not, so that a wrong value is reported; `sourceTree` (a build tree uses the checkout's assets).
std::filesystem::path findAssetsDir(const std::filesystem::path& exeDir, const std::filesystem::path& fromBinDir,
                                    const char* envValue, const std::filesystem::path& sourceTree);

}  // namespace ka::app
