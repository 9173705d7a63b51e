// The log's entry records, row totals and character index live in pages.
// Small pages put page ends everywhere: whatever is appended, edited,
// sliced or cleared, the paged structures must read as a plain model of
// the same log.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/hex_line.h"
#include "shell/log_view/char_index.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/paged_totals.h"
#include "shell/log_view/log_layout.h"
#include "tests/support/advances.h"

namespace log_view {
namespace {

using testing_support::UniformAdvances;

// ---- running totals ------------------------------------------------------

// Checks every item's start and count, and that every total at an item's
// edges is found in that item.
void ExpectMatches(const PagedTotals& totals, const std::vector<std::uint64_t>& model) {
  ASSERT_EQ(totals.size(), model.size());
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(totals.Start(i), start) << "item " << i;
    ASSERT_EQ(totals.Count(i), model[i]) << "item " << i;
    if (model[i] > 0) {
      ASSERT_EQ(totals.Find(start), i);
      ASSERT_EQ(totals.Find(start + model[i] - 1), i);
    }
    start += model[i];
  }
  EXPECT_EQ(totals.Total(), start);
  EXPECT_EQ(totals.Start(model.size()), start);
  EXPECT_EQ(totals.Find(start), model.size());
}

struct TotalsCase {
  const char* name;
  std::size_t page_items;
  std::vector<std::uint64_t> counts;  // drawn from at random
  friend void PrintTo(const TotalsCase& c, std::ostream* os) { *os << c.name; }
};

class Totals : public testing::TestWithParam<TotalsCase> {};

TEST_P(Totals, ReadAsAPlainListThroughAppendsReplacesAndTruncations) {
  const TotalsCase& c = GetParam();
  std::mt19937 rng(5);
  auto draw = [&] { return c.counts[rng() % c.counts.size()]; };
  PagedTotals totals(c.page_items);
  std::vector<std::uint64_t> model;
  for (int step = 0; step < 300; ++step) {
    const auto op = rng() % 8;
    if (op < 4 || model.empty()) {
      const std::uint64_t n = draw();
      totals.Append(n);
      model.push_back(n);
    } else if (op < 7) {
      const std::size_t first = rng() % (model.size() + 1);
      const std::size_t old_count = std::min<std::size_t>(rng() % 4, model.size() - first);
      std::vector<std::uint64_t> fresh(rng() % 4);
      for (std::uint64_t& n : fresh) n = draw();
      totals.Replace(first, old_count, fresh);
      const auto at = model.begin() + static_cast<std::ptrdiff_t>(first);
      model.erase(at, at + static_cast<std::ptrdiff_t>(old_count));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(first), fresh.begin(), fresh.end());
    } else {
      const std::size_t n = model.size() - std::min<std::size_t>(model.size(), rng() % 6);
      totals.Truncate(n);
      model.resize(n);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectMatches(totals, model)) << "step " << step;
  }
  totals.Clear();
  model.clear();
  ASSERT_NO_FATAL_FAILURE(ExpectMatches(totals, model));
  for (int i = 0; i < 40; ++i) {
    model.push_back(draw());
    totals.Append(model.back());
  }
  ASSERT_NO_FATAL_FAILURE(ExpectMatches(totals, model));
}

constexpr std::uint64_t k4G = std::uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Pages, Totals,
    testing::Values(TotalsCase{"OneItemPages", 1, {1, 2, 3}},
                    TotalsCase{"SmallPages", 3, {1, 1, 2, 7}},
                    TotalsCase{"ZeroCounts", 4, {0, 0, 1, 5}},
                    // Starts past 32 bits inside a page: a fresh page begins there.
                    TotalsCase{"CountsNear4G", 5, {1, k4G - 1, k4G, k4G + 1, 3}},
                    TotalsCase{"CountsFar Past4G", 64, {k4G * 1000, 2, 0}},
                    TotalsCase{"FullSizePages", PagedTotals::kPageItems, {1, 2, k4G / 3}}),
    [](const testing::TestParamInfo<TotalsCase>& param) {
      std::string name = param.param.name;
      std::erase(name, ' ');
      return name;
    });

// ---- entry records ---------------------------------------------------------

// The log as a plain list: each entry's kind and text (a hex line's text is
// its hex form), and a hex line's block.
struct ModelEntry {
  LogStore::Kind kind;
  std::string text;
  std::string block;
};

