/*
 * Walks UTF-8 text by the length each lead byte announces. Measuring and cutting trust that length
 * and clamp to the end of the text, while decoding also checks the continuation bytes and
 * substitutes U+FFFD.
 */
#include "platform/core/Utf8.h"

#include <algorithm>

namespace ka::utf8 {
namespace {

constexpr bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length a lead byte announces; 0 when the byte cannot start a character.
constexpr std::size_t announcedLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

// The minimum of 1 keeps the loops below moving past a byte that starts nothing.
std::size_t sequenceLength(unsigned char lead) { return std::max<std::size_t>(1, announcedLength(lead)); }

std::size_t prefixBytes(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    // The clamp matters when the text ends inside a character: a lone 0xE2 announces 3 bytes, but
    // the offset stops at 1.
    at = std::min(text.size(), at + sequenceLength(static_cast<unsigned char>(text[at])));
  }
  return at;
}

std::size_t count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) at += sequenceLength(static_cast<unsigned char>(text[at]));
  return n;
}

std::size_t lastCharacterStart(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0 && isContinuation(static_cast<unsigned char>(text[at - 1]))) --at;
  return at > 0 ? at - 1 : 0;
}

std::vector<std::uint32_t> decode(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = announcedLength(lead);
    if (len == 0 || i + len > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the lead's payload bits: for E2 82 AC the mask is 0x0F, leaving 2, and the two
    // continuation bytes make it 0x20AC.
    std::uint32_t cp = len == 1 ? lead : (lead & (0x7Fu >> len));
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (!isContinuation(next)) ok = false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    out.push_back(ok ? cp : 0xFFFD);
    i += ok ? len : 1;
  }
  return out;
}

}  // namespace ka::utf8
