#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/conversions.h"

namespace testing_support {

// Reads a hex line back into its bytes, appending them to out: exactly two
// upper-case hexadecimal digits and one space per byte. Returns false on
// anything else (out then holds a partial result).
inline bool DecodeHexLine(std::string_view line, std::string& out) {
  static const auto kValue = [] {
    std::array<signed char, 256> value{};
    value.fill(-1);
    for (int d = 0; d < 16; ++d) {
      value[static_cast<unsigned char>(platform::kHexDigits[d])] = static_cast<signed char>(d);
    }
    return value;
  }();
  if (line.size() % 3 != 0) return false;
  const std::size_t from = out.size();
  out.resize(from + line.size() / 3);
  char* to = out.data() + from;
  for (std::size_t i = 0; i < line.size(); i += 3) {
    const int high = kValue[static_cast<unsigned char>(line[i])];
    const int low = kValue[static_cast<unsigned char>(line[i + 1])];
    if (high < 0 || low < 0 || line[i + 2] != ' ') return false;
    *to++ = static_cast<char>(high * 16 + low);
  }
  return true;
}

// The same as a fresh string; nullopt when the line is malformed.
inline std::optional<std::string> DecodeHexLine(std::string_view line) {
  std::string bytes;
  if (!DecodeHexLine(line, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace testing_support
