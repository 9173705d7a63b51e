#pragma once

// Advance tables for the log's layout in tests and fuzzers.

#include <cstdint>

#include "shell/log_view/wrap_rule.h"

namespace testing_support {

// Every byte `each` wide (1/64 px), line breaks none: with 64, widths are
// counted in characters.
inline log_view::AdvanceTable UniformAdvances(std::int32_t each = 64) {
  log_view::AdvanceTable t;
  t.fill(each);
  t['\r'] = 0;
  t['\n'] = 0;
  return t;
}

}  // namespace testing_support
