// The layout counts rows without wrapping (TextRows for texts, HexRows for
// hex lines, from the block alone); every count must be the number of rows
// that wrapping the text gives, whatever the advances, the width and where
// spaces and line breaks fall against the counters' 16-byte steps, on the
// every row kernel this processor runs; and the kernel chosen for it must
// be the best it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/hex_line.h"
#include "shell/log_view/hex_rows.h"
#include "shell/log_view/row_kernel.h"
#include "shell/log_view/row_metrics.h"
#include "shell/log_view/shown_chars.h"
#include "shell/log_view/text_rows.h"
#include "shell/log_view/wrap_rule.h"
#include "tests/support/advances.h"

namespace log_view {
namespace {

using testing_support::UniformAdvances;

using namespace std::string_literals;

std::size_t WrappedRowCount(const AdvanceTable& advance, std::int64_t width, std::string_view text) {
  std::vector<Row> rows;
  WrapText(advance, width, text, rows);
  return rows.size();
}

// Glyphs of 3 to 11 px with fractions, and the boxes of control bytes
// wider (or, with box < 0, narrower) than any glyph.
AdvanceTable Proportional(std::int32_t box) {
  AdvanceTable t;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    t[byte] = (3 + (b * 37) % 9) * 64 + (b % 3) * 21;
    if (IsPlaceholder(byte)) t[byte] = box < 0 ? 64 : box;
  }
  t['\r'] = t['\n'] = 0;
  return t;
}

struct Table {
  const char* name;
  AdvanceTable advance;
};

const std::vector<Table>& Tables() {
  static const std::vector<Table> tables = [] {
    std::vector<Table> t{{"unit", UniformAdvances(64)},
                         {"proportional, wide boxes", Proportional(15 * 64)},
                         {"proportional, narrow boxes", Proportional(-1)}};
    AdvanceTable zero_space = Proportional(13 * 64);
    zero_space[' '] = 0;
    zero_space['a'] = 0;
    t.push_back({"zero-width space and letter", zero_space});
    // A negative advance: no stretch may be judged by its sum alone.
    AdvanceTable negative = Proportional(9 * 64);
    negative['n'] = -200;
    t.push_back({"a negative advance", negative});
    // The vector kernel splits advances into two bytes: the widest it
    // takes, and one past it (left to the portable one).
    t.push_back({"boxes as wide as 16 bits hold", Proportional(0xFFFF)});
    AdvanceTable wider = Proportional(0xFFFF);
    wider['W'] = 0x10000 + 64;
    t.push_back({"a glyph wider than 16 bits hold", wider});
    return t;
  }();
  return tables;
}

// In 1/64 px: none, narrower than a character, about one, a few, a window's
// log, more than most texts.
constexpr std::int64_t kWidths[] = {-64, 0, 63, 64, 65, 7 * 64 + 5, 20 * 64, 437 * 64, 4000 * 64};

// Every kernel this processor runs (the portable one always).
std::vector<const RowKernel*> Kernels() {
  std::vector<const RowKernel*> out;
  for (const RowKernel* kernel : RowKernels())
    if (kernel->supported()) out.push_back(kernel);
  return out;
}

std::string Name(const RowKernel* kernel) { return std::string(kernel->name) + " kernel"; }

std::string Random(std::size_t size, unsigned seed, std::string_view alphabet = {}) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = alphabet.empty() ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
  return out;
}

