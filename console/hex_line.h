#pragma once

#include <cstddef>
#include <string_view>

#include "platform/byte_string.h"
#include "platform/conversions.h"

namespace console {

// The hex line of a block: two upper-case hexadecimal digits and a space for
// every byte, in order; "AB" gives "41 42 ", an empty block an empty line.
constexpr std::size_t HexLineSize(std::size_t block_size) { return 3 * block_size; }

// Writes the hex line of block at out, which has room for
// HexLineSize(block.size()) characters. The console's log entries and the
// text the log view shows come from it; copying a selection writes its own,
// a group of four bytes at a time (shell/log_view/copied_text.cpp).
inline void WriteHexLine(std::string_view block, char* out) {
  for (const char byte : block) {
    platform::ByteToHex(static_cast<unsigned char>(byte), out);
    out[2] = ' ';
    out += 3;
  }
}

// The hex line of block as a string.
platform::ByteString HexLine(std::string_view block);

}  // namespace console