std::string HexOf(const std::string& block) {
  std::string out(console::HexLineSize(block.size()), ' ');
  console::WriteHexLine(block, out.data());
  return out;
}

void ExpectMatches(const LogStore& store, const std::vector<ModelEntry>& model) {
  ASSERT_EQ(store.size(), model.size());
  std::string scratch;
  // In order, backwards, and by strides: entries are found from the one
  // found last, or searched for.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < model.size(); ++i) order.push_back(i);
  for (std::size_t i = model.size(); i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < model.size(); i += 3) order.push_back(i);
  for (const std::size_t i : order) {
    ASSERT_EQ(store.kind(i), model[i].kind) << "entry " << i;
    ASSERT_EQ(store.TextSize(i), model[i].text.size()) << "entry " << i;
    ASSERT_EQ(store.Text(i, scratch), model[i].text) << "entry " << i;
    if (model[i].kind == LogStore::Kind::kHex) {
      ASSERT_EQ(store.Block(i), model[i].block) << "entry " << i;
    }
  }
  // What the budget reads is a running count: it must be what a walk over
  // every record sums.
  ASSERT_EQ(store.MemoryBytes(), store.MemoryBytesRecounted());
}

void AddReceived(LogStore& store, std::vector<ModelEntry>& model, const std::string& block) {
  std::copy(block.begin(), block.end(), store.BlockRoom(block.size()));
  store.AddBlock(block.size());
  model.push_back({LogStore::Kind::kText, block, {}});
  model.push_back({LogStore::Kind::kHex, HexOf(block), block});
}

// Received blocks, notices and hex lines of their own, typed into and
// joined across entries, in pages of every small size: each step must
// leave the store reading as the model, and a block's two entries still
// sharing their bytes where neither was edited.
class Records : public testing::TestWithParam<std::size_t> {};

TEST_P(Records, ReadAsAPlainListThroughAddsAndEdits) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  const std::string alphabet = "ab\r\n\x01 ";
  auto random_text = [&](std::size_t most) {
    std::string s(rng() % (most + 1), ' ');
    for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
    return s;
  };
  LogStore store(GetParam());
  std::vector<ModelEntry> model;
  for (int step = 0; step < 400; ++step) {
    const auto op = rng() % 10;
    if (op < 3 || model.empty()) {
      AddReceived(store, model, random_text(5));
    } else if (op == 3) {
      const std::string notice = random_text(8);
      store.Add(notice);
      model.push_back({LogStore::Kind::kText, notice, {}});
    } else if (op == 4) {
      // A hex line of its own, or the hex line of the text just added.
      const bool same = !model.empty() && model.back().kind == LogStore::Kind::kText && rng() % 2;
      const std::string block = same ? model.back().text : random_text(4);
      store.AddHexLine(block);
      model.push_back({LogStore::Kind::kHex, HexOf(block), block});
    } else if (op < 7) {
      const Pos p = store.Normalize({rng() % store.size(), rng() % 8});
      const std::string bytes = random_text(3);
      const Pos end = store.Insert(p, bytes);
      ASSERT_EQ(end.entry, p.entry);
      model[p.entry].text.insert(p.offset, bytes);
      model[p.entry].kind = LogStore::Kind::kTyped;
    } else {
      // Mostly short spans, sometimes across many pages.
      const std::size_t span = rng() % 4 == 0 ? rng() % store.size() : rng() % 4;
      Pos a = store.Normalize({rng() % store.size(), rng() % 8});
      Pos b = store.Normalize({std::min(store.size() - 1, a.entry + span), rng() % 8});
      if (b < a) std::swap(a, b);
      if (!(a < b)) continue;
      store.Erase(a, b);
      ModelEntry& head = model[a.entry];
      head.text = head.text.substr(0, a.offset) + model[b.entry].text.substr(b.offset);
      head.kind = LogStore::Kind::kTyped;
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(a.entry + 1),
                  model.begin() + static_cast<std::ptrdiff_t>(b.entry + 1));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectMatches(store, model)) << "step " << step;
  }
  // A slice reads as its part of the log, and keeps reading so after the
  // store is cleared and filled again.
  Pos from = store.Normalize({store.size() / 3, 0});
  Pos to = store.End();
  const LogStore slice = store.Slice(from, to);
  const std::vector<ModelEntry> sliced(model.begin() + static_cast<std::ptrdiff_t>(store.size() / 3), model.end());
  ASSERT_NO_FATAL_FAILURE(ExpectMatches(slice, sliced));
  store.Clear();
  model.clear();
  ASSERT_NO_FATAL_FAILURE(ExpectMatches(store, model));
  for (int i = 0; i < 50; ++i) AddReceived(store, model, std::string(static_cast<std::size_t>(i % 7), 'z'));
  ASSERT_NO_FATAL_FAILURE(ExpectMatches(store, model));
  ASSERT_NO_FATAL_FAILURE(ExpectMatches(slice, sliced));
}

