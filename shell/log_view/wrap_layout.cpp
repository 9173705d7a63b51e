#include "shell/log_view/wrap_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LOG_VIEW_AVX512_KERNELS 1
// GCC 12 reports the "undefined" upper halves inside the intrinsics'
// conversions as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include "console/hex_line.h"
#include "shell/log_view/shown_chars.h"
#include "platform/conversions.h"

namespace log_view {

namespace {

// The one wrapping loop; emit(begin, end) is called for every row and
// returns whether to go on. Returns false when emit stopped it.
//
// The loop keeps nothing from one row to the next but the row's start, so
// wrapping from any row's start gives the same rows from there on.
template <class Emit>
bool Wrap(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
          std::size_t end, Emit&& emit) {
  std::size_t row = begin;
  std::int64_t x = 0;  // width of text[row, i)
  std::size_t brk = 0;  // a row may break here (after a space) when > row
  std::int64_t x_at_brk = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::int64_t w = advance[byte];
    if (byte == ' ') {
      x += w;
      brk = i + 1;
      x_at_brk = x;
      continue;
    }
    while (x + w > width && i > row) {
      if (brk > row) {
        if (!emit(row, brk)) return false;
        row = brk;
        x -= x_at_brk;
      } else {
        if (!emit(row, i)) return false;
        row = i;
        x = 0;
      }
    }
    x += w;
  }
  return emit(row, end);
}

// Wraps text from `from`, the start of a row, to its end: the rest of that
// row's line, then every line after it.
template <class Emit>
void WrapFrom(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t from, Emit&& emit) {
  for (std::size_t begin = from;;) {
    std::size_t end = begin;
    while (end < text.size() && !IsLineBreak(static_cast<unsigned char>(text[end]))) ++end;
    if (!Wrap(advance, width, text, begin, end, emit) || end == text.size()) return;
    begin = end + BreakLength(text, end);
  }
}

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

// The rows of a text counted byte by byte, by the rules of Wrap, with line
// breaks inside: the state TextRows::Count keeps between its 16-byte steps.
struct RowCounter {
  const std::int32_t* advance;
  std::int64_t width;
  std::string_view text;
  std::size_t rows = 1;
  std::size_t row = 0;  // where the current row starts
  std::int64_t x = 0;   // the width of text[row, i)
  std::size_t brk = 0;  // the row may break here (after a space) when > row
  std::int64_t x_at_brk = 0;

  // Takes the character at i and returns where the next one starts.
  std::size_t Step(std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsLineBreak(byte)) {
      ++rows;
      row = i + BreakLength(text, i);
      x = 0;
      return row;
    }
    const std::int64_t w = advance[byte];
    if (byte == ' ') {
      x += w;
      brk = i + 1;
      x_at_brk = x;
      return i + 1;
    }
    while (x + w > width && i > row) {
      ++rows;
      if (brk > row) {
        row = brk;
        x -= x_at_brk;
      } else {
        row = i;
        x = 0;
      }
    }
    x += w;
    return i + 1;
  }
};

// a[0] + ... + a[last], without a branch on last.
inline std::int64_t SumTo(const std::array<std::int64_t, 16>& a, unsigned last) {
  std::int64_t sum = 0;
  for (unsigned k = 0; k < 16; ++k) sum += a[k] & -static_cast<std::int64_t>(k <= last);
  return sum;
}

#if defined(LOG_VIEW_AVX512_KERNELS)

bool Avx512Runs() {
  static const bool runs = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  return runs;
}

#define LOG_VIEW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// The two planes of a width table, each as four 64-byte registers.
struct Planes512 {
  __m512i low[4];
  __m512i high[4];

  LOG_VIEW_AVX512 explicit Planes512(const AdvancePlanes& t) {
    for (int k = 0; k < 4; ++k) {
      low[k] = _mm512_load_si512(t.low.data() + 64 * k);
      high[k] = _mm512_load_si512(t.high.data() + 64 * k);
    }
  }

  // The widths of the 16 bytes of v as their low and high bytes; none for
  // the bytes outside `inside`.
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

// The sum of the widths (as low and high bytes) of the bytes in `mask`.
LOG_VIEW_AVX512 inline std::int64_t SumOf(__m128i lo, __m128i hi, __mmask16 mask) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_add_epi64(_mm_sad_epu8(_mm_maskz_mov_epi8(mask, lo), zero),
                                  _mm_slli_epi64(_mm_sad_epu8(_mm_maskz_mov_epi8(mask, hi), zero), 8));
  return _mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}

