/*
 * Converts between integers and byte text. StrToInt reads a signed 32-bit value in decimal or
 * hexadecimal from text, in one left-to-right scan, and raises EConvertError through a single
 * helper whose message quotes the text as typed. The one-argument form converts the bytes to UTF-8
 * for that message and defers to the two-argument form. IntToStr and ByteToHex write decimal and
 * two-digit upper-case hex.
 */
#include "platform/conversions.h"

#include <charconv>

#include "platform/errors.h"
#include "platform/message_text.h"

namespace platform {
namespace {

[[noreturn]] void NotAnInteger(std::string_view typed) {
  throw EConvertError("'" + ByteString(typed) + "' is not a valid integer value");
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t StrToInt(const ByteString& text) {
  // The text shows as the operator typed it: one character per byte.
  return StrToInt(text, Utf8FromLatin1(text));
}

std::int32_t StrToInt(const ByteString& text, std::string_view typed) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }

  // Reached when spaces, sign and prefix use up the text, so "", "  ", "-" and "-$" all fail here.
  if (i == n) NotAnInteger(typed);  // no digits at all

  std::uint64_t magnitude = 0;
  if (hex) {
    for (; i < n; ++i) {
      const int digit = HexDigitValue(text[i]);
      if (digit < 0) NotAnInteger(typed);
      magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
      // Checked after each digit, so the 64-bit magnitude never overflows. Leading zeros add
      // nothing: "$000000001" is accepted, while nine significant digits fail.
      if (magnitude > 0xFFFFFFFFu) NotAnInteger(typed);
    }
    // A hexadecimal value is a 32-bit pattern: $FFFFFFFF is -1.
    const auto pattern = static_cast<std::uint32_t>(magnitude);
    const auto value = static_cast<std::int32_t>(pattern);
    if (!negative) return value;
    // Negation wraps modulo 2^32: "-$1" gives 0xFFFFFFFF, which is -1, and "-$80000000" stays
    // INT32_MIN.
    return static_cast<std::int32_t>(0u - pattern);
  }

  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') NotAnInteger(typed);
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    // The limit is 2^31 rather than 2^31-1 so that "-2147483648" parses; a positive 2147483648 is
    // rejected below.
    if (magnitude > 0x80000000u) NotAnInteger(typed);
  }
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  if (magnitude > 0x7FFFFFFFu) NotAnInteger(typed);
  return static_cast<std::int32_t>(magnitude);
}

ByteString IntToStr(long long value) {
  char buffer[24];
  // 24 characters hold the longest 64-bit value, "-9223372036854775808" (20 characters).
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ByteString(buffer, result.ptr);
}

ByteString ByteToHex(unsigned char byte) {
  ByteString out(2, '0');
  ByteToHex(byte, out.data());
  return out;
}

}  // namespace platform