INSTANTIATE_TEST_SUITE_P(PageSizes, Records, testing::Values(1, 2, 3, 5, 33, LogStore::kPageRecords));

// Editing one half of a received block leaves the other half reading the
// block's bytes where they are, at whichever end of a page the block lies.
TEST(Records, AnEditedHalfLeavesTheOtherOnTheBlocksBytes) {
  for (const std::size_t page : {1u, 2u, 3u}) {
    for (const std::size_t half : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "page " << page << " half " << half);
      LogStore store(page);
      for (const char* block : {"one", "two", "six"}) {
        std::copy_n(block, 3, store.BlockRoom(3));
        store.AddBlock(3);
      }
      std::string scratch;
      const char* bytes = store.Text(2, scratch).data();
      store.Insert({2 + half, 0}, "x");
      EXPECT_EQ(store.kind(2 + half), LogStore::Kind::kTyped);
      if (half == 0) {
        EXPECT_EQ(store.Block(3).data(), bytes);
        EXPECT_EQ(store.Text(3, scratch), "74 77 6F ");
      } else {
        EXPECT_EQ(store.Text(2, scratch).data(), bytes);
        EXPECT_EQ(store.Text(3, scratch), "x74 77 6F ");
      }
      EXPECT_EQ(store.Text(4, scratch), "six");
      EXPECT_EQ(store.Block(5), "six");
    }
  }
}

// An edit reserves what it holds. Typing into one half of a received block
// splits its record in two, so the page that holds it is rewritten; the
// pages it becomes are reserved to what they hold (a full page splits into
// two half-full ones), and only the last page keeps room, for what arrives
// next. Erasing everything typed leaves what an empty log holds.
class EditedRecords : public testing::TestWithParam<std::size_t> {};

TEST_P(EditedRecords, ReserveWhatTheyHoldAndGoWhenErased) {
  const std::size_t page = GetParam();
  // Whole pages and a part of one; at the full page size, a few full pages
  // and a few hundred edits are enough to split every one of them.
  const std::size_t blocks = page < 64 ? 3 * page + 5 : 2 * page + 100;
  const std::size_t edits = page < 64 ? blocks : 300;
  LogStore store(page);
  for (std::size_t i = 0; i < blocks; ++i) {
    std::copy_n("block", 5, store.BlockRoom(5));
    store.AddBlock(5);
  }
  std::vector<std::size_t> order(blocks);
  for (std::size_t i = 0; i < blocks; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(page)));
  order.resize(edits);
  std::size_t typed = 0;
  for (const std::size_t block : order) {
    // The text half of some blocks, the hex half of the others.
    const std::size_t entry = 2 * block + block % 2;
    store.Insert({entry, 0}, "x");
    ++typed;
    // The model: a record per block, one more per edited half; room only
    // in the last page.
    ASSERT_EQ(store.Records(), blocks + typed) << "after " << typed << " edits";
    ASSERT_LE(store.ReservedRecords(), store.Records() + page) << "after " << typed << " edits";
    ASSERT_EQ(store.MemoryBytes(), store.MemoryBytesRecounted());
  }
  // A second key into an edited entry changes its text, not the records.
  const std::size_t reserved = store.ReservedRecords();
  store.Insert({2 * order.front() + order.front() % 2, 1}, "y");
  EXPECT_EQ(store.ReservedRecords(), reserved);

  store.Erase(store.Begin(), store.End());
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store.Records(), 1u);
  EXPECT_EQ(store.MemoryBytes(), store.MemoryBytesRecounted());
  LogStore empty(page);
  empty.Insert({}, "");
  EXPECT_LE(store.MemoryBytes() - store.Arena()->Reserved(), empty.MemoryBytes() - empty.Arena()->Reserved() + 1024);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, EditedRecords, testing::Values(1, 2, 3, 5, 33, LogStore::kPageRecords));