// How many of the widths' running sums are at most `room`: the sums grow,
// so those that fit come first.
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

#endif  // LOG_VIEW_AVX512_KERNELS

bool VectorKernelRuns(RowKernel kernel) {
#if defined(LOG_VIEW_AVX512_KERNELS)
  return kernel == RowKernel::kBest && Avx512Runs();
#else
  (void)kernel;
  return false;
#endif
}

// The 16-byte steps of TextRows::Count, one kernel per kind of processor:
// Of(p, len) looks up the bytes' widths (none from len on), Sum(s) is
// their sum, At(s, k) the sum up to byte k, Fit(s, room) how many of the
// running sums are at most room.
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
  static std::int64_t At(const Sums& s, unsigned last) { return SumTo(s.a, last); }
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

// TextRows::Count's loop, on the steps of one kernel; always inlined, so
// that it is compiled for the processor its kernel is for.
template <class Steps>
[[gnu::always_inline]] inline std::size_t CountText(const Steps& steps, const std::int32_t* advance, std::int64_t width,
                                                    std::string_view text) {
  RowCounter c{advance, width, text};
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Each step takes the bytes from i to the next line break, at most 16,
  // as a whole where they fit the row; otherwise it finds where the row
  // breaks and starts the next step there (wrapping from a row's start
  // gives the same rows as wrapping up to it).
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
    // The bytes past the row's end that are no space (spaces hang): none
    // when all of the step fits.
    unsigned glyphs = 0;
    if (c.x + sum > width) glyphs = ~spaces & inside & ~((1u << steps.Fit(sums, width - c.x)) - 1);
    if (glyphs == 0) {
      // The row goes on past the step: only its last space counts, as a
      // break point.
      if (spaces != 0) {
        const auto last = static_cast<unsigned>(31 - std::countl_zero(spaces));
        c.brk = i + last + 1;
        c.x_at_brk = c.x + steps.At(sums, last);
      }
      c.x += sum;
      i += len;
      continue;
    }
    const auto over = static_cast<unsigned>(std::countr_zero(glyphs));
    const unsigned spaces_before = spaces & ((1u << over) - 1);
    if (spaces_before != 0) {
      // The row ends after the last space before it.
      ++c.rows;
      i += static_cast<unsigned>(31 - std::countl_zero(spaces_before)) + 1;
      c.row = i;
      c.x = 0;
    } else if (c.brk > c.row) {
      // After a space before these bytes: they start over on the next row.
      ++c.rows;
      c.row = c.brk;
      c.x -= c.x_at_brk;
    } else if (i + over > c.row) {
      // No space to break at: before the byte itself.
      ++c.rows;
      i += over;
      c.row = i;
      c.x = 0;
    } else {
      i = c.Step(i);  // it starts the row: it stays there, alone
    }
  }
  while (i < n) i = c.Step(i);
  return c.rows;
}

#if defined(LOG_VIEW_AVX512_KERNELS)

struct Avx512Steps {
  Planes512 planes;
  // The step's widths as low and high bytes: summed only where asked, and
  // summed up to each byte only where the row ends in the step.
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

LOG_VIEW_AVX512 std::size_t CountTextAvx512(const AdvancePlanes& planes, const std::int32_t* advance,
                                             std::int64_t width, std::string_view text) {
  return CountText(Avx512Steps{Planes512(planes)}, advance, width, text);
}

#endif  // LOG_VIEW_AVX512_KERNELS

}  // namespace

AdvancePlanes AdvancePlanes::From(const AdvanceTable& advance, RowKernel kernel) {
  AdvancePlanes t;
  if (!VectorKernelRuns(kernel)) return t;
  for (std::size_t b = 0; b < 256; ++b) {
    if (advance[b] < 0 || advance[b] > 0xFFFF) return AdvancePlanes{};
    t.low[b] = static_cast<std::uint8_t>(advance[b] & 0xFF);
    t.high[b] = static_cast<std::uint8_t>(advance[b] >> 8);
  }
  t.usable = true;
  return t;
}

TextRows::TextRows(const AdvanceTable& advance, std::int64_t width, RowKernel kernel)
    : advance_(advance),
      width_(width),
      monotone_(*std::min_element(advance.begin(), advance.end()) >= 0),
      planes_(AdvancePlanes::From(advance, kernel)) {}

