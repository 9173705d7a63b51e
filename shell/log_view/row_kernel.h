#pragma once

// The ways to count a text's rows fast, one per instruction set, each in a
// file of its own (row_kernel_portable.cpp, row_kernel_avx512vbmi.cpp) on
// the one loop of row_count_loop.h, and the choice among them, made once
// for the processor the program runs on. TextRows (text_rows.h) uses them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/log_view/wrap_rule.h"

// The AVX-512 kernel is built where the compiler can target it for one
// function at a time; it runs only where the processor has it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LOG_VIEW_AVX512VBMI_KERNEL 1
#endif

namespace log_view {

// An advance table as two 256-byte planes, low and high byte, for kernels
// that look advances up with byte permutes.
struct AdvancePlanes {
  alignas(64) std::array<std::uint8_t, 256> low{};
  alignas(64) std::array<std::uint8_t, 256> high{};

  // False, and the planes unusable, when some advance is not from 0 to
  // 65535.
  bool From(const AdvanceTable& advance);
};

// One kernel.
struct RowKernel {
  const char* name;
  // Whether this processor has the kernel's instructions.
  bool (*supported)();
  // Whether count reads the advances from the planes, so that it takes
  // only advances from 0 to 65535.
  bool uses_planes;
  // The rows of text as WrapText gives them, when no advance is negative.
  std::size_t (*count)(const AdvanceTable& advance, const AdvancePlanes& planes, std::int64_t width,
                       std::string_view text);
};

extern const RowKernel kPortableRowKernel;
#if defined(LOG_VIEW_AVX512VBMI_KERNEL)
extern const RowKernel kAvx512VbmiRowKernel;
#endif

// Every kernel built in, the best first; the portable one, last, runs
// everywhere.
std::span<const RowKernel* const> RowKernels();
// The first of RowKernels() that this processor supports, chosen once.
const RowKernel& BestRowKernel();

}  // namespace log_view