struct TextCase {
  const char* name;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TextRowCount : public testing::TestWithParam<TextCase> {};

TEST_P(TextRowCount, EqualsWrappingAtEveryWidthAndAdvances) {
  const std::string& text = GetParam().text;
  for (const Table& table : Tables()) {
    for (const std::int64_t width : kWidths) {
      const std::size_t wrapped = WrappedRowCount(table.advance, width, text);
      for (const RowKernel* kernel : Kernels()) {
        EXPECT_EQ(TextRows(table.advance, width, *kernel).Count(text), wrapped)
            << table.name << ", width " << width << ", " << Name(kernel);
      }
      EXPECT_EQ(CountTextRows(table.advance, width, text), wrapped) << table.name << ", width " << width;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextRowCount,
    testing::Values(
        TextCase{"Empty", ""}, TextCase{"OneChar", "x"}, TextCase{"BreakOnly", "\n"},
        TextCase{"LongWord", std::string(1000, 'w')},
        TextCase{"Words", "the quick brown fox jumps over the lazy dog, then naps a while in the sun "s +
                              "and the dog never wakes up at all; the fox runs off into the wood again."},
        TextCase{"SpacesAtEdges", std::string(40, ' ') + "middle" + std::string(37, ' ')},
        TextCase{"SpaceEndingEachStep", std::string(15, 'a') + " " + std::string(15, 'b') + " " + std::string(40, 'c')},
        TextCase{"SpaceStartingEachStep", std::string(1, ' ') + std::string(15, 'a') + " " + std::string(15, 'b') + std::string(40, 'c')},
        TextCase{"CrLfAcrossASteps", std::string(15, 'a') + "\r\n" + std::string(30, 'b') + "\r\r\n\n\r" + "c"},
        TextCase{"BreaksOfEveryKind", "ab\r\ncd\ref\ngh\n\rij\r\n"},
        TextCase{"BoxesAndGlyphs", Random(500, 1, "\x01\x02\x1B\x7F\x85\x9Fxyz"s)},
        TextCase{"SparseSpaces", Random(3000, 2, std::string(40, 'q') + " ")},
        TextCase{"ManySpaces", Random(3000, 3, "ab     ")},
        TextCase{"ZeroWidthRuns", Random(2000, 4, "aaaaaaaaab ")},
        TextCase{"NegativeAdvances", Random(2000, 5, "nnnnx y")},
        TextCase{"RandomBytes", Random(5000, 6)},
        TextCase{"VeryLongLine", Random(200000, 7, "abcdefghijklmnopqrstuvwxyz0123456789")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Many short random texts, so that breaks and spaces fall at every place of
// a 16-byte step, at random widths.
TEST(TextRowCount, RandomTextsAtRandomWidths) {
  std::mt19937 rng(17);
  const std::string alphabets[] = {"ab \r\n", "abcdefgh ", "\x01x  \n"s, "xyz", ""};
  for (int round = 0; round < 3000; ++round) {
    const std::string& alphabet = alphabets[rng() % std::size(alphabets)];
    const std::string text = Random(rng() % 120, static_cast<unsigned>(rng()), alphabet);
    const Table& table = Tables()[rng() % Tables().size()];
    const auto width = static_cast<std::int64_t>(rng() % (30 * 64)) - 64;
    const std::size_t wrapped = WrappedRowCount(table.advance, width, text);
    for (const RowKernel* kernel : Kernels()) {
      ASSERT_EQ(TextRows(table.advance, width, *kernel).Count(text), wrapped)
          << table.name << ", width " << width << ", round " << round << ", " << Name(kernel);
    }
  }
}

// ---- which kernels run ------------------------------------------------

// What each kernel needs of the processor, as Linux names it in
// /proc/cpuinfo: asked of the system rather than of the kernels' own
// checks, so that a check that wrongly says no cannot leave a kernel
// untested where the processor has it.
struct KernelNeeds {
  std::string kernel;
  std::vector<std::string> flags;
};

const std::vector<KernelNeeds>& Needs() {
  static const std::vector<KernelNeeds> needs = {
      {"avx512vbmi", {"avx512f", "avx512bw", "avx512vl", "avx512vbmi"}},
      {"portable", {}},
  };
  return needs;
}

TEST(RowKernels, TheBestOneThisProcessorRunsIsChosen) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "no /proc/cpuinfo flags to say what this processor has";
  std::istringstream words(line.substr(line.find(':') + 1));
  const std::vector<std::string> flags{std::istream_iterator<std::string>(words), {}};
  const auto has = [&](const std::string& flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };

  const auto kernels = RowKernels();
  const auto rank = [&](const RowKernel* kernel) { return std::find(kernels.begin(), kernels.end(), kernel) - kernels.begin(); };
  for (const RowKernel* kernel : kernels) {
    EXPECT_TRUE(std::any_of(Needs().begin(), Needs().end(), [&](const KernelNeeds& n) { return n.kernel == kernel->name; }))
        << "say here what the " << kernel->name << " kernel needs of the processor";
  }
  std::string tested;
  for (const KernelNeeds& need : Needs()) {
    const bool runs_here = std::all_of(need.flags.begin(), need.flags.end(), has);
    const auto it = std::find_if(kernels.begin(), kernels.end(),
                                 [&](const RowKernel* kernel) { return need.kernel == kernel->name; });
    if (it == kernels.end()) {
      EXPECT_FALSE(runs_here) << "this processor has what the " << need.kernel << " kernel needs, but it is not built in";
      continue;
    }
    EXPECT_EQ((*it)->supported(), runs_here) << need.kernel;
    if (!runs_here) continue;
    EXPECT_LE(rank(&BestRowKernel()), rank(*it))
        << "this processor runs the " << need.kernel << " kernel, but the choice is " << BestRowKernel().name;
    tested += tested.empty() ? need.kernel : ", " + need.kernel;
  }
  std::cout << "row kernels this processor runs, each tested: " << tested << "; chosen: " << BestRowKernel().name
            << "\n";
}

// ---- hex lines -------------------------------------------------------

// The advances of the sixteen digits (then the rest of a unit table).
AdvanceTable DigitAdvances(const std::array<std::int32_t, 16>& digits, std::int32_t space) {
  AdvanceTable t = UniformAdvances(64);
  for (std::size_t d = 0; d < 16; ++d) t[static_cast<unsigned char>("0123456789ABCDEF"[d])] = digits[d];
  t[' '] = space;
  return t;
}

struct HexCase {
  const char* name;
  AdvanceTable advance;
  bool uniform;  // every digit as wide: the count is a division
};

void PrintTo(const HexCase& c, std::ostream* out) { *out << c.name; }

class HexRowCount : public testing::TestWithParam<HexCase> {};

TEST_P(HexRowCount, EqualsWrappingTheHexText) {
  const AdvanceTable& advance = GetParam().advance;
  const std::string random = Random(4000, 8);
  for (const std::int64_t width : {2 * 64, 9 * 64, 9 * 64 + 1, 60 * 64 + 17, 437 * 64, 4000 * 64}) {
    const HexRows hex(advance, width);
    if (!hex.Usable()) continue;  // a group wider than a row: the text is wrapped then
    EXPECT_EQ(hex.Uniform(), GetParam().uniform);
    const std::size_t sure = hex.SureGroups();
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, sure - 1, sure, sure + 1, 2 * sure, 2 * sure + 1,
                                   std::size_t{777}, random.size()}) {
      const std::string_view block = std::string_view(random).substr(0, std::min(size, random.size()));
      std::string text(console::HexLineSize(block.size()), ' ');
      console::WriteHexLine(block, text.data());
      EXPECT_EQ(CountHexRows(advance, width, block), WrappedRowCount(advance, width, text))
          << "width " << width << ", " << block.size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Digits, HexRowCount,
    testing::Values(
        HexCase{"AllDigitsAlike", DigitAdvances({380, 380, 380, 380, 380, 380, 380, 380, 380, 380, 380, 380, 380,
                                                 380, 380, 380},
                                                190),
                true},
        // As in a proportional font: 0-9 share one advance, A-F do not.
        HexCase{"LettersWiderThanFigures", DigitAdvances({379, 379, 379, 379, 379, 379, 379, 379, 379, 379, 455, 455,
                                                          493, 493, 455, 417},
                                                         190),
                false},
        HexCase{"EveryDigitItsOwn", DigitAdvances({300, 310, 320, 330, 340, 350, 360, 370, 380, 390, 400, 410, 420,
                                                   430, 440, 450},
                                                  0),
                false},
        HexCase{"ZeroWidthDigits", DigitAdvances({}, 0), true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace log_view
