/*
 * Turns typed fields into bytes and back. Each composite writer breaks its value down into u8,
 * u16, u32 and varint calls, and the Reader method of the same name takes the bytes in the same
 * order, so a change to one side needs the matching change to the other. Reading moves a shared
 * position forward and clears a shared ok flag on the first bad field, after which reads consume
 * nothing and callers check the flag. The free functions at the end squeeze positions, rotations
 * and velocities into fixed-size integers before handing them to the same primitives.
 */
#include "platform/net/protocol/Wire.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace ka::net::wire {

void Writer::u16(std::uint16_t v) {
  m_out.push_back(static_cast<std::uint8_t>(v));
  m_out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Writer::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Copies the bit pattern unchanged, with no finiteness check here: a NaN or infinity is written as
// it is and makes Reader::f32 fail at the other end.
void Writer::f32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  u32(bits);
}

// Sends seven bits per byte, lowest group first, with the top bit set while more follow. For 300
// the first byte is 0xAC (low bits 0x2C plus the flag), then 300 >> 7 = 2 ends it as 0x02.
void Writer::varint(std::uint32_t v) {
  while (v >= 0x80) {
    m_out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  m_out.push_back(static_cast<std::uint8_t>(v));
}

void Writer::text(const std::string& s) {
  varint(static_cast<std::uint32_t>(s.size()));
  m_out.insert(m_out.end(), s.begin(), s.end());
}

void Writer::vec3(const Vec3& v) {
  f32(v.x);
  f32(v.y);
  f32(v.z);
}

void Writer::quat(const Quat& q) {
  f32(q.x);
  f32(q.y);
  f32(q.z);
  f32(q.w);
}

void Writer::color(const Color& c) {
  f32(c.r);
  f32(c.g);
  f32(c.b);
  f32(c.a);
}

void Writer::value(const Value& v) {
  // Each overload writes its tag before the payload, since Reader::value picks the payload's
  // decoder from that tag. A new alternative in Value needs an overload here, a tag and a case
  // there.
  struct Visitor {
    Writer& w;
    void operator()(std::monostate) const { w.u8(static_cast<std::uint8_t>(ValueTag::None)); }
    void operator()(bool b) const {
      w.u8(static_cast<std::uint8_t>(ValueTag::Bool));
      w.boolean(b);
    }
    void operator()(std::int32_t i) const {
      w.u8(static_cast<std::uint8_t>(ValueTag::Int));
      w.i32(i);
    }
    void operator()(float f) const {
      w.u8(static_cast<std::uint8_t>(ValueTag::Float));
      w.f32(f);
    }
    void operator()(const std::string& s) const {
      w.u8(static_cast<std::uint8_t>(ValueTag::Text));
      w.text(s);
    }
    void operator()(const Vec3& p) const {
      w.u8(static_cast<std::uint8_t>(ValueTag::Vec3));
      w.vec3(p);
    }
    void operator()(const Color& c) const {
      w.u8(static_cast<std::uint8_t>(ValueTag::Color));
      w.color(c);
    }
  };
  std::visit(Visitor{*this}, v);
}

void Writer::values(const ValueList& list) {
  varint(static_cast<std::uint32_t>(list.size()));
  for (const auto& v : list) value(v);
}

void Writer::properties(const PropertyTable& table) {
  varint(static_cast<std::uint32_t>(table.size()));
  for (const auto& [key, v] : table) {
    text(key);
    value(v);
  }
}

bool Reader::need(std::size_t n) {
  // Comparing against the bytes left, rather than testing m_pos + n, cannot overflow. The
  // subtraction cannot wrap either, as m_pos moves only past bytes already checked.
  if (!m_ok || m_data.size() - m_pos < n) {
    m_ok = false;
    return false;
  }
  return true;
}

std::uint8_t Reader::u8() {
  if (!need(1)) return 0;
  return m_data[m_pos++];
}

bool Reader::boolean() {
  std::uint8_t b = u8();
  if (b > 1) m_ok = false;
  return b == 1;
}

std::uint16_t Reader::u16() {
  if (!need(2)) return 0;
  std::uint16_t v = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
  m_pos += 2;
  return v;
}

std::uint32_t Reader::u32() {
  if (!need(4)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(m_data[m_pos + i]) << (8 * i);
  m_pos += 4;
  return v;
}

float Reader::f32() {
  std::uint32_t bits = u32();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  if (!std::isfinite(f)) {
    m_ok = false;
    return 0;
  }
  return f;
}

std::uint32_t Reader::varint() {
  std::uint32_t v = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    std::uint8_t b = u8();
    if (!m_ok) return 0;
    // Four bytes supply 28 bits, so the fifth may add only bits 28 to 31. A higher bit would
    // overflow the result, and the continuation flag would ask for a sixth byte.
    if (shift == 28 && (b & 0xF0)) {
      m_ok = false;
      return 0;
    }
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
  m_ok = false;
  return 0;
}

bool Reader::fits(std::size_t n, std::size_t maxCount, std::size_t minBytesEach) {
  assert(minBytesEach >= 1);
  // Dividing avoids the overflow that n * minBytesEach could have. With 100 bytes left and 2 bytes
  // per item, at most 50 items pass.
  if (m_ok && n <= maxCount && n <= remaining() / minBytesEach) return true;
  m_ok = false;
  return false;
}

std::uint32_t Reader::count(std::size_t maxCount, std::size_t minBytesEach) {
  std::uint32_t n = varint();
  return fits(n, maxCount, minBytesEach) ? n : 0;
}

std::string Reader::text(std::size_t maxLength) {
  // One byte per item makes the count guard prove that all n bytes are present, so the copy below
  // needs no further check.
  std::uint32_t n = count(maxLength, 1);
  if (!m_ok) return {};
  std::string s(reinterpret_cast<const char*>(m_data.data() + m_pos), n);
  m_pos += n;
  return s;
}

Vec3 Reader::vec3() {
  Vec3 v;
  v.x = f32();
  v.y = f32();
  v.z = f32();
  return v;
}

Quat Reader::quat() {
  // Separate declarators are evaluated left to right, which keeps the wire order x, y, z, w. Reads
  // placed directly in the constructor call would have no fixed order, and the constructor takes w
  // first.
  float x = f32(), y = f32(), z = f32(), w = f32();
  return Quat(w, x, y, z);
}

Color Reader::color() {
  Color c;
  c.r = f32();
  c.g = f32();
  c.b = f32();
  c.a = f32();
  return c;
}

Value Reader::value(std::size_t maxText) {
  switch (static_cast<ValueTag>(u8())) {
    case ValueTag::None:
      return std::monostate{};
    case ValueTag::Bool:
      return boolean();
    case ValueTag::Int:
      return i32();
    case ValueTag::Float:
      return f32();
    case ValueTag::Text:
      return text(maxText);
    case ValueTag::Vec3:
      return vec3();
    case ValueTag::Color:
      return color();
  }
  // Reached for a tag with no case above. A failed tag read instead gives 0, which returns as None
  // with the reader already failed.
  m_ok = false;
  return std::monostate{};
}

ValueList Reader::values(std::size_t maxCount, std::size_t maxText) {
  // A value takes at least its tag byte.
  std::uint32_t n = count(maxCount, 1);
  if (!m_ok) return {};
  ValueList list;
  list.reserve(n);
  // Stops at the first failure and may return a partial list, so the result counts only if ok()
  // still holds.
  for (std::uint32_t i = 0; i < n && m_ok; ++i) list.push_back(value(maxText));
  return list;
}

PropertyTable Reader::properties(std::size_t maxCount, std::size_t maxText) {
  // An entry takes at least a key length and a value tag.
  std::uint32_t n = count(maxCount, 2);
  if (!m_ok) return {};
  PropertyTable table;
  for (std::uint32_t i = 0; i < n && m_ok; ++i) {
    std::string key = text(maxText);
    Value v = value(maxText);
    // Keeps a half-read entry out of the table; a duplicate key below leaves the first entry in
    // place and fails the reader.
    if (!m_ok) break;
    if (!table.emplace(std::move(key), std::move(v)).second) m_ok = false;
  }
  return table;
}

namespace {

std::int32_t quantise(float v, float scale, std::int32_t limit) {
  double q = std::nearbyint(static_cast<double>(v) * scale);
  // Clamping comes before the cast because converting an out-of-range double to an integer is
  // undefined. A position of 1.5 becomes 384, while 40000 would be 10240000 and saturates at
  // 8388607.
  return static_cast<std::int32_t>(std::clamp(q, static_cast<double>(-limit), static_cast<double>(limit)));
}

constexpr float kPosScale = 256.0f;
constexpr std::int32_t kPosLimit = (1 << 23) - 1;
constexpr float kVelScale = 128.0f;
constexpr std::int32_t kVelLimit = 32767;
// Components other than the largest lie in [-1/sqrt2, 1/sqrt2]; 10 bits cover that range.
constexpr float kRotRange = 0.70710678f;
constexpr std::uint32_t kRotMax = 1023;

}  // namespace

std::int32_t quantisePosition(float v) { return quantise(v, kPosScale, kPosLimit); }
float positionOf(std::int32_t q) { return static_cast<float>(q) / kPosScale; }
std::int16_t quantiseVelocity(float v) { return static_cast<std::int16_t>(quantise(v, kVelScale, kVelLimit)); }
float velocityOf(std::int16_t q) { return static_cast<float>(q) / kVelScale; }

void writePosition(Writer& w, const Vec3& p) {
  for (int i = 0; i < 3; ++i) writePositionAxis(w, quantisePosition(p[i]));
}

void writePositionAxis(Writer& w, std::int32_t q) {
  // Keeps the low 24 bits of the two's complement form, so q must lie within
  // kPositionMin..kPositionMax or it wraps. One unit below zero is -256, sent as 00 FF FF.
  auto u = static_cast<std::uint32_t>(q) & 0xFFFFFF;
  w.u8(static_cast<std::uint8_t>(u));
  w.u8(static_cast<std::uint8_t>(u >> 8));
  w.u8(static_cast<std::uint8_t>(u >> 16));
}

std::int32_t readPositionAxis(Reader& r) {
  std::uint32_t q = r.u8();
  q |= static_cast<std::uint32_t>(r.u8()) << 8;
  q |= static_cast<std::uint32_t>(r.u8()) << 16;
  // Bit 23 is the sign; filling the top byte with ones restores negative values, so 0xFFFF00 comes
  // back as -256.
  return (q & 0x800000) ? static_cast<std::int32_t>(q | 0xFF000000u) : static_cast<std::int32_t>(q);
}

Vec3 readPosition(Reader& r) {
  Vec3 p;
  for (int i = 0; i < 3; ++i) p[i] = positionOf(readPositionAxis(r));
  return p;
}

// Stores the index of the largest component in the top two bits and the other three, in x, y, z, w
// order, in ten bits each. Identity drops w, and each zero maps to 511.5, rounded to 512, giving
// 0xE0080200; it unpacks to about 0.0007 per axis, not exact zero.
std::uint32_t packRotation(const Quat& qIn) {
  float len = std::sqrt(qIn.x * qIn.x + qIn.y * qIn.y + qIn.z * qIn.z + qIn.w * qIn.w);
  float c[4] = {qIn.x, qIn.y, qIn.z, qIn.w};
  // Written as a negation so that a NaN length also falls back to identity, along with a near-zero
  // one.
  if (!(len > 1e-6f)) {
    c[0] = c[1] = c[2] = 0;
    c[3] = 1;
    len = 1;
  }
  int largest = 0;
  for (int i = 0; i < 4; ++i) {
    c[i] /= len;
    if (std::fabs(c[i]) > std::fabs(c[largest])) largest = i;
  }
  // q and -q are the same rotation: make the dropped component positive.
  float sign = c[largest] < 0 ? -1.0f : 1.0f;
  std::uint32_t packed = static_cast<std::uint32_t>(largest) << 30;
  int shift = 20;
  for (int i = 0; i < 4; ++i) {
    if (i == largest) continue;
    // Rounding can leave a component slightly outside the range; without the clamp a negative unit
    // could reach the unsigned cast.
    float v = std::clamp(c[i] * sign, -kRotRange, kRotRange);
    float unit = (v + kRotRange) / (2 * kRotRange);
    auto q = static_cast<std::uint32_t>(std::nearbyint(unit * static_cast<float>(kRotMax)));
    packed |= (q & kRotMax) << shift;
    shift -= 10;
  }
  return packed;
}

Quat unpackRotation(std::uint32_t packed) {
  int largest = static_cast<int>(packed >> 30);
  float c[4];
  float sum = 0;
  int shift = 20;
  for (int i = 0; i < 4; ++i) {
    if (i == largest) continue;
    float unit = static_cast<float>((packed >> shift) & kRotMax) / static_cast<float>(kRotMax);
    c[i] = unit * 2 * kRotRange - kRotRange;
    sum += c[i] * c[i];
    shift -= 10;
  }
  // Arbitrary bits can make the three squares sum to as much as 1.5, and the max keeps the square
  // root from yielding NaN. Normalising afterwards brings such input back to unit length.
  c[largest] = std::sqrt(std::max(0.0f, 1.0f - sum));
  Quat q(c[3], c[0], c[1], c[2]);
  return glm::normalize(q);
}

void writeRotation(Writer& w, const Quat& q) { w.u32(packRotation(q)); }
// After a failed read the packed value is 0, which unpacks to a valid unit rotation but not
// identity, so only ok() reveals the failure.
Quat readRotation(Reader& r) { return unpackRotation(r.u32()); }

void writeVelocity(Writer& w, const Vec3& v) {
  for (int i = 0; i < 3; ++i) w.i16(quantiseVelocity(v[i]));
}

Vec3 readVelocity(Reader& r) {
  Vec3 v;
  for (int i = 0; i < 3; ++i) v[i] = velocityOf(r.i16());
  return v;
}

}  // namespace ka::net::wire
