// The row kernel for processors with AVX-512 and its byte permutes (VBMI):
// a 16-byte step's advances looked up as two byte planes in a few
// permutes, summed up to each byte only where a row ends in the step. Its
// functions alone are built for those instructions, so the program still
// starts on processors without them; it runs only where they are.
#include "shell/log_view/row_kernel.h"

#if defined(LOG_VIEW_AVX512VBMI_KERNEL)

#include <algorithm>
#include <bit>
#include <climits>

// GCC 12 reports the "undefined" upper halves inside the intrinsics'
// conversions as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "shell/log_view/row_count_loop.h"

#define LOG_VIEW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace log_view {
namespace {

// The two planes of an advance table, each as four 64-byte registers.
struct Planes512 {
  __m512i low[4];
  __m512i high[4];

  LOG_VIEW_AVX512 explicit Planes512(const AdvancePlanes& t) {
    for (int k = 0; k < 4; ++k) {
      low[k] = _mm512_load_si512(t.low.data() + 64 * k);
      high[k] = _mm512_load_si512(t.high.data() + 64 * k);
    }
  }

  // The advances of the 16 bytes of v as their low and high bytes; none
  // for the bytes outside `inside`.
  LOG_VIEW_AVX512 void Look(__m128i v, __mmask16 inside, __m128i& lo, __m128i& hi) const {
    const __m512i idx = _mm512_zextsi128_si512(v);
    const __mmask64 upper = _mm512_movepi8_mask(idx);  // bytes 128 to 255
    lo = _mm_maskz_mov_epi8(inside, _mm512_castsi512_si128(_mm512_mask_blend_epi8(
                                         upper, _mm512_permutex2var_epi8(low[0], idx, low[1]),
                                         _mm512_permutex2var_epi8(low[2], idx, low[3]))));
    hi = _mm_maskz_mov_epi8(inside, _mm512_castsi512_si128(_mm512_mask_blend_epi8(
                                         upper, _mm512_permutex2var_epi8(high[0], idx, high[1]),
                                         _mm512_permutex2var_epi8(high[2], idx, high[3]))));
  }
};

// The sum of the advances (as low and high bytes) of the bytes in `mask`.
LOG_VIEW_AVX512 inline std::int64_t SumOf(__m128i lo, __m128i hi, __mmask16 mask) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_add_epi64(_mm_sad_epu8(_mm_maskz_mov_epi8(mask, lo), zero),
                                  _mm_slli_epi64(_mm_sad_epu8(_mm_maskz_mov_epi8(mask, hi), zero), 8));
  return _mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}

// How many of the advances' running sums are at most `room`: the sums
// grow, so those that fit come first.
LOG_VIEW_AVX512 inline unsigned Fitting(__m128i lo, __m128i hi, std::int64_t room) {
  __m512i w = _mm512_or_si512(_mm512_cvtepu8_epi32(lo), _mm512_slli_epi32(_mm512_cvtepu8_epi32(hi), 8));
  const __m512i zero = _mm512_setzero_si512();
  w = _mm512_add_epi32(w, _mm512_alignr_epi32(w, zero, 15));
  w = _mm512_add_epi32(w, _mm512_alignr_epi32(w, zero, 14));
  w = _mm512_add_epi32(w, _mm512_alignr_epi32(w, zero, 12));
  w = _mm512_add_epi32(w, _mm512_alignr_epi32(w, zero, 8));
  const std::int64_t limit = std::clamp<std::int64_t>(room, -1, INT32_MAX);  // every sum is >= 0 and < 2^21
  return static_cast<unsigned>(
      std::popcount(_mm512_cmple_epi32_mask(w, _mm512_set1_epi32(static_cast<std::int32_t>(limit)))));
}

struct Avx512Steps {
  Planes512 planes;
  // The step's advances as low and high bytes: summed only where asked,
  // and summed up to each byte only where the row ends in the step.
  struct Sums {
    __m128i lo;
    __m128i hi;
  };

  LOG_VIEW_AVX512 Sums Of(const char* p, unsigned len) const {
    Sums s;
    planes.Look(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                static_cast<__mmask16>(len == 16 ? 0xFFFFu : (1u << len) - 1), s.lo, s.hi);
    return s;
  }
  LOG_VIEW_AVX512 static std::int64_t Sum(const Sums& s) { return SumOf(s.lo, s.hi, 0xFFFF); }
  LOG_VIEW_AVX512 static std::int64_t At(const Sums& s, unsigned last) {
    return SumOf(s.lo, s.hi, static_cast<__mmask16>((2u << last) - 1));
  }
  LOG_VIEW_AVX512 static unsigned Fit(const Sums& s, std::int64_t room) { return Fitting(s.lo, s.hi, room); }
};

bool Supported() {
  static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  return supported;
}

LOG_VIEW_AVX512 std::size_t Count(const AdvanceTable& advance, const AdvancePlanes& planes, std::int64_t width,
                                  std::string_view text) {
  return CountText(Avx512Steps{Planes512(planes)}, advance.data(), width, text);
}

}  // namespace

const RowKernel kAvx512VbmiRowKernel{"avx512vbmi", Supported, true, Count};

}  // namespace log_view

#endif  // LOG_VIEW_AVX512VBMI_KERNEL
