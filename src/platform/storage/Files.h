// Whole-file storage in the app's data folder: reads, atomic replacing writes, directories, JSON.
// Plain functions, no state; safe from any thread as long as two threads do not write one path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/Result.h"

namespace ka::storage {

/// `$XDG_DATA_HOME/knockabout` when that variable holds an absolute path, else
/// `$HOME/.local/share/knockabout` (home from the password database when HOME is unset).
/// Does not create the folder.
std::filesystem::path defaultDataDir();

/// The folder given with `--data-dir` when not empty, else `defaultDataDir()`.
std::filesystem::path resolveDataDir(const std::filesystem::path& dataDirOption);

/// Reads the whole file as bytes.
Result<std::string> readFile(const std::filesystem::path& path);

/// Replaces the file's content as one step: writes a temporary file in the same directory,
/// fsyncs it, renames it over `path` and fsyncs the directory. After a crash the file holds
/// either the old or the new content, never a mix. The directory must exist.
Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view content);

/// True if something (file or directory) exists at `path`; false on any error.
bool pathExists(const std::filesystem::path& path);

/// Creates the directory and its missing parents; succeeds if it already exists.
Result<void> createDirectories(const std::filesystem::path& path);

/// Entries of a directory (full paths), sorted by name.
Result<std::vector<std::filesystem::path>> listDirectory(const std::filesystem::path& path);

/// Removes one file; fails if it is missing or is a directory.
Result<void> removeFile(const std::filesystem::path& path);

/// Removes an empty directory; fails (and leaves it unchanged) while it holds any entry.
Result<void> removeEmptyDirectory(const std::filesystem::path& path);

/// Reads and parses a JSON file. A parse error names the file, line, column and byte offset.
Result<nlohmann::json> readJsonFile(const std::filesystem::path& path);

/// Parses JSON text; `origin` (usually the file name) starts any error message.
Result<nlohmann::json> parseJson(std::string_view text, std::string_view origin);

/// Writes `value` with `writeFileAtomic`. `indent` < 0 writes compactly; non-ASCII text is
/// kept as UTF-8. Invalid UTF-8 inside strings is an error, not a half-written file.
Result<void> writeJsonFile(const std::filesystem::path& path, const nlohmann::json& value, int indent = -1);

/// Exact compact ASCII form, for file formats that fix their bytes: no white space; members in
/// insertion order; in strings `"` and `\` get a backslash, backspace, form feed, newline,
/// carriage return and tab are written \b \f \n \r \t, and every other character outside
/// 0x20..0x7E is \uXXXX with upper-case hex (a surrogate pair above U+FFFF). Fails on strings
/// that are not valid UTF-8.
Result<std::string> dumpJsonAscii(const nlohmann::ordered_json& value);

/// Writes `dumpJsonAscii(value)` with `writeFileAtomic`.
Result<void> writeJsonFileAscii(const std::filesystem::path& path, const nlohmann::ordered_json& value);

}  // namespace ka::storage
