/*
 * Reads, replaces, lists and removes files and converts JSON both ways, with file and JSON errors
 * returned as Result values. Both JSON writers build the complete text first and then pass it to
 * writeFileAtomic(), so a value that cannot be encoded leaves the old file untouched. A save goes
 * through a temporary file, a sync, a rename and a directory sync, and that order is what protects
 * the old content. Descriptors live in FileDescriptor, which closes them on early returns.
 */
#include "platform/storage/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace ka::storage {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

Error errnoError(std::string_view what, const fs::path& path, int err) {
  return fail(std::string(what) + " " + quoted(path) + ": " + std::strerror(err));
}

Error codeError(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return fail(std::string(what) + " " + quoted(path) + ": " + ec.message());
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }
  /// Closes now and reports close's errno (0 on success); the object is empty afterwards.
  int reset() {
    int err = 0;
    if (m_fd >= 0 && ::close(m_fd) != 0) err = errno;
    // Cleared even when close fails: on Linux the number is already released by then, and a second
    // close could hit a descriptor opened since.
    m_fd = -1;
    return err;
  }

private:
  int m_fd;
};

// Returns 0 or the errno. write may take only part of the data: if 4096 of 10000 bytes go out, the
// next turn offers the remaining 5904. A call interrupted by a signal is repeated.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int fsyncRetry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

fs::path homeDir() {
  // An empty HOME counts as unset; next comes the password database and, last, the current
  // directory.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::current_path();
}

// Temporary names are unique per process and call, so two writers of different files in
// one directory never meet; the leading dot keeps them out of casual listings.
fs::path tempPathFor(const fs::path& path) {
  // The first call in process 42, for save.json, gives .save.json.tmp-42-0. Staying in the
  // target's own directory matters because rename cannot cross file systems.
  static std::atomic<unsigned> counter{0};
  std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

}  // namespace

fs::path defaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    fs::path base(xdg);
    // The XDG rules say relative values are to be ignored.
    if (base.is_absolute()) return base / "knockabout";
  }
  return homeDir() / ".local" / "share" / "knockabout";
}

fs::path resolveDataDir(const fs::path& dataDirOption) {
  return dataDirOption.empty() ? defaultDataDir() : dataDirOption;
}

Result<std::string> readFile(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errnoError("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errnoError("cannot stat", path, errno);
  // Opening a directory read-only succeeds, so it is refused here with a clear message.
  if (S_ISDIR(st.st_mode)) return fail("cannot read " + quoted(path) + ": it is a directory");
  std::string content;
  // The size is only a hint for the reservation; the loop reads to the end, so a file that grows,
  // or one that reports size 0, is still read whole.
  if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("cannot read", path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

Result<void> writeFileAtomic(const fs::path& path, std::string_view content) {
  if (path.filename().empty()) return fail("cannot write " + quoted(path) + ": no file name");
  // A bare name such as save.json has no parent, and an empty path could not be opened for the
  // directory sync below.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const fs::path temp = tempPathFor(path.parent_path().empty() ? fs::path(".") / path : path);

  // O_EXCL refuses a name that already exists, so a file left by someone else is not overwritten;
  // the umask may narrow 0644 further.
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    const int err = errno;
    return fail("cannot write " + quoted(path) + ": cannot create temporary file " + quoted(temp) + ": " +
                std::strerror(err));
  }
  // err arrives by value, so closing and unlinking cannot replace the errno being reported.
  auto abandon = [&](std::string_view what, int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return errnoError(what, path, err);
  };
  if (int err = writeAll(fd.get(), content)) return abandon("cannot write", err);
  // The content must reach the disk before the rename; the other way round, a power cut could
  // leave the final name on an empty or partial file.
  if (int err = fsyncRetry(fd.get())) return abandon("cannot sync", err);
  // close can report a late write error, so it is checked while the old file is still in place.
  if (int err = fd.reset()) return abandon("cannot close", err);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("cannot replace", errno);

  // The rename is durable only once the directory entry is on disk.
  FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // From here on the new content already stands under the final name; an error means only that its
  // durability is unconfirmed.
  if (dirFd.get() < 0) return errnoError("cannot open directory", dir, errno);
  if (int err = fsyncRetry(dirFd.get())) return errnoError("cannot sync directory", dir, err);
  return {};
}

bool pathExists(const fs::path& path) {
  std::error_code ec;
  // This overload does not throw; a path that cannot be examined counts as absent.
  return fs::exists(path, ec);
}

Result<void> createDirectories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return codeError("cannot create directory", path, ec);
  if (!fs::is_directory(path, ec))
    return fail("cannot create directory " + quoted(path) + ": a file of that name exists");
  return {};
}

Result<std::vector<fs::path>> listDirectory(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return codeError("cannot list directory", path, ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return codeError("cannot list directory", path, ec);
    entries.push_back(it->path());
  }
  // A failed increment turns the iterator into the end, which stops the loop before the check
  // inside it can run.
  if (ec) return codeError("cannot list directory", path, ec);
  std::sort(entries.begin(), entries.end());
  return entries;
}

Result<void> removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return errnoError("cannot remove file", path, errno);
  return {};
}

