#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// Reads a hex line back into its bytes: exactly two upper-case hexadecimal
// digits and one space per byte. Anything else gives nullopt.
inline std::optional<std::string> DecodeHexLine(std::string_view line) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  if (line.size() % 3 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(line.size() / 3);
  for (std::size_t i = 0; i < line.size(); i += 3) {
    const auto high = kDigits.find(line[i]);
    const auto low = kDigits.find(line[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos || line[i + 2] != ' ') return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

}  // namespace testing_support
