#pragma once

#include <array>
#include <cstdint>

namespace platform {

// One character in UTF-8: its bytes and how many there are. A surrogate or
// a value past U+10FFFF is written as U+FFFD, the replacement character.
struct Utf8Char {
  std::array<char, 4> bytes{};
  std::uint8_t size = 0;
};

constexpr Utf8Char EncodeUtf8(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  Utf8Char u;
  if (c < 0x80) {
    u.size = 1;
    u.bytes[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    u.size = 2;
    u.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    u.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    u.size = 3;
    u.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    u.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    u.size = 4;
    u.bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    u.bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u.bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return u;
}

}  // namespace platform
