// The kernels built in and the one choice among them (row_kernel.h).
#include "shell/log_view/row_kernel.h"

namespace log_view {

// Stops at the first advance out of range, leaving the planes partly written; an advance of 300
// splits as low 44, high 1.
bool AdvancePlanes::From(const AdvanceTable& advance) {
  for (std::size_t b = 0; b < 256; ++b) {
    if (advance[b] < 0 || advance[b] > 0xFFFF) return false;
    low[b] = static_cast<std::uint8_t>(advance[b] & 0xFF);
    high[b] = static_cast<std::uint8_t>(advance[b] >> 8);
  }
  return true;
}

std::span<const RowKernel* const> RowKernels() {
  // BestRowKernel takes the first supported entry, so the faster kernels must come before the
  // portable one.
  static constexpr const RowKernel* kKernels[] = {
#if defined(LOG_VIEW_AVX512VBMI_KERNEL)
      &kAvx512VbmiRowKernel,
#endif
      &kPortableRowKernel,
  };
  return kKernels;
}

const RowKernel& BestRowKernel() {
  // Probed once, on first use; the portable kernel is the fallback when none reports support.
  static const RowKernel& best = []() -> const RowKernel& {
    for (const RowKernel* kernel : RowKernels())
      if (kernel->supported()) return *kernel;
    return kPortableRowKernel;
  }();
  return best;
}

}  // namespace log_view
