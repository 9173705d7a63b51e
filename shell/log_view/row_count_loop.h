#pragma once

// The one loop that counts a text's rows, for the row kernels' files only
// (row_kernel.h). Each kernel brings its 16-byte steps and instantiates
// CountText in a function built for its instruction set; the loop takes
// every row end through the wrapping rule (RowBreaker, wrap_rule.h).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shell/log_view/shown_chars.h"
#include "shell/log_view/wrap_rule.h"

namespace log_view {

// Where in 16 bytes the line breaks and the spaces are: bit k for byte k.
struct Marks {
  unsigned breaks;
  unsigned spaces;
};

inline Marks MarksOf16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
  const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
  const __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(cr, lf))),
          static_cast<unsigned>(_mm_movemask_epi8(sp))};
#else
  Marks m{0, 0};
  for (unsigned k = 0; k < 16; ++k) {
    const auto byte = static_cast<unsigned char>(p[k]);
    m.breaks |= static_cast<unsigned>(IsLineBreak(byte)) << k;
    m.spaces |= static_cast<unsigned>(byte == ' ') << k;
  }
  return m;
#endif
}

// The rows of a text counted one byte at a time, line breaks included.
struct RowCounter {
  const std::int32_t* advance;
  std::string_view text;
  RowBreaker line;
  std::size_t rows = 1;

  // Takes the character at i and returns where the next one starts.
  std::size_t Step(std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsLineBreak(byte)) {
      ++rows;
      line.StartLine(i + BreakLength(text, i));
      return line.row;
    }
    line.Take(i, byte, advance[byte], [this](std::size_t, std::size_t) {
      ++rows;
      return true;
    });
    return i + 1;
  }
};

// The rows of text as WrapText gives them, in one pass over its bytes: 16
// at a time where they hold no line break and fit the row, byte by byte
// where a row or a line ends. No advance may be negative: a stretch that
// fits as a whole must fit at each of its characters.
//
// A kernel's steps: Of(p, len) looks up the advances of the 16 bytes at p
// (none from len on), Sum(s) is their sum, At(s, k) the sum up to byte k,
// Fit(s, room) how many of the running sums are at most room. Always
// inlined, so that it is built for the instruction set of its kernel.
template <class Steps>
[[gnu::always_inline]] inline std::size_t CountText(const Steps& steps, const std::int32_t* advance, std::int64_t width,
                                                    std::string_view text) {
  RowCounter c{advance, text, RowBreaker{width}};
  RowBreaker& line = c.line;
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (n - i >= 16) {
    const Marks m = MarksOf16(p + i);
    const auto len = static_cast<unsigned>(m.breaks == 0 ? 16 : std::countr_zero(m.breaks));
    if (len == 0) {
      i = c.Step(i);  // a line break
      continue;
    }
    const unsigned inside = len == 16 ? 0xFFFFu : (1u << len) - 1;
    const unsigned spaces = m.spaces & inside;
    const auto sums = steps.Of(p + i, len);
    const std::int64_t sum = steps.Sum(sums);
    // The first byte that is no space and reaches past the row's end
    // (spaces hang there): len when the whole step fits.
    unsigned over = len;
    if (line.x + sum > width) {
      const unsigned glyphs = ~spaces & inside & ~((1u << steps.Fit(sums, width - line.x)) - 1);
      if (glyphs != 0) over = static_cast<unsigned>(std::countr_zero(glyphs));
    }
    // The bytes before it fit the row: taken as a whole, they only move the
    // row's break point to after their last space.
    if (over != 0) {
      const std::int64_t w = over == len ? sum : steps.At(sums, over - 1);
      const unsigned spaces_before = spaces & ((1u << over) - 1);
      if (spaces_before != 0) {
        const auto last = static_cast<unsigned>(31 - std::countl_zero(spaces_before));
        line.TakeFitting(w, i + last + 1, line.x + steps.At(sums, last));
      } else {
        line.TakeFitting(w);
      }
      i += over;
    }
    // The byte that does not fit: the rule ends the row before it.
    if (over != len) i = c.Step(i);
  }
  while (i < n) i = c.Step(i);
  return c.rows;
}

}  // namespace log_view
