/*
 * Turns byte counts into short sizes for the operator and builds the messages of the two log-full
 * errors from them.
 */
#include "console/log_budget.h"

#include <cstdio>

namespace console {

platform::ByteString SizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Divides by 1024 once per unit and stops at TiB, so larger sizes stay counted in TiB.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Bytes and values of 10 or more print whole; for example, 1536 divides once to 1.5 and prints
  // "1.5 KiB".
  if (unit == 0 || value >= 10) {
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

ELogFull::ELogFull(std::uint64_t held)
    : Exception("The log is full (" + SizeText(held) +
                "): what the clients send waits, and nothing is lost; Clear lets the rest in") {}

ETextTooLarge::ETextTooLarge(std::uint64_t text, std::uint64_t held)
    : Exception("The log has no room for " + SizeText(text) + " more (it holds " + SizeText(held) +
                "); the text is not added") {}

}  // namespace console
