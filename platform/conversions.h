#pragma once

#include <cstdint>
#include <string_view>

#include "platform/byte_string.h"

namespace platform {

// Text to a signed 32-bit integer. Leading spaces are skipped, one sign may
// follow, then "$", "x", "X", "0x" or "0X" and hexadecimal digits (taken as a
// 32-bit pattern), or decimal digits within the signed 32-bit range. Nothing
// may follow the digits. Anything else raises EConvertError with
// "'<text>' is not a valid integer value", the text in UTF-8.
std::int32_t StrToInt(const ByteString& text);
// The same rules; a failure's message quotes `typed` (UTF-8) instead: the
// text as the operator typed it, where it holds characters that no byte
// stands for (and that the rules reject like any other letter).
std::int32_t StrToInt(const ByteString& text, std::string_view typed);

// An integer in decimal, with a leading "-" when negative.
ByteString IntToStr(long long value);

// The hexadecimal digits, upper case: the one table that every hex text of
// the program is written with.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two upper-case hexadecimal digits, written at out[0] and out[1].
inline void ByteToHex(unsigned char byte, char* out) {
  out[0] = kHexDigits[byte >> 4];
  out[1] = kHexDigits[byte & 0x0F];
}

// The same as a two-character string.
ByteString ByteToHex(unsigned char byte);

}  // namespace platform
