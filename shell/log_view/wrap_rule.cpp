// The wrapping loops that keep their rows: for drawing, hit-testing and the
// tests' reference. The rule itself is RowBreaker's, in the header.
#include "shell/log_view/wrap_rule.h"

namespace log_view {

void WrapLine(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
              std::size_t end, std::vector<Row>& out) {
  Wrap(advance, width, text, begin, end, [&](std::size_t b, std::size_t e) {
    out.push_back({b, e});
    return true;
  });
}

std::size_t CountLineRows(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
                          std::size_t end) {
  std::size_t n = 0;
  Wrap(advance, width, text, begin, end, [&](std::size_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

void WrapText(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::vector<Row>& out) {
  WrapFrom(advance, width, text, 0, [&](std::size_t b, std::size_t e) {
    out.push_back({b, e});
    return true;
  });
}

}  // namespace log_view
