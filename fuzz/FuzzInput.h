// The input format of fuzz_server_decoder, shared with the dictionary generator: a run of packets,
// each [peer bit | channel bit | 6-bit length high][length low][bytes].
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ka::fuzz {

constexpr std::uint8_t kSecondPeer = 0x80;    ///< peer 2 (not the master) rather than peer 1
constexpr std::uint8_t kStateChannel = 0x40;  ///< channel 1 rather than 0
constexpr std::size_t kMaxPacket = 0x3FFF;

/// Appends one packet in the input format (a longer one is cut to kMaxPacket).
inline void appendPacket(std::vector<std::uint8_t>& out, std::uint8_t flags, std::span<const std::uint8_t> packet) {
  std::size_t len = packet.size() < kMaxPacket ? packet.size() : kMaxPacket;
  out.push_back(static_cast<std::uint8_t>(flags | (len >> 8)));
  out.push_back(static_cast<std::uint8_t>(len & 0xFF));
  out.insert(out.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(len));
}

}  // namespace ka::fuzz
