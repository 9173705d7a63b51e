// The layout's rows stay those of a fresh layout of the same store through
// appends, replacements and edits inside long entries, and any stretch of a
// long entry's rows is what wrapping its whole text gives.
#include "shell/log_view/log_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shell/log_view/log_document.h"
#include "shell/log_view/log_store.h"
#include "tests/support/advances.h"

namespace log_view {
namespace {

using testing_support::UniformAdvances;

// ---- the row index stays right through appends and edits -------------

TEST(LogLayout, SyncStopsAtItsBudgetAndGoesOnNextTime) {
  LogStore store;
  LogLayout layout(store);
  layout.SetMetrics(UniformAdvances(), 4 * 64);
  for (int i = 0; i < 3; ++i) store.Add("0123456789");
  EXPECT_FALSE(layout.Sync(15));
  EXPECT_EQ(layout.size(), 2u);
  EXPECT_EQ(layout.RowCount(), 6u);
  EXPECT_TRUE(layout.Sync(15));
  EXPECT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout.RowCount(), 9u);
}

TEST(LogLayout, RowIndexMatchesAFreshLayoutThroughEdits) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab \r\n";
  auto random_text = [&](std::size_t max) {
    std::string s(rng() % max, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  LogStore store;
  LogLayout layout(store);
  layout.SetMetrics(UniformAdvances(), 4 * 64);
  for (int step = 0; step < 400; ++step) {
    const unsigned op = rng() % 4;
    if (op == 0 || store.empty()) {
      store.Add(random_text(12));
      if (rng() % 2) store.AddHexLine(random_text(5));
      layout.Sync();
    } else if (op == 1) {
      const Pos p = store.Normalize({rng() % store.size(), rng() % 12});
      store.Insert(p, random_text(6));
      layout.Replace(p.entry, 1, 1);
    } else {
      Pos a = store.Normalize({rng() % store.size(), rng() % 12});
      Pos b = store.Normalize({rng() % store.size(), rng() % 12});
      if (b < a) std::swap(a, b);
      store.Erase(a, b);
      layout.Replace(a.entry, b.entry - a.entry + 1, 1);
    }
    LogLayout fresh(store);
    fresh.SetMetrics(UniformAdvances(), 4 * 64);
    fresh.Sync();
    ASSERT_EQ(layout.size(), store.size());
    ASSERT_EQ(layout.RowCount(), fresh.RowCount()) << "step " << step;
    for (std::size_t i = 0; i < store.size(); ++i) ASSERT_EQ(layout.FirstRow(i), fresh.FirstRow(i));
  }
  // Every row is found in the entry that holds it.
  for (std::uint64_t row = 0; row < layout.RowCount(); ++row) {
    const auto [entry, r] = layout.Locate(row);
    ASSERT_LT(entry, store.size());
    EXPECT_LT(r, layout.Rows(entry).size());
  }
}

// Edits inside long entries lay out again only the rows around them: the
// rows, their count and the row of every position must stay what a fresh
// layout of the same text gives, wherever the edit is and whatever it
// joins or splits (spaces, wide boxes, CR LF made and broken).
TEST(LogLayout, EditsInsideLongEntriesMatchAFreshLayout) {
  std::mt19937 rng(11);
  const std::string alphabet = "abcdef   \r\n\x01";
  auto random_text = [&](std::size_t size) {
    std::string s(size, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  AdvanceTable advance = UniformAdvances();
  advance[1] = 3 * 64;  // a box, wider than a letter
  LogDocument doc;
  doc.SetMetrics(advance, 9 * 64);
  doc.Add(random_text(20000));
  doc.AddHexLine(random_text(3000));
  doc.Add(std::string(6000, ' ') + random_text(9000));
  doc.LayOut();
  const LogLayout& layout = doc.layout();
  for (int step = 0; step < 300; ++step) {
    const std::size_t entry = rng() % doc.store().size();
    const std::size_t size = doc.store().TextSize(entry);
    // Most edits are a key or two; some are pastes and cuts.
    const std::size_t length = rng() % 8 == 0 ? rng() % 3000 : rng() % 3;
    const Pos at{entry, rng() % 4 == 0 ? size : rng() % (size + 1)};
    if (rng() % 2) {
      doc.Insert(at, random_text(length));
    } else {
      doc.Erase(at, {entry, at.offset + length});
    }
    // Draw and place something in the entry, so that its row starts are kept.
    layout.Rows(entry, rng() % 50, 3);
    LogStore copy;
    std::string scratch;
    for (std::size_t i = 0; i < doc.store().size(); ++i) copy.Add(doc.store().Text(i, scratch));
    LogLayout fresh(copy);
    fresh.SetMetrics(advance, 9 * 64);
    fresh.Sync();
    ASSERT_EQ(layout.RowCount(), fresh.RowCount()) << "step " << step;
    const std::vector<Row> want = fresh.Rows(entry);
    const std::vector<Row> got = layout.Rows(entry);
    ASSERT_EQ(got.size(), want.size()) << "step " << step;
    for (std::size_t r = 0; r < want.size(); ++r) {
      ASSERT_EQ(got[r].begin, want[r].begin) << "step " << step << " row " << r;
      ASSERT_EQ(got[r].end, want[r].end) << "step " << step << " row " << r;
    }
    for (int k = 0; k < 20; ++k) {
      const Pos p{entry, rng() % (doc.store().TextSize(entry) + 1)};
      ASSERT_EQ(layout.RowInEntry(p), fresh.RowInEntry(p)) << "step " << step;
    }
  }
}

// A long entry's rows are worked out from kept row starts, and a hex line's
// from its block: any stretch of them, and the row of any position, must be
// what wrapping the whole text gives.
struct LongEntry {
  const char* name;
  bool hex;
  std::string bytes;
  std::int64_t width;  // 1/64 px
};

void PrintTo(const LongEntry& c, std::ostream* out) { *out << c.name; }

std::string RandomBytes(std::size_t size, unsigned seed, std::string_view alphabet = {}) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = alphabet.empty() ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
  return out;
}

class LongEntries : public ::testing::TestWithParam<LongEntry> {};

TEST_P(LongEntries, AnyRowsMatchWrappingTheWholeText) {
  std::mt19937 rng(5);
  AdvanceTable advance;
  for (auto& a : advance) a = static_cast<std::int32_t>(64 + rng() % 512);
  advance['\r'] = 0;
  advance['\n'] = 0;
  LogStore store;
  store.Add("before");
  if (GetParam().hex) {
    store.AddHexLine(GetParam().bytes);
  } else {
    store.Add(GetParam().bytes);
  }
  store.Add("after");
  LogLayout layout(store);
  layout.SetMetrics(advance, GetParam().width);
  layout.Sync();

  const std::size_t entry = 1;
  std::string scratch;
  const std::string text(store.Text(entry, scratch));
  std::vector<Row> all;
  WrapText(advance, GetParam().width, text, all);
  ASSERT_GT(all.size(), 200u) << "the entry must be long enough to need kept row starts";
  ASSERT_EQ(layout.FirstRow(entry + 1) - layout.FirstRow(entry), all.size());

  const std::size_t last = all.size() - 1;
  for (const std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{130}, last - 2, last}) {
    const std::vector<Row> got = layout.Rows(entry, first, 5);
    ASSERT_EQ(got.size(), std::min<std::size_t>(5, all.size() - first)) << "from row " << first;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].begin, all[first + k].begin) << "row " << first + k;
      EXPECT_EQ(got[k].end, all[first + k].end) << "row " << first + k;
      const TextWindow window = store.Window(entry, got[k].begin, got[k].end, scratch);
      EXPECT_EQ(window.Part(got[k].begin, got[k].end), text.substr(got[k].begin, got[k].end - got[k].begin));
    }
  }
  EXPECT_TRUE(layout.Rows(entry, all.size(), 3).empty());
  for (std::size_t r = 0; r < all.size(); r += 7) {
    for (const std::size_t offset : {all[r].begin, all[r].end}) {
      const auto it = std::upper_bound(all.begin(), all.end(), offset,
                                       [](std::size_t off, const Row& row) { return off < row.begin; });
      EXPECT_EQ(layout.RowInEntry({entry, offset}), static_cast<std::size_t>(it - all.begin()) - 1) << offset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LongEntries,
    ::testing::Values(LongEntry{"WordsAndBreaks", false, RandomBytes(30000, 1, "abc de\r\nf   \n\r"), 40 * 64},
                      LongEntry{"OneLongWord", false, RandomBytes(20000, 2, "xyz"), 25 * 64},
                      LongEntry{"HexLineOfRandomBytes", true, RandomBytes(6000, 3), 60 * 64},
                      LongEntry{"HexLineNarrowerThanAGroup", true, RandomBytes(3000, 4), 9 * 64}),
    [](const ::testing::TestParamInfo<LongEntry>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace log_view