std::size_t TextRows::Count(std::string_view text) const {
#if defined(LOG_VIEW_AVX512_KERNELS)
  if (planes_.usable) return CountTextAvx512(planes_, advance_.data(), width_, text);
#endif
  if (monotone_) return CountText(PortableSteps{advance_}, advance_.data(), width_, text);
  RowCounter c{advance_.data(), width_, text};
  for (std::size_t i = 0; i < text.size();) i = c.Step(i);
  return c.rows;
}

HexRows::HexRows(const AdvanceTable& advance, std::int64_t width) : width_(width), space_(advance[' ']) {
  std::array<std::int64_t, 16> digit{};
  for (std::size_t d = 0; d < 16; ++d) digit[d] = advance[static_cast<unsigned char>(platform::kHexDigits[d])];
  const std::int64_t widest = *std::max_element(digit.begin(), digit.end());
  usable_ = 2 * widest <= width;
  uniform_ = *std::min_element(digit.begin(), digit.end()) == widest;
  for (std::size_t b = 0; b < 256; ++b) {
    group_[b] = digit[b >> 4] + digit[b & 0x0F];
    step_[b] = group_[b] + space_;
  }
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

std::size_t HexRows::Count(std::string_view block) const {
  const std::size_t n = block.size();
  if (n <= sure_) return 1;
  if (uniform_) return n / sure_ + static_cast<std::size_t>(n % sure_ != 0);
  const auto* const p = reinterpret_cast<const unsigned char*>(block.data());
  const std::int64_t room = width_ + space_;  // a group fits when x + step <= room
  std::size_t rows = 1;
  std::size_t row = 0;
  while (n - row > sure_) {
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
    std::size_t j = row + sure_;
    while (j < n && x + step_[p[j]] <= room) x += step_[p[j++]];
    if (j == n) break;
    ++rows;
    row = j;
  }
  return rows;
}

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
  ForEachLine(text, [&](std::size_t b, std::size_t e) { WrapLine(advance, width, text, b, e, out); });
}

std::size_t CountTextRows(const AdvanceTable& advance, std::int64_t width, std::string_view text) {
  return TextRows(advance, width).Count(text);
}

std::size_t CountHexRows(const AdvanceTable& advance, std::int64_t width, std::string_view block) {
  return CountHexRows(HexRows(advance, width), advance, width, block);
}

std::size_t CountHexRows(const HexRows& hex, const AdvanceTable& advance, std::int64_t width, std::string_view block) {
  if (!hex.Usable()) {
    std::string text(console::HexLineSize(block.size()), ' ');
    console::WriteHexLine(block, text.data());
    return CountTextRows(advance, width, text);
  }
  return hex.Count(block);
}

void LogLayout::SetMetrics(const AdvanceTable& advance, std::int64_t width) {
  advance_ = advance;
  width_ = width;
  hex_ = HexRows(advance_, width_);
  text_ = TextRows(advance_, width_);
  rows_.Clear();
  DropCache();
}

std::uint64_t LogLayout::CountRows(std::size_t entry, std::size_t& bytes) const {
  if (store_.kind(entry) == LogStore::Kind::kHex) {
    const std::string_view block = store_.Block(entry);
    bytes = block.size();
    return CountHexRows(hex_, advance_, width_, block);
  }
  const std::string_view text = store_.Text(entry, scratch_);
  bytes = text.size();
  return text_.Count(text);
}

bool LogLayout::Sync(std::size_t budget) {
  if (rows_.size() > store_.size()) Clear();
  std::size_t spent = 0;
  for (std::size_t i = rows_.size(); i < store_.size(); ++i) {
    if (spent >= budget) return false;
    std::size_t bytes = 0;
    rows_.Append(CountRows(i, bytes));
    spent += bytes;
  }
  return true;
}

void LogLayout::Replace(std::size_t first, std::size_t old_count, std::size_t new_count) {
  DropCache();
  if (first + old_count > rows_.size()) {
    // Not laid out yet: Sync counts them.
    rows_.Truncate(first);
    return;
  }
  std::vector<std::uint64_t> counts(new_count);
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < new_count; ++k) counts[k] = CountRows(first + k, bytes);
  rows_.Replace(first, old_count, counts);
}

void LogLayout::Clear() {
  rows_.Clear();
  DropCache();
}

void LogLayout::DropCache() const {
  cache_.clear();
  cache_next_ = 0;
}

