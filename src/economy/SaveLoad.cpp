/*
 * Keeps two unrelated kinds of file. The JSON save file has a fixed place below the data folder,
 * and its methods work out that path anew on each call. The binary files go wherever the caller
 * says: writeBinary wraps a value in a header and readBinary checks that header before it decodes
 * the value, with Writer and Reader as mirror images that must list the same fields in the same
 * order. Failures come back as results, and the only state shared between calls is the class-wide
 * directory and file name.
 */
#include "economy/SaveLoad.h"

#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/core/Log.h"
#include "platform/storage/DataFolder.h"
#include "platform/storage/Files.h"

namespace ka::economy {

namespace fs = std::filesystem;

namespace {

// Four single characters and no terminator, so `sizeof kMagic` is exactly the 4 bytes written and
// compared.
constexpr char kMagic[4] = {'K', 'A', 'O', 'B'};
constexpr std::uint8_t kVersion = 1;

// Type names written into the file; a reader asking for another type refuses it.
template <class T>
constexpr std::string_view typeTag();
// These names are part of the format: after a change to one, readBinary refuses the files already
// written with the old name.
template <>
constexpr std::string_view typeTag<std::string>() {
  return "text";
}
template <>
constexpr std::string_view typeTag<std::int32_t>() {
  return "i32";
}
template <>
constexpr std::string_view typeTag<Item2>() {
  return "Item2";
}
template <>
constexpr std::string_view typeTag<std::vector<Item2>>() {
  return "Item2[]";
}

class Writer {
public:
  void u8(std::uint8_t v) { m_out.push_back(static_cast<char>(v)); }
  // Lowest byte first, whatever the machine's own order: 258 is written as 02 01 00 00.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  // The length goes first, so text may hold any byte, zeros included, and needs no terminator.
  void text(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    m_out.append(s);
  }
  void put(const std::string& v) { text(v); }
  void put(std::int32_t v) { i32(v); }
  void put(const Item2& v) {
    text(v.itemID);
    text(v.itemName);
    i32(v.itemCost);
    u8(v.isPurchased ? 1 : 0);
  }
  void put(const std::vector<Item2>& v) {
    u32(static_cast<std::uint32_t>(v.size()));
    for (const Item2& item : v) put(item);
  }
  std::string& bytes() { return m_out; }

private:
  std::string m_out;
};

// Every read checks the bytes left first; the first failure sticks and later reads give zeros.
class Reader {
public:
  // Only a view is kept, so the bytes must outlive the reader.
  explicit Reader(std::string_view in) : m_in(in) {}
  bool ok() const { return m_ok; }
  std::size_t left() const { return m_in.size(); }
  std::uint8_t u8() {
    if (!need(1)) return 0;
    auto v = static_cast<std::uint8_t>(m_in[0]);
    m_in.remove_prefix(1);
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    // The cast to an unsigned byte comes first because `char` may be signed: a byte FF would
    // otherwise widen to a negative number and set the higher bits as well.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<std::uint8_t>(m_in[i])) << (8 * i);
    m_in.remove_prefix(4);
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::string text() {
    const std::uint32_t n = u32();
    if (!need(n)) return {};
    std::string s(m_in.substr(0, n));
    m_in.remove_prefix(n);
    return s;
  }
  void get(std::string& v) { v = text(); }
  void get(std::int32_t& v) { v = i32(); }
  void get(Item2& v) {
    v.itemID = text();
    v.itemName = text();
    v.itemCost = i32();
    const std::uint8_t flag = u8();
    // Only 0 and 1 are ever written, so another value means that the payload is damaged.
    if (flag > 1) m_ok = false;
    v.isPurchased = flag == 1;
  }
  void get(std::vector<Item2>& v) {
    const std::uint32_t count = u32();
    // Each entry takes at least 13 bytes: a count beyond what is left is a lie, not an allocation.
    if (count > left() / 13) {
      m_ok = false;
      return;
    }
    v.resize(count);
    for (Item2& item : v) {
      get(item);
      if (!m_ok) return;
    }
  }

private:
  // Once `m_ok` is false this refuses even reads that would fit, so a caller can read several
  // fields in a row and check ok() once at the end.
  bool need(std::size_t n) {
    if (!m_ok || m_in.size() < n) m_ok = false;
    return m_ok;
  }
  std::string_view m_in;
  bool m_ok = true;
};

// The payload is built apart because its length has to stand before it. An std::int32_t takes 20
// bytes: 4 for the mark, 1 for the version, 4 + 3 for "i32" and 4 + 4 for the number.
template <class T>
Result<void> writeBinary(const fs::path& path, const T& value) {
  Writer payload;
  payload.put(value);
  Writer file;
  file.bytes().append(kMagic, sizeof kMagic);
  file.u8(kVersion);
  file.text(typeTag<T>());
  file.text(payload.bytes());
  return storage::writeFileAtomic(path, file.bytes());
}

template <class T>
Result<T> readBinary(const fs::path& path) {
  Result<std::string> bytes = storage::readFile(path);
  if (!bytes) return fail(bytes.error());
  const std::string name = "'" + path.string() + "'";
  std::string_view in = bytes.value();
  if (in.size() < sizeof kMagic || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0)
    return fail(name + " is not a saved value");
  Reader header(in.substr(sizeof kMagic));
  const std::uint8_t version = header.u8();
  const std::string tag = header.text();
  const std::string payload = header.text();
  // Comes before the version and type checks, since after a failed read those values would only be
  // the reader's zeros and empty texts.
  if (!header.ok() || header.left() != 0) return fail(name + " is cut short or has trailing bytes");
  if (version != kVersion) return fail(name + " has format version " + std::to_string(version));
  if (tag != typeTag<T>())
    return fail(name + " holds a value of type '" + tag + "', not '" + std::string(typeTag<T>()) + "'");
  Reader body(payload);
  T value{};
  body.get(value);
  // Bytes left over count as an error too: the payload must be used up exactly by the value.
  if (!body.ok() || body.left() != 0) return fail(name + " holds a malformed '" + tag + "' value");
  return value;
}

}  // namespace

// An empty path means that there is no data folder; the other methods test for it.
fs::path SaveLoad::saveDirectory() {
  const fs::path* data = storage::dataFolder();
  if (!data) return {};
  // `directory` is "/SaveData/": a folder below the data folder, not the root.
  return *data / fs::path(directory.get()).relative_path();
}

fs::path SaveLoad::saveFile() {
  fs::path dir = saveDirectory();
  // Appending the file name to an empty path would give a relative one, and so a file in the
  // working directory.
  return dir.empty() ? dir : dir / fileName.get();
}

// Takes any JSON value, but Load accepts only a list of entries, so a saved object could not be
// read back with it.
Result<void> SaveLoad::Save(const nlohmann::json& value) {
  const fs::path dir = saveDirectory();
  if (dir.empty()) return fail("cannot save: no data folder");
  if (Result<void> made = storage::createDirectories(dir); !made) return made;
  return storage::writeJsonFile(saveFile(), value);
}

Result<std::vector<Item2>> SaveLoad::Load() {
  // Without a data folder SaveExists is false as well, so that case also gives an empty list and
  // not an error.
  if (!SaveExists()) {
    log::info("Save File  does not exist");
    return std::vector<Item2>{};
  }
  Result<std::string> text = storage::readFile(saveFile());
  if (!text) return fail(text.error());
  return parseItemList(text.value(), saveFile().string());
}

bool SaveLoad::SaveExists() {
  const fs::path file = saveFile();
  return !file.empty() && storage::pathExists(file);
}

Result<void> SaveLoad::DeleteAllSaveFiles() {
  const fs::path dir = saveDirectory();
  if (dir.empty()) return fail("cannot delete the save files: no data folder");
  std::error_code ec;
  // A directory that does not exist is no error here. A failure part way may leave some files
  // already removed.
  fs::remove_all(dir, ec);
  if (ec) return fail("cannot remove '" + dir.string() + "': " + ec.message());
  return storage::createDirectories(dir);
}

// The templates above are local to this file, so these specializations are the only way in. A
// further type needs a typeTag, a `put`, a matching `get`, this pair of definitions and their
// declarations in the header.
template <>
Result<void> SaveLoad::WriteToBinaryFile(const fs::path& path, const std::string& v) {
  return writeBinary(path, v);
}
template <>
Result<void> SaveLoad::WriteToBinaryFile(const fs::path& path, const std::int32_t& v) {
  return writeBinary(path, v);
}
template <>
Result<void> SaveLoad::WriteToBinaryFile(const fs::path& path, const Item2& v) {
  return writeBinary(path, v);
}
template <>
Result<void> SaveLoad::WriteToBinaryFile(const fs::path& path, const std::vector<Item2>& v) {
  return writeBinary(path, v);
}
template <>
Result<std::string> SaveLoad::ReadFromBinaryFile(const fs::path& path) {
  return readBinary<std::string>(path);
}
template <>
Result<std::int32_t> SaveLoad::ReadFromBinaryFile(const fs::path& path) {
  return readBinary<std::int32_t>(path);
}
template <>
Result<Item2> SaveLoad::ReadFromBinaryFile(const fs::path& path) {
  return readBinary<Item2>(path);
}
template <>
Result<std::vector<Item2>> SaveLoad::ReadFromBinaryFile(const fs::path& path) {
  return readBinary<std::vector<Item2>>(path);
}

}  // namespace ka::economy
