// What counting the rows of received blocks costs per byte, beside two
// floors measured on the same bytes in the same run: memchr for a line
// break (reading the bytes at memory speed) and a plain sum of the bytes'
// advances (one table look-up per byte, nothing else). The counts of the
// log's layout (TextRows, on the best kernel this processor has and on the
// portable one, and HexRows::Count) are set beside the loops that hand out
// the rows themselves, for drawing (the text wrapped line by line,
// CountLineRows over ForEachLine; a hex line's rows, HexRows::From), which
// must all give the same counts.
//
//   bench_row_count [--scale=small|full] [--repeat=N]
//
// Advances as in an 8 pt proportional font with the metrics of Arial at
// 96 dpi (figures 5.9 px, A to F 6.5 to 7.7 px, space 3 px, boxes of control
// bytes 12 px); rows 437 px wide, as in the window's log.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "shell/log_view/hex_rows.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/row_kernel.h"
#include "shell/log_view/shown_chars.h"
#include "shell/log_view/text_rows.h"
#include "shell/log_view/wrap_rule.h"

namespace {

using log_view::AdvanceTable;

AdvanceTable FontLikeAdvances() {
  // Widths in 1/1000 em of the printable ASCII characters, space to '~'.
  static constexpr int kAscii[95] = {
      278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
      556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778,
      722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
      278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
      556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
  const double em = 8.0 * 96.0 / 72.0 * 64.0;  // 1/64 px
  AdvanceTable t;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    int per_mille = 556;  // Latin-1 letters: about a figure's width
    if (b >= 0x20 && b < 0x7F) per_mille = kAscii[b - 0x20];
    t[byte] = static_cast<std::int32_t>(per_mille * em / 1000.0);
    if (log_view::IsPlaceholder(byte)) t[byte] = 12 * 64;
  }
  t['\r'] = t['\n'] = 0;
  return t;
}

std::string RandomText(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out;
  out.reserve(size + 128);
  while (out.size() < size) {
    const std::size_t line = 20 + rng() % 80;
    const std::size_t start = out.size();
    while (out.size() - start < line) {
      const std::size_t word = 1 + rng() % 9;
      for (std::size_t k = 0; k < word; ++k) out += static_cast<char>('a' + rng() % 26);
      out += ' ';
    }
    out += "\r\n";
  }
  out.resize(size);
  return out;
}

struct Input {
  const char* name;
  std::string bytes;
  std::size_t block;  // entries of this many bytes
};

template <class F>
double NsPerByte(const Input& in, int rounds, F&& count, std::uint64_t& sink) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = bench::Clock::now();
    std::uint64_t total = 0;
    for (std::size_t at = 0; at < in.bytes.size(); at += in.block) {
      total += count(std::string_view(in.bytes).substr(at, in.block));
    }
    const double s = bench::Seconds(bench::Clock::now() - start);
    best = std::min(best, s);
    sink += total;
  }
  return best * 1e9 / static_cast<double>(in.bytes.size());
}

std::uint64_t Total(const Input& in, const auto& count) {
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < in.bytes.size(); at += in.block) {
    total += count(std::string_view(in.bytes).substr(at, in.block));
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, "(none)");
  const std::size_t size = options.small ? std::size_t{1} << 20 : std::size_t{16} << 20;
  const int repeat = std::max(1, options.repeat == 0 ? 3 : options.repeat);
  const int rounds = options.small ? 1 : 5;
  const AdvanceTable advance = FontLikeAdvances();
  const std::int64_t width = 437 * 64;
  const log_view::TextRows text_rows(advance, width);
  const log_view::HexRows hex_rows(advance, width);
  const log_view::TextRows text_portable(advance, width, log_view::kPortableRowKernel);

  const std::vector<Input> inputs = {
      {"random bytes, 64 KiB blocks", bench::RandomBytes(size, 7), 64 * 1024},
      {"random bytes, 62-byte blocks", bench::RandomBytes(size / 4, 8), 62},
      {"words, lines of 20-100, 4 KiB blocks", RandomText(size, 9), 4096},
  };

  // The counts before and after, for one block.
  const auto text_before = [&](std::string_view block) {
    std::size_t n = 0;
    log_view::ForEachLine(block, [&](std::size_t b, std::size_t e) {
      n += log_view::CountLineRows(advance, width, block, b, e);
    });
    return n;
  };
  const auto text_after = [&](std::string_view block) { return text_rows.Count(block); };
  const auto hex_before = [&](std::string_view block) {
    std::size_t n = 0;
    hex_rows.From(block, 0, [&](std::size_t, std::size_t) {
      ++n;
      return true;
    });
    return n;
  };
  const auto hex_after = [&](std::string_view block) { return hex_rows.Count(block); };
  const auto text_port = [&](std::string_view block) { return text_portable.Count(block); };

  const auto find_break = [](std::string_view block) {
    std::size_t n = 0;
    for (const char* p = block.data(); (p = static_cast<const char*>(std::memchr(
                                            p, '\n', static_cast<std::size_t>(block.data() + block.size() - p))));
         ++p)
      ++n;
    return n;
  };
  const auto advance_sum = [&](std::string_view block) {
    std::uint64_t s = 0;
    for (const char c : block) s += static_cast<std::uint64_t>(advance[static_cast<unsigned char>(c)]);
    return s;
  };

  std::printf("bench_row_count: %zu MiB of each input, rows %lld px wide; ns per byte, best of %d, %d runs\n",
              size >> 20, static_cast<long long>(width / 64), rounds, repeat);
  std::printf("text new: on the %s kernel; text port.: on the portable kernel\n",
              text_rows.kernel() != nullptr ? text_rows.kernel()->name : "(none)");
  std::uint64_t sink = 0;
  int status = 0;
  for (const Input& in : inputs) {
    if (Total(in, text_before) != Total(in, text_after) || Total(in, hex_before) != Total(in, hex_after) ||
        Total(in, text_before) != Total(in, text_port)) {
      std::printf("%s: the counts differ\n", in.name);
      status = 1;
    }
    std::printf("\n%s (%llu text rows, %llu hex rows)\n", in.name,
                static_cast<unsigned long long>(Total(in, text_after)),
                static_cast<unsigned long long>(Total(in, hex_after)));
    std::printf("  %-6s %9s %9s %9s %10s %9s %9s %9s %14s %14s\n", "run", "memchr", "adv.sum", "text old",
                "text port.", "text new", "hex old", "hex new", "text new/sum", "hex new/sum");
    for (int r = 0; r < repeat; ++r) {
      const double mem = NsPerByte(in, rounds, find_break, sink);
      const double sum = NsPerByte(in, rounds, advance_sum, sink);
      const double t0 = NsPerByte(in, rounds, text_before, sink);
      const double tp = NsPerByte(in, rounds, text_port, sink);
      const double t1 = NsPerByte(in, rounds, text_after, sink);
      const double h0 = NsPerByte(in, rounds, hex_before, sink);
      const double h1 = NsPerByte(in, rounds, hex_after, sink);
      std::printf(
          "  %-6d %9.3f %9.3f %9.3f %10.3f %9.3f %9.3f %9.3f %13.2fx %13.2fx   text new %.2fx faster than port.\n",
          r + 1, mem, sum, t0, tp, t1, h0, h1, t1 / sum, h1 / sum, tp / t1);
    }
  }
  if (sink == 0) std::printf("(nothing counted)\n");
  return status;
}
