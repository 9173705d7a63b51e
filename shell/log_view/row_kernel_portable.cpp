// The row kernel that runs everywhere: each 16-byte step's advances looked
// up one by one and summed up to each byte, in plain loops.
#include <array>

#include "shell/log_view/row_count_loop.h"
#include "shell/log_view/row_kernel.h"

namespace log_view {
namespace {

struct PortableSteps {
  const AdvanceTable& advance;
  // The advances summed up to each byte: the sum, the sum to a byte and
  // the fitting sums are then a look-up and a count.
  struct Sums {
    std::array<std::int64_t, 16> at;
  };

  Sums Of(const char* p, unsigned len) const {
    Sums s;
    std::int64_t sum = 0;
    for (unsigned k = 0; k < 16; ++k) {
      sum += advance[static_cast<unsigned char>(p[k])] & -static_cast<std::int64_t>(k < len);  // none from the break on
      s.at[k] = sum;
    }
    return s;
  }
  static std::int64_t Sum(const Sums& s) { return s.at[15]; }
  static std::int64_t At(const Sums& s, unsigned last) { return s.at[last]; }
  static unsigned Fit(const Sums& s, std::int64_t room) {
    unsigned fit = 0;
    for (const std::int64_t at : s.at) fit += static_cast<unsigned>(at <= room);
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
