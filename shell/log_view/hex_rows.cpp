#include "shell/log_view/hex_rows.h"

#include <algorithm>

#include "platform/conversions.h"

namespace log_view {

HexRows::HexRows(const AdvanceTable& advance, std::int64_t width) : width_(width), space_(advance[' ']) {
  std::array<std::int64_t, 16> digit{};
  for (std::size_t d = 0; d < 16; ++d) digit[d] = advance[static_cast<unsigned char>(platform::kHexDigits[d])];
  const std::int64_t widest = *std::max_element(digit.begin(), digit.end());
  usable_ = 2 * widest <= width;
  uniform_ = *std::min_element(digit.begin(), digit.end()) == widest;
  for (std::size_t b = 0; b < 256; ++b) step_[b] = digit[b >> 4] + digit[b & 0x0F] + space_;
  // k groups of the widest fit when k * (2 * widest + space) - space <= width.
  const std::int64_t widest_step = 2 * widest + space_;
  if (!usable_) {
    sure_ = 1;
  } else if (widest_step <= 0) {
    sure_ = SIZE_MAX;  // no group takes room: a row holds them all
  } else {
    sure_ = static_cast<std::size_t>(std::max<std::int64_t>(1, (width + space_) / widest_step));
  }
}

std::size_t HexRows::RowEnd(std::string_view block, std::size_t row) const {
  const std::size_t n = block.size();
  if (n - row <= sure_) return n;
  if (uniform_) return row + sure_;
  const auto* const p = reinterpret_cast<const unsigned char*>(block.data());
  // The first sure_ groups fit: their widths summed, four at a time.
  std::int64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  const unsigned char* q = p + row;
  const unsigned char* const sure_end = q + sure_;
  for (; sure_end - q >= 4; q += 4) {
    s0 += step_[q[0]];
    s1 += step_[q[1]];
    s2 += step_[q[2]];
    s3 += step_[q[3]];
  }
  for (; q < sure_end; ++q) s0 += step_[*q];
  std::int64_t x = (s0 + s1) + (s2 + s3);
  // A group fits when its digits end inside the width: x + step <= width + space.
  const std::int64_t room = width_ + space_;
  std::size_t end = row + sure_;
  while (end < n && x + step_[p[end]] <= room) x += step_[p[end++]];
  return end;
}

std::size_t HexRows::Count(std::string_view block) const {
  const std::size_t n = block.size();
  if (n <= sure_) return 1;
  // Every row but the last holds sure_ groups.
  if (uniform_) return n / sure_ + static_cast<std::size_t>(n % sure_ != 0);
  std::size_t rows = 1;
  for (std::size_t row = 0; (row = RowEnd(block, row)) != n;) ++rows;
  return rows;
}

}  // namespace log_view
