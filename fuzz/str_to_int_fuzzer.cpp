// Differential fuzzing of the port conversion against a reference model
// written separately from the same rules: both must give the same value, or
// both the same error message.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/conversions.h"
#include "platform/errors.h"
#include "platform/message_text.h"

namespace {

struct Outcome {
  bool converts = false;
  std::int32_t value = 0;
};

bool IsDigitIn(char c, int base) {
  if (c >= '0' && c <= '9') return true;
  return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Spaces, an optional sign, then "$", "x", "X", "0x" or "0X" and hex digits
// (a 32-bit pattern), or decimal digits within the signed 32-bit range;
// nothing after the digits.
Outcome Reference(std::string_view text) {
  const auto start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return {};
  for (const char c : text) {
    if (!IsDigitIn(c, base)) return {};
  }
  const auto significant = text.find_first_not_of('0');
  const std::string_view digits = significant == std::string_view::npos ? "0" : text.substr(significant);
  if (digits.size() > (base == 16 ? 8u : 10u)) return {};
  std::uint64_t magnitude = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (base == 16) {
    const auto pattern = static_cast<std::uint32_t>(magnitude);
    return {true, static_cast<std::int32_t>(negative ? ~pattern + 1u : pattern)};
  }
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return {};
  return {true, static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                   : static_cast<std::int64_t>(magnitude))};
}

[[noreturn]] void Mismatch(const std::string& text, const char* what) {
  std::fprintf(stderr, "StrToInt and the reference disagree (%s) on %zu bytes:", what, text.size());
  for (const char c : text) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome expected = Reference(text);
  try {
    const std::int32_t value = platform::StrToInt(text);
    if (!expected.converts) Mismatch(text, "only StrToInt converts");
    if (value != expected.value) Mismatch(text, "different values");
  } catch (const platform::EConvertError& e) {
    if (expected.converts) Mismatch(text, "only the reference converts");
    if (e.Message() != "'" + platform::Utf8FromLatin1(text) + "' is not a valid integer value") Mismatch(text, "message");
  }
  return 0;
}