// A one-byte block costs its record (12 bytes and a little), not two.
TEST(Records, AOneByteBlockCostsOneRecord) {
  LogStore store;
  const std::size_t blocks = 100000;
  for (std::size_t i = 0; i < blocks; ++i) {
    *store.BlockRoom(1) = 'x';
    store.AddBlock(1);
  }
  const double per_block = static_cast<double>(store.IndexBytes()) / blocks;
  EXPECT_GE(per_block, 12.0);
  EXPECT_LT(per_block, 13.0);
}

// ---- the layout's rows and the character index across pages ---------------

// Through appends and edits that join entries across pages, a layout and a
// character index with small pages give the same rows and offsets as ones
// made afresh, and find every row and character in the entry that holds it.
TEST(PagedIndexes, MatchAFreshIndexThroughEdits) {
  std::mt19937 rng(17);
  const std::string alphabet = "abc \r\n";
  auto random_text = [&](std::size_t most) {
    std::string s(rng() % (most + 1), ' ');
    for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (const std::size_t page : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    LogStore store(page);
    LogLayout layout(store, page);
    layout.SetMetrics(UniformAdvances(), 3 * 64);
    CharIndex chars(store, page);
    for (int step = 0; step < 150; ++step) {
      const auto op = rng() % 4;
      if (op < 2 || store.empty()) {
        const std::string block = random_text(9);
        std::copy(block.begin(), block.end(), store.BlockRoom(block.size()));
        store.AddBlock(block.size());
        if (rng() % 3 == 0) store.Add(random_text(4));
        layout.Sync();
        chars.Sync(store.size());
      } else if (op == 2) {
        const Pos p = store.Normalize({rng() % store.size(), rng() % 8});
        store.Insert(p, random_text(5));
        layout.Replace(p.entry, 1, 1);
        chars.Replace(p.entry, 1, 1);
      } else {
        Pos a = store.Normalize({rng() % store.size(), rng() % 8});
        Pos b = store.Normalize({std::min(store.size() - 1, a.entry + rng() % 9), rng() % 8});
        if (b < a) std::swap(a, b);
        store.Erase(a, b);
        layout.Replace(a.entry, b.entry - a.entry + 1, 1);
        chars.Replace(a.entry, b.entry - a.entry + 1, 1);
      }
      LogLayout fresh(store);
      fresh.SetMetrics(UniformAdvances(), 3 * 64);
      fresh.Sync();
      CharIndex fresh_chars(store);
      fresh_chars.Sync(store.size());
      ASSERT_EQ(layout.size(), store.size());
      ASSERT_EQ(store.MemoryBytes(), store.MemoryBytesRecounted()) << "step " << step;
      ASSERT_EQ(layout.RowCount(), fresh.RowCount()) << "step " << step;
      ASSERT_EQ(chars.Count(), fresh_chars.Count()) << "step " << step;
      for (std::size_t i = 0; i <= store.size(); ++i) ASSERT_EQ(layout.FirstRow(i), fresh.FirstRow(i));
      for (std::size_t i = 0; i < store.size(); ++i) {
        ASSERT_EQ(chars.Start(i), fresh_chars.Start(i));
        ASSERT_EQ(chars.End(i), fresh_chars.End(i));
      }
    }
    for (std::uint64_t row = 0; row < layout.RowCount(); ++row) {
      const auto [entry, r] = layout.Locate(row);
      ASSERT_LT(entry, store.size());
      ASSERT_EQ(layout.FirstRow(entry) + r, row);
      ASSERT_LT(r, layout.Rows(entry).size());
    }
    EXPECT_EQ(layout.Locate(layout.RowCount()).first, store.size());
    for (std::uint64_t offset = 0; offset <= chars.Count(); ++offset) {
      const Pos p = chars.PosOf(offset);
      ASSERT_EQ(chars.OffsetOf(p), offset) << "offset " << offset;
    }
  }
}

}  // namespace
}  // namespace log_view
