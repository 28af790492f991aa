// Byte-level codec of the wire protocol: little-endian integers, varints, text, typed values and
// quantised state. Every read is bounds-checked; a failed read latches the reader into a failed state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace ka::net::wire {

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
/// Smallest-three rotation in 32 bits: 2 bits for the dropped component, 10 bits for each other one.
void writeRotation(Writer& w, const Quat& q);
Quat readRotation(Reader& r);
/// Quantised velocity: 1/128 unit/s in 16 signed bits per axis (range about +-255 units/s).
void writeVelocity(Writer& w, const Vec3& v);
Vec3 readVelocity(Reader& r);

}  // namespace ka::net::wire
