// UTF-8 text by character: lengths, counts, cuts and code points. Malformed bytes are tolerated
// (each counts as one character), never rejected: text shown or typed is kept as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ka::utf8 {

/// Bytes in the character that starts with `lead`: 2 to 4 for a lead byte, 1 for ASCII and for a
/// byte that starts nothing (a stray continuation byte, 0xF8..0xFF).
std::size_t sequenceLength(unsigned char lead);

/// Byte offset just past the first `count` characters of `text`; never beyond its end.
std::size_t prefixBytes(std::string_view text, std::size_t count);

/// Characters in `text`.
std::size_t count(std::string_view text);

/// Byte offset where the last character starts: its lead byte before the trailing continuation
/// bytes (0 for empty text, or text made of continuation bytes only).
std::size_t lastCharacterStart(std::string_view text);

/// Code points of `text`; each byte of a malformed or cut sequence comes out as U+FFFD.
std::vector<std::uint32_t> decode(std::string_view text);

}  // namespace ka::utf8