Result<void> removeEmptyDirectory(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return errnoError("cannot remove directory", path, errno);
  return {};
}

Result<nlohmann::json> parseJson(std::string_view text, std::string_view origin) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // `byte` is the 1-based offset of the last character read (0 or size+1 at the edges).
    const size_t byte = std::min<size_t>(e.byte, text.size() + 1);
    const size_t upTo = byte > 0 ? byte - 1 : 0;
    const std::string_view before = text.substr(0, std::min(upTo, text.size()));
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t lastNewline = before.rfind('\n');
    const size_t column = lastNewline == std::string_view::npos ? before.size() + 1 : before.size() - lastNewline;
    return fail(std::string(origin) + ": invalid JSON at line " + std::to_string(line) + ", column " +
                std::to_string(column) + " (byte " + std::to_string(byte) + "): " + e.what());
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(origin) + ": invalid JSON: " + e.what());
  }
}

Result<nlohmann::json> readJsonFile(const fs::path& path) {
  Result<std::string> text = readFile(path);
  if (!text) return fail(text.error());
  return parseJson(text.value(), path.string());
}

Result<void> writeJsonFile(const fs::path& path, const nlohmann::json& value, int indent) {
  std::string text;
  try {
    text = value.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    return fail("cannot write " + quoted(path) + ": " + e.what());
  }
  // A negative indent selects nlohmann's one-line form, which is written without a final newline.
  if (indent >= 0) text += '\n';
  return writeFileAtomic(path, text);
}

namespace {

void appendEscape(std::string& out, std::uint32_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  // Takes four hex digits from the top down: 0xE9 gives 0, 0, E, 9. Only 16 bits fit, so larger
  // values must be split by the caller.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Appends `text` as a quoted ASCII string; false if `text` is not valid UTF-8.
bool appendAsciiString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      switch (lead) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // JSON forbids raw characters below 0x20; DEL is escaped here as well.
          if (lead < 0x20 || lead == 0x7F) {
            appendEscape(out, lead);
          } else {
            out += static_cast<char>(lead);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte sequence: reject overlong forms, surrogates and values above U+10FFFF.
    size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t minimum = 0;
    // The lead byte fixes the length and the top bits. `minimum` is the smallest value that needs
    // this length, so C0 80, which decodes to 0, is rejected below as overlong.
    if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // Checked before the loop reads on, so a string cut off in mid-character fails instead of
    // being read past its end.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp > 0xFFFF) {
      // Values above FFFF need a surrogate pair. U+1F600 becomes F600 here: its top bits, 3D, give
      // D83D and its low ten bits, 200, give DE00.
      cp -= 0x10000;
      appendEscape(out, 0xD800 + (cp >> 10));
      appendEscape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      appendEscape(out, cp);
    }
    i += length;
  }
  out += '"';
  return true;
}

// Walks the value depth first and appends as it goes; on false, `out` holds partial text that the
// caller must drop.
bool appendAscii(std::string& out, const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // ordered_json keeps insertion order, so members come out in the order they were added.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (!appendAsciiString(out, key)) return false;
        out += ':';
        if (!appendAscii(out, member)) return false;
      }
      out += '}';
      return true;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        if (!appendAscii(out, value[i])) return false;
      }
      out += ']';
      return true;
    }
    case nlohmann::json::value_t::string:
      return appendAsciiString(out, value.get_ref<const std::string&>());
    default:
      // Numbers, booleans and null: nlohmann's own compact form is already plain ASCII.
      out += value.dump();
      return true;
  }
}

}  // namespace

Result<std::string> dumpJsonAscii(const nlohmann::ordered_json& value) {
  std::string out;
  if (!appendAscii(out, value)) return fail("cannot write JSON: a string is not valid UTF-8");
  return out;
}

Result<void> writeJsonFileAscii(const fs::path& path, const nlohmann::ordered_json& value) {
  Result<std::string> text = dumpJsonAscii(value);
  if (!text) return fail("cannot write " + quoted(path) + ": a string is not valid UTF-8");
  return writeFileAtomic(path, text.value());
}

}  // namespace ka::storage