std::pair<std::size_t, std::size_t> LogLayout::Locate(std::uint64_t row) const {
  const std::size_t entry = rows_.Find(row);
  if (entry >= rows_.size()) return {rows_.size(), 0};
  return {entry, static_cast<std::size_t>(row - rows_.Start(entry))};
}

template <class Emit>
void LogLayout::EachRow(std::size_t entry, std::size_t from, Emit&& emit) const {
  if (store_.kind(entry) == LogStore::Kind::kHex && hex_.Usable()) {
    hex_.From(store_.Block(entry), HexByteAt(from), emit);
    return;
  }
  WrapFrom(advance_, width_, store_.Text(entry, scratch_), from, emit);
}

std::uint64_t LogLayout::FirstRow(std::size_t entry) const {
  if (entry > rows_.size()) throw std::out_of_range("LogLayout::FirstRow: entry not laid out yet");
  return rows_.Start(entry);
}

std::vector<LogLayout::Mark>* LogLayout::CachedMarks(std::size_t entry) const {
  for (Cached& c : cache_)
    if (c.entry == entry) return &c.marks;
  return nullptr;
}

const std::vector<LogLayout::Mark>& LogLayout::MarksOf(std::size_t entry) const {
  if (store_.TextSize(entry) <= kShortEntry) return origin_;
  if (std::vector<Mark>* marks = CachedMarks(entry)) return *marks;
  Cached* slot;
  if (cache_.size() < kCacheSize) {
    slot = &cache_.emplace_back();
  } else {
    slot = &cache_[cache_next_];
    cache_next_ = (cache_next_ + 1) % kCacheSize;
  }
  slot->entry = entry;
  slot->marks.clear();
  std::uint64_t row = 0;
  EachRow(entry, 0, [&](std::size_t begin, std::size_t) {
    if (row % kStride == 0) slot->marks.push_back({row, begin});
    ++row;
    return true;
  });
  return slot->marks;
}

const std::vector<Row>& LogLayout::Rows(std::size_t entry, std::size_t first, std::size_t count) const {
  window_.clear();
  if (count == 0 || entry >= store_.size()) return window_;
  const std::vector<Mark>& marks = MarksOf(entry);
  // The last mark at or before row `first`.
  const auto k = std::upper_bound(marks.begin(), marks.end(), first,
                                  [](std::uint64_t r, const Mark& m) { return r < m.row; }) - 1;
  std::uint64_t row = k->row;
  EachRow(entry, k->start, [&](std::size_t begin, std::size_t end) {
    if (row++ >= first) window_.push_back({begin, end});
    return window_.size() < count;
  });
  return window_;
}

Row LogLayout::RowAt(std::size_t entry, std::size_t index) const {
  const std::vector<Row>& rows = Rows(entry, index, 1);
  return rows.empty() ? Row{0, 0} : rows.front();
}

std::size_t LogLayout::RowInEntry(Pos p) const {
  if (p.entry >= store_.size()) return 0;
  // The last row that starts at or before p.
  const std::vector<Mark>& marks = MarksOf(p.entry);
  const auto k = std::upper_bound(marks.begin(), marks.end(), p.offset,
                                  [](std::size_t o, const Mark& m) { return o < m.start; }) - 1;
  std::uint64_t row = k->row;
  std::uint64_t found = row;
  EachRow(p.entry, k->start, [&](std::size_t begin, std::size_t) {
    if (begin > p.offset) return false;
    found = row++;
    return true;
  });
  return static_cast<std::size_t>(found);
}

void LogLayout::BeforeEdit(std::size_t entry, std::size_t offset, std::size_t removed) {
  edit_ = Edit{};
  edit_.active = true;
  edit_.entry = entry;
  edit_.offset = offset;
  edit_.removed = removed;
  if (entry >= rows_.size() || store_.TextSize(entry) <= kShortEntry) {
    edit_.whole = true;
    return;
  }
  edit_.old_rows = rows_.Count(entry);
  const std::size_t r = RowInEntry({entry, offset});
  // Two rows back: where a row breaks depends on the characters up to the
  // one that did not fit, which may be in the row after it.
  edit_.restart_row = r >= 2 ? r - 2 : 0;
  const std::size_t restart = RowAt(entry, edit_.restart_row).begin;
  const std::size_t old_end = offset + removed;
  std::size_t past = 0;
  edit_.old_to_end = true;
  EachRow(entry, restart, [&](std::size_t begin, std::size_t) {
    if (begin >= old_end && ++past > kResyncRows) {
      edit_.old_to_end = false;
      return false;
    }
    edit_.old_starts.push_back(begin);
    return true;
  });
}

