#pragma once

#include <algorithm>
#include <cstddef>

#include "console/hex_line.h"

namespace log_view {

// Where things are in a hex line (console/hex_line.h), the one place that
// knows: byte i of the block is the group of characters
// [kHexGroup * i, kHexGroup * (i + 1)) of the line, two digits then a space.
// A hex line holds no line breaks.
inline constexpr std::size_t kHexGroup = console::HexLineSize(1);

constexpr std::size_t HexTextSize(std::size_t bytes) { return console::HexLineSize(bytes); }
// The start of byte's group; the byte whose group holds character offset,
// and where in the group it is (0, 1: a digit; 2: the space).
constexpr std::size_t HexGroupStart(std::size_t byte) { return byte * kHexGroup; }
constexpr std::size_t HexByteAt(std::size_t offset) { return offset / kHexGroup; }
constexpr std::size_t HexPlaceInGroup(std::size_t offset) { return offset % kHexGroup; }

// The bytes [first, last) of a block of `bytes` bytes whose groups cover the
// characters [begin, end) of its line.
struct HexBytes {
  std::size_t first;
  std::size_t last;
};
constexpr HexBytes HexBytesCovering(std::size_t begin, std::size_t end, std::size_t bytes) {
  const std::size_t first = std::min(HexByteAt(begin), bytes);
  return {first, std::clamp(HexByteAt(end + kHexGroup - 1), first, bytes)};
}

}  // namespace log_view
