// Byte-level codec of the wire protocol: little-endian integers, varints, text, typed values and
// quantised state; the codecs and visitors that turn a message's one description of its members into
// its writer, its reader and its count guards. Every read is bounds-checked; a failed read latches the
// reader into a failed state.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/Value.h"

namespace ka::net::wire {

/// Decoder bounds that hold whatever the server's limits say (the server checks its own, smaller ones).
constexpr std::size_t kMaxText = 1024;
constexpr std::size_t kMaxListCount = 1024;
/// A list whose length only the bytes that remain bound.
constexpr std::size_t kUncapped = std::numeric_limits<std::size_t>::max();

/// Appends encoded fields to a byte buffer the caller owns. Never fails; sizes are checked by the caller.
class Writer {
public:
  explicit Writer(std::vector<std::uint8_t>& out) : m_out(out) {}

  void u8(std::uint8_t v) { m_out.push_back(v); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u16(std::uint16_t v);
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void u32(std::uint32_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void f32(float v);
  /// Unsigned LEB128, at most 5 bytes for 32 bits.
  void varint(std::uint32_t v);
  void text(const std::string& s);
  void vec3(const Vec3& v);
  void quat(const Quat& q);
  void color(const Color& c);
  void value(const Value& v);
  void values(const ValueList& list);
  void properties(const PropertyTable& table);
  void bytes(std::span<const std::uint8_t> data) { m_out.insert(m_out.end(), data.begin(), data.end()); }

  std::size_t size() const { return m_out.size(); }

private:
  std::vector<std::uint8_t>& m_out;
};

/// Reads fields from a byte span the caller keeps alive. After the first out-of-bounds or invalid read
/// `ok()` is false and every further read returns a zero value; decoders test `ok()` once at the end.
class Reader {
public:
  explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}

  std::uint8_t u8();
  bool boolean();
  std::uint16_t u16();
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  /// Fails on NaN and infinities: nothing in the protocol carries them.
  float f32();
  std::uint32_t varint();
  /// Fails when the text is longer than `maxLength` bytes.
  std::string text(std::size_t maxLength);
  Vec3 vec3();
  Quat quat();
  Color color();
  Value value(std::size_t maxText);
  ValueList values(std::size_t maxCount, std::size_t maxText);
  /// Fails on more than `maxCount` entries or a duplicate key.
  PropertyTable properties(std::size_t maxCount, std::size_t maxText);

  /// The one guard for a length or count read from the wire: fails (false) unless `n` is at most
  /// `maxCount` and `n` items of at least `minBytesEach` (>= 1) bytes fit in what remains, so nothing
  /// is allocated for a count the packet cannot hold.
  bool fits(std::size_t n, std::size_t maxCount, std::size_t minBytesEach);
  /// A varint count that passed `fits`; 0 after a failure.
  std::uint32_t count(std::size_t maxCount, std::size_t minBytesEach);

  void fail() { m_ok = false; }
  bool ok() const { return m_ok; }
  std::size_t remaining() const { return m_ok ? m_data.size() - m_pos : 0; }
  bool atEnd() const { return m_ok && m_pos == m_data.size(); }

private:
  bool need(std::size_t n);

  std::span<const std::uint8_t> m_data;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

/// Value kind tags on the wire.
enum class ValueTag : std::uint8_t { None = 0, Bool = 1, Int = 2, Float = 3, Text = 4, Vec3 = 5, Color = 6 };

/// Quantised position: 1/256 unit in 24 signed bits per axis (range about +-32767 units).
void writePosition(Writer& w, const Vec3& p);
Vec3 readPosition(Reader& r);
std::int32_t quantisePosition(float v);
float positionOf(std::int32_t q);
constexpr std::int32_t kPositionMin = -(1 << 23);
constexpr std::int32_t kPositionMax = (1 << 23) - 1;
/// One axis of a quantised position as its 3 wire bytes.
void writePositionAxis(Writer& w, std::int32_t q);
std::int32_t readPositionAxis(Reader& r);
/// Smallest-three rotation in 32 bits: 2 bits for the dropped component, 10 bits for each other one.
void writeRotation(Writer& w, const Quat& q);
Quat readRotation(Reader& r);
std::uint32_t packRotation(const Quat& q);
Quat unpackRotation(std::uint32_t packed);
/// Quantised velocity: 1/128 unit/s in 16 signed bits per axis (range about +-255 units/s).
void writeVelocity(Writer& w, const Vec3& v);
Vec3 readVelocity(Reader& r);
std::int16_t quantiseVelocity(float v);
float velocityOf(std::int16_t q);

// Member descriptions. A message (or a part of one) describes its members once, in wire order:
//
//   template <class V> void visit(V& v) { v("room", room); v("viewId", viewId, wire::Varint{}); }
//
// The third argument is the member's codec; without it the member's type picks one (DefaultCodec).
// FieldWriter, FieldReader and MinBytes walk the same description, so a member cannot be written and
// not read, and a list's count guard follows what its entries take. A codec has `write(Writer&, value)`,
// `read(Reader&, value&)` and `minBytes()`, the fewest bytes it ever takes.

/// Accepts any member and codec; only used to tell described types (those with a `visit`) apart.
struct AnyVisitor {
  template <class... A>
  void operator()(A&&...) {}
};
template <class T>
concept Described = requires(T& t, AnyVisitor& v) {
  t.visit(v);
};

template <class T>
struct DefaultCodec;
template <class T>
using DefaultCodecOf = typename DefaultCodec<std::remove_cvref_t<T>>::type;

struct Bool {
  void write(Writer& w, bool v) const { w.boolean(v); }
  void read(Reader& r, bool& v) const { v = r.boolean(); }
  constexpr std::size_t minBytes() const { return 1; }
};
struct U8 {
  void write(Writer& w, std::uint8_t v) const { w.u8(v); }
  void read(Reader& r, std::uint8_t& v) const { v = r.u8(); }
  constexpr std::size_t minBytes() const { return 1; }
};
struct U16 {
  void write(Writer& w, std::uint16_t v) const { w.u16(v); }
  void read(Reader& r, std::uint16_t& v) const { v = r.u16(); }
  constexpr std::size_t minBytes() const { return 2; }
};
struct I32 {
  void write(Writer& w, std::int32_t v) const { w.i32(v); }
  void read(Reader& r, std::int32_t& v) const { v = r.i32(); }
  constexpr std::size_t minBytes() const { return 4; }
};
/// A 32-bit unsigned member has no default: it is either this (four bytes) or Varint.
struct Fixed32 {
  void write(Writer& w, std::uint32_t v) const { w.u32(v); }
  void read(Reader& r, std::uint32_t& v) const { v = r.u32(); }
  constexpr std::size_t minBytes() const { return 4; }
};
struct Varint {
  void write(Writer& w, std::uint32_t v) const { w.varint(v); }
  void read(Reader& r, std::uint32_t& v) const { v = r.varint(); }
  constexpr std::size_t minBytes() const { return 1; }
};
struct Text {
  std::size_t maxLength = kMaxText;
  void write(Writer& w, const std::string& v) const { w.text(v); }
  void read(Reader& r, std::string& v) const { v = r.text(maxLength); }
  constexpr std::size_t minBytes() const { return 1; }
};
struct Vec3F {
  void write(Writer& w, const Vec3& v) const { w.vec3(v); }
  void read(Reader& r, Vec3& v) const { v = r.vec3(); }
  constexpr std::size_t minBytes() const { return 12; }
};
struct QuatF {
  void write(Writer& w, const Quat& v) const { w.quat(v); }
  void read(Reader& r, Quat& v) const { v = r.quat(); }
  constexpr std::size_t minBytes() const { return 16; }
};
struct Props {
  void write(Writer& w, const PropertyTable& v) const { w.properties(v); }
  void read(Reader& r, PropertyTable& v) const { v = r.properties(kMaxListCount, kMaxText); }
  constexpr std::size_t minBytes() const { return 1; }
};
struct Values {
  void write(Writer& w, const ValueList& v) const { w.values(v); }
  void read(Reader& r, ValueList& v) const { v = r.values(kMaxListCount, kMaxText); }
  constexpr std::size_t minBytes() const { return 1; }
};
/// Quantised state (see writePosition and the others).
struct Position {
  void write(Writer& w, const Vec3& v) const { writePosition(w, v); }
  void read(Reader& r, Vec3& v) const { v = readPosition(r); }
  constexpr std::size_t minBytes() const { return 9; }
};
struct Rotation {
  void write(Writer& w, const Quat& v) const { writeRotation(w, v); }
  void read(Reader& r, Quat& v) const { v = readRotation(r); }
  constexpr std::size_t minBytes() const { return 4; }
};
struct Velocity {
  void write(Writer& w, const Vec3& v) const { writeVelocity(w, v); }
  void read(Reader& r, Vec3& v) const { v = readVelocity(r); }
  constexpr std::size_t minBytes() const { return 6; }
};

/// A one-byte enumeration whose values above `Max` are malformed.
template <auto Max>
struct UpTo {
  using Enum = decltype(Max);
  void write(Writer& w, Enum v) const { w.u8(static_cast<std::uint8_t>(v)); }
  void read(Reader& r, Enum& v) const {
    std::uint8_t b = r.u8();
    if (b > static_cast<std::uint8_t>(Max)) r.fail();
    v = static_cast<Enum>(b);
  }
  constexpr std::size_t minBytes() const { return 1; }
};
/// A one-byte code taken as it comes (an error code a newer peer knows still reaches the game).
struct AnyByte {
  template <class E>
  void write(Writer& w, E v) const {
    w.u8(static_cast<std::uint8_t>(v));
  }
  template <class E>
  void read(Reader& r, E& v) const {
    v = static_cast<E>(r.u8());
  }
  constexpr std::size_t minBytes() const { return 1; }
};

/// Booleans packed into one byte, the first in bit 0; a set bit beyond them is malformed.
template <std::size_t N>
struct BitsRef {
  bool* bits[N];
};
template <class... B>
BitsRef<sizeof...(B)> bits(B&... b) {
  return {{&b...}};
}
struct Bits {
  template <std::size_t N>
  void write(Writer& w, const BitsRef<N>& v) const {
    std::uint8_t b = 0;
    for (std::size_t i = 0; i < N; ++i) b = static_cast<std::uint8_t>(b | (*v.bits[i] ? 1u << i : 0u));
    w.u8(b);
  }
  template <std::size_t N>
  void read(Reader& r, const BitsRef<N>& v) const {
    std::uint8_t b = r.u8();
    if (b >> N) r.fail();
    for (std::size_t i = 0; i < N; ++i) *v.bits[i] = (b >> i) & 1u;
  }
  constexpr std::size_t minBytes() const { return 1; }
};

/// A varint count, then the entries; the count is guarded against `MaxCount` and the remaining bytes.
template <class Elem, std::size_t MaxCount = kUncapped>
struct List {
  Elem elem{};
  template <class T>
  void write(Writer& w, const std::vector<T>& v) const {
    w.varint(static_cast<std::uint32_t>(v.size()));
    for (const auto& e : v) elem.write(w, e);
  }
  template <class T>
  void read(Reader& r, std::vector<T>& v) const {
    std::uint32_t n = r.count(MaxCount, elem.minBytes());
    if (!r.ok()) return;
    v.resize(n);
    for (auto& e : v) elem.read(r, e);
  }
  constexpr std::size_t minBytes() const { return 1; }
};

/// Writes each member of a description.
struct FieldWriter {
  Writer& w;
  template <class T, class C = DefaultCodecOf<T>>
  void operator()(const char*, T&& member, C codec = {}) {
    codec.write(w, member);
  }
};
/// Reads each member of a description.
struct FieldReader {
  Reader& r;
  template <class T, class C = DefaultCodecOf<T>>
  void operator()(const char*, T&& member, C codec = {}) {
    codec.read(r, member);
  }
};
/// Sums the fewest bytes each member takes.
struct MinBytes {
  std::size_t total = 0;
  template <class T, class C = DefaultCodecOf<T>>
  void operator()(const char*, T&&, C codec = {}) {
    total += codec.minBytes();
  }
};

/// Writes what `describe(visitor, v)` visits. A description is one template for reading and writing,
/// so it takes its object by non-const reference; the writer only reads the members.
template <class T, class Describe>
void writeDescribed(Writer& w, const T& v, Describe&& describe) {
  FieldWriter fw{w};
  describe(fw, const_cast<T&>(v));
}

/// A described type as a member of another (or as a whole message).
template <Described T>
struct Fields {
  void write(Writer& w, const T& v) const {
    writeDescribed(w, v, [](FieldWriter& fw, T& t) { t.visit(fw); });
  }
  void read(Reader& r, T& v) const {
    FieldReader fr{r};
    v.visit(fr);
  }
  std::size_t minBytes() const {
    static const std::size_t n = [] {
      T t{};
      MinBytes m;
      t.visit(m);
      return m.total;
    }();
    return n;
  }
};

template <class T>
inline constexpr bool kNoDefaultCodec = false;
template <class T>
struct DefaultCodec {
  static_assert(kNoDefaultCodec<T>, "this member's type has no default codec: name one (Varint, Fixed32, UpTo...)");
};
template <>
struct DefaultCodec<bool> {
  using type = Bool;
};
template <>
struct DefaultCodec<std::uint8_t> {
  using type = U8;
};
template <>
struct DefaultCodec<std::uint16_t> {
  using type = U16;
};
template <>
struct DefaultCodec<std::int32_t> {
  using type = I32;
};
template <>
struct DefaultCodec<std::string> {
  using type = Text;
};
template <>
struct DefaultCodec<Vec3> {
  using type = Vec3F;
};
template <>
struct DefaultCodec<Quat> {
  using type = QuatF;
};
template <>
struct DefaultCodec<PropertyTable> {
  using type = Props;
};
template <>
struct DefaultCodec<ValueList> {
  using type = Values;
};
template <>
struct DefaultCodec<std::vector<std::string>> {
  using type = List<Text, kMaxListCount>;
};
template <std::size_t N>
struct DefaultCodec<BitsRef<N>> {
  using type = Bits;
};
template <Described T>
struct DefaultCodec<T> {
  using type = Fields<T>;
};
template <Described T>
struct DefaultCodec<std::vector<T>> {
  using type = List<Fields<T>>;
};

}  // namespace ka::net::wire