void LogLayout::AfterEdit(std::size_t added) {
  Edit edit = std::move(edit_);
  edit_ = Edit{};
  if (!edit.active) throw std::logic_error("LogLayout::AfterEdit without BeforeEdit");
  const std::size_t entry = edit.entry;
  if (edit.whole || store_.TextSize(entry) <= kShortEntry) {
    Replace(entry, 1, 1);
    return;
  }
  const std::size_t old_end = edit.offset + edit.removed;
  const std::size_t new_end = edit.offset + added;
  const auto shift = static_cast<std::ptrdiff_t>(added) - static_cast<std::ptrdiff_t>(edit.removed);
  // Old starts at or after the edit, where the new rows may meet them.
  const auto tail = std::lower_bound(edit.old_starts.begin(), edit.old_starts.end(), old_end);
  std::uint64_t new_count = 0;  // new rows from the restart
  std::uint64_t old_count = 0;  // old rows they stand for
  std::size_t met_at = 0;       // the new start where they met; 0: at the end
  bool met = false;
  std::size_t past = 0;
  const std::size_t restart = edit.old_starts.front();
  EachRow(entry, restart, [&](std::size_t begin, std::size_t) {
    if (begin >= new_end) {
      const std::size_t old = begin - static_cast<std::size_t>(shift);
      const auto it = std::lower_bound(tail, edit.old_starts.end(), old);
      if (it != edit.old_starts.end() && *it == old) {
        met = true;
        met_at = begin;
        old_count = static_cast<std::uint64_t>(it - edit.old_starts.begin());
        return false;
      }
      if (++past > kResyncRows) return false;
    }
    ++new_count;
    return true;
  });
  if (!met) {
    if (!edit.old_to_end || past > kResyncRows) {
      Replace(entry, 1, 1);  // the rows never met: count them all
      return;
    }
    old_count = edit.old_starts.size();  // both reached the entry's end
  }
  const std::uint64_t rows = edit.old_rows - old_count + new_count;
  const std::int64_t change = static_cast<std::int64_t>(rows) - static_cast<std::int64_t>(edit.old_rows);
  if (change != 0) rows_.Replace(entry, 1, std::span<const std::uint64_t>(&rows, 1));
  // The entry's marks: those before the restart stay, those the new rows
  // replaced go, those after where they met move with the text.
  if (std::vector<Mark>* marks = CachedMarks(entry)) {
    std::vector<Mark> kept;
    kept.reserve(marks->size() + 2);
    for (const Mark& m : *marks)
      if (m.start < restart) kept.push_back(m);
    kept.push_back({edit.restart_row, restart});
    if (met) {
      kept.push_back({edit.restart_row + new_count, met_at});
      const std::size_t old_met = met_at - static_cast<std::size_t>(shift);
      for (const Mark& m : *marks)
        if (m.start > old_met)
          kept.push_back({static_cast<std::uint64_t>(static_cast<std::int64_t>(m.row) + change),
                          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.start) + shift)});
    }
    *marks = std::move(kept);
  }
}

std::int64_t LogLayout::XOf(Pos p) const {
  if (p.entry >= size()) return 0;
  const Row row = RowOfPos(p);
  std::string scratch;
  return RowX(advance_, store_.Window(p.entry, row.begin, row.end, scratch), row, p.offset);
}

Pos LogLayout::AtRowX(std::uint64_t row, std::int64_t x) const {
  if (RowCount() == 0) return {};
  if (row >= RowCount()) return store_.Normalize({size() - 1, SIZE_MAX});
  const auto [entry, r] = Locate(row);
  const std::vector<Row>& rows = Rows(entry, r, 2);
  if (rows.empty()) return store_.Normalize({entry, SIZE_MAX});
  const Row rw = rows[0];
  const bool wrapped = rows.size() > 1 && rows[1].begin == rw.end;
  std::string scratch;
  const TextWindow text = store_.Window(entry, rw.begin, rw.end, scratch);
  std::int64_t cum = 0;
  for (std::size_t i = rw.begin; i < rw.end; ++i) {
    const std::int64_t a = advance_[static_cast<unsigned char>(text[i])];
    if (x < cum + a / 2) return {entry, i};
    cum += a;
  }
  if (wrapped && rw.end > rw.begin && text[rw.end - 1] == ' ') return {entry, rw.end - 1};
  return {entry, rw.end};
}

}  // namespace log_view
