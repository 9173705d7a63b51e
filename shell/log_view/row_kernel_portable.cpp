// The row kernel that runs everywhere: each 16-byte step's advances looked
// up one by one into an array, summed in plain loops the compiler may
// vectorise for the baseline instruction set.
#include <array>

#include "shell/log_view/row_count_loop.h"
#include "shell/log_view/row_kernel.h"

namespace log_view {
namespace {

struct PortableSteps {
  const AdvanceTable& advance;
  struct Sums {
    std::array<std::int64_t, 16> a;
    std::int64_t sum;
  };

  Sums Of(const char* p, unsigned len) const {
    Sums s;
    for (unsigned k = 0; k < 16; ++k) s.a[k] = advance[static_cast<unsigned char>(p[k])];
    for (unsigned k = 0; k < 16; ++k) s.a[k] &= -static_cast<std::int64_t>(k < len);  // none from the break on
    s.sum = 0;
    for (const std::int64_t w : s.a) s.sum += w;
    return s;
  }
  static std::int64_t Sum(const Sums& s) { return s.sum; }
  // Without a branch on last.
  static std::int64_t At(const Sums& s, unsigned last) {
    std::int64_t sum = 0;
    for (unsigned k = 0; k < 16; ++k) sum += s.a[k] & -static_cast<std::int64_t>(k <= last);
    return sum;
  }
  static unsigned Fit(const Sums& s, std::int64_t room) {
    std::int64_t at = 0;
    unsigned fit = 0;
    for (const std::int64_t w : s.a) {
      at += w;
      fit += static_cast<unsigned>(at <= room);
    }
    return fit;
  }
};

bool Supported() { return true; }

std::size_t Count(const AdvanceTable& advance, const AdvancePlanes&, std::int64_t width, std::string_view text) {
  return CountText(PortableSteps{advance}, advance.data(), width, text);
}

}  // namespace

const RowKernel kPortableRowKernel{"portable", Supported, false, Count};

}  // namespace log_view
