// Any block appended to the log as the console does (the block, then its hex
// line) is kept, copied and wrapped without loss:
//   - the copied hex line decodes back to the block;
//   - the copied text of the block, as the characters a user gets from the
//     clipboard, maps back to the block's bytes with each line break (CR LF,
//     CR, LF) as one "\n"; copying it in two halves gives the same text;
//   - at every width, the rows of each line cover each of its characters
//     exactly once, in order; a row's text up to its trailing spaces fits the
//     width unless it is a single character; the row counts that the
//     widget's layout works out without wrapping (for the hex line, from the
//     block alone) agree.
// Then the same input drives a few edits of a document holding notices and
// the block received as the console receives it, the input repeated up to
// a length chosen by the input (integers from its end, inserted bytes from
// its start): after each one, the rows that the layout
// kept up to date edit by edit (only the rows an edit touches are laid out
// again, and the row marks of long entries move with the text) are those of
// a layout made from scratch: row counts, first rows, every row of every
// edited entry, rows looked up from rows across it, and their row starts
// mapped back to rows.
// Only the toolkit-free parts of the log view take part.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "shell/log_view/log_document.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/shown_chars.h"
#include "shell/log_view/log_layout.h"
#include "tests/support/hex_decode.h"
#include "tests/support/advances.h"

namespace {

using testing_support::UniformAdvances;

using log_view::AdvanceTable;
using log_view::LogDocument;
using log_view::LogLayout;
using log_view::LogStore;
using log_view::Pos;
using log_view::Row;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A proportional font: advances of 3 to 11 pixels with fractions, the boxes
// of control bytes wider than any glyph, line breaks none.
AdvanceTable ProportionalAdvances() {
  AdvanceTable t;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    t[byte] = log_view::IsPlaceholder(byte) ? 15 * 64 : (3 + (b * 37) % 9) * 64 + (b % 3) * 21;
  }
  t['\r'] = t['\n'] = 0;
  return t;
}

const std::array<AdvanceTable, 2> kTables = {UniformAdvances(), ProportionalAdvances()};
// In 1/64 pixel: less than any character, a few characters, the window's
// log, wider than most inputs.
constexpr std::array<std::int64_t, 4> kWidths = {0, 20 * 64, 437 * 64, 4000 * 64};

// The clipboard text of copied bytes, one code point per byte, and the bytes
// that pasting it back gives.
std::u32string Shown(std::string_view copied) {
  std::u32string out;
  for (const char c : copied) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte == '\n' ? U'\n' : log_view::CopiedChar(byte);
  }
  return out;
}

std::string Pasted(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) out += static_cast<char>(log_view::ByteForChar(c));
  return out;
}

// The block with every line break as a single LF.
std::string BreaksAsLf(std::string_view block) {
  std::string out;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\r') {
      if (i + 1 < block.size() && block[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += block[i];
    }
  }
  return out;
}

std::int64_t WidthOf(const AdvanceTable& advance, std::string_view text) {
  std::int64_t w = 0;
  for (const char c : text) w += advance[static_cast<unsigned char>(c)];
  return w;
}

void CheckRows(const AdvanceTable& advance, std::int64_t width, std::string_view text,
               const std::vector<Row>& rows) {
  std::size_t next = 0;  // the first row of the current line
  log_view::ForEachLine(text, [&](std::size_t begin, std::size_t end) {
    Check(next < rows.size() && rows[next].begin == begin);
    std::size_t at = begin;
    do {
      const Row& row = rows[next++];
      Check(row.begin == at && row.end <= end);
      Check(row.end > row.begin || begin == end);
      std::string_view shown = text.substr(row.begin, row.end - row.begin);
      while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
      Check(shown.size() <= 1 || WidthOf(advance, shown) <= width);
      at = row.end;
    } while (at < end);
  });
  Check(next == rows.size());
}

// Entries longer than this keep row marks in the layout (its own threshold,
// 4096 characters); a lookup in a shorter one wraps it from its start.
constexpr std::size_t kMarkedAbove = 4096;

// The document's layout, kept up to date edit by edit, against one made
// from scratch and against wrapping each entry's text.
void CheckLayoutAfterEdit(const LogDocument& doc, std::size_t edited) {
  const LogStore& store = doc.store();
  const LogLayout& kept = doc.layout();
  Check(kept.size() == store.size());
  LogLayout fresh(store);
  fresh.SetMetrics(kept.advance(), kept.width());
  Check(fresh.Sync());
  Check(kept.RowCount() == fresh.RowCount());
  std::string scratch;
  for (std::size_t e = 0; e < store.size(); ++e) {
    Check(kept.FirstRow(e) == fresh.FirstRow(e));
    if (e != edited) {
      if (store.TextSize(e) <= kMarkedAbove) continue;
      // Unchanged, maybe moved: its last row as a fresh layout finds it (a
      // long entry's row marks are kept per entry).
      const std::size_t last = fresh.FirstRow(e + 1) - fresh.FirstRow(e) - 1;
      const Row mine = kept.RowAt(e, last);
      const Row theirs = fresh.RowAt(e, last);
      Check(mine.begin == theirs.begin && mine.end == theirs.end);
      continue;
    }
    std::vector<Row> rows;
    log_view::WrapText(kept.advance(), kept.width(), store.Text(e, scratch), rows);
    Check(kept.FirstRow(e + 1) - kept.FirstRow(e) == rows.size());
    const std::vector<Row>& all = kept.Rows(e);
    Check(all.size() == rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) Check(all[r].begin == rows[r].begin && all[r].end == rows[r].end);
    if (store.TextSize(e) <= kMarkedAbove) continue;
    // Lookups that start at a row mark of the entry, not at its first row.
    const std::size_t step = rows.size() / 40 + 1;
    for (std::size_t r = 0; r < rows.size(); r += step) {
      const Row row = kept.RowAt(e, r);
      Check(row.begin == rows[r].begin && row.end == rows[r].end);
      Check(kept.RowInEntry({e, rows[r].begin}) == r);
    }
    const std::size_t last = rows.size() - 1;
    Check(kept.RowAt(e, last).begin == rows[last].begin);
  }
}

// Edits read from the input: each an insertion, an erasure within an
// entry or across entries, or a replacement.
void EditAndCheck(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const AdvanceTable& advance = kTables[in.ConsumeIntegralInRange<std::size_t>(0, kTables.size() - 1)];
  const std::int64_t width = kWidths[in.ConsumeIntegralInRange<std::size_t>(0, kWidths.size() - 1)];
  LogDocument doc;
  doc.Add("Some IP Connect!");
  doc.Add("1");
  // Now and then the input repeated to a length where long entries are
  // laid out in part: the layout keeps row marks for entries over a few
  // thousand characters and edits them from a little before the edit on.
  // (Not always: checking such an entry costs ten short inputs.)
  constexpr std::array<std::size_t, 6> kLeast = {0, 0, 0, 0, 1500, 5000};
  const std::size_t least = kLeast[in.ConsumeIntegralInRange<std::size_t>(0, kLeast.size() - 1)];
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string block = input;
  while (!input.empty() && block.size() < least) block += input.substr(0, least - block.size());
  std::copy(block.begin(), block.end(), doc.BlockRoom(block.size()));
  doc.AddBlock(block.size());
  doc.SetMetrics(advance, width);
  Check(doc.LayOut());
  const int edits = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < edits && doc.store().size() > 0; ++i) {
    const LogStore& store = doc.store();
    const std::size_t entry = in.ConsumeIntegralInRange<std::size_t>(0, store.size() - 1);
    const Pos from{entry, in.ConsumeIntegralInRange<std::size_t>(0, store.TextSize(entry))};
    const int kind = in.ConsumeIntegralInRange(0, 3);
    // Mostly within the entry, near the place; sometimes into a later entry.
    Pos to = from;
    if (kind != 0) {
      if (in.ConsumeIntegralInRange(0, 7) == 0) {
        to.entry = in.ConsumeIntegralInRange<std::size_t>(from.entry, store.size() - 1);
        to.offset = in.ConsumeIntegralInRange<std::size_t>(0, store.TextSize(to.entry));
      } else {
        to.offset = std::min(store.TextSize(entry), from.offset + in.ConsumeIntegralInRange<std::size_t>(0, 300));
      }
    }
    const std::string bytes =
        kind == 1 ? std::string() : in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 80));
    doc.Replace(from, to, bytes);
    CheckLayoutAfterEdit(doc, doc.store().Normalize(from).entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  LogStore store;
  store.Add(block);
  store.AddHexLine(block);
  Check(store.size() == 2);

  // The hex line, as stored and as copied.
  std::string scratch;
  const std::string hex(store.Text(1, scratch));
  const auto decoded = testing_support::DecodeHexLine(hex);
  Check(decoded && *decoded == block);
  Check(store.Copy({1, 0}, store.End()) == hex);
  Check(Pasted(Shown(hex)) == hex);

  // The block's text, as copied: whole, in two halves, and with the hex line.
  const Pos begin = store.Begin();
  const Pos end{0, store.TextSize(0)};
  const std::string copied = store.Copy(begin, end);
  const std::u32string clipboard = Shown(copied);
  Check(clipboard.size() == copied.size());
  Check(Pasted(clipboard) == BreaksAsLf(block));
  const Pos middle = store.Normalize({0, block.size() / 2});
  Check(store.Copy(begin, middle) + store.Copy(middle, end) == copied);
  Check(store.Copy(begin, store.End()) == copied + "\n" + hex);

  // Wrapping, at every width.
  for (const AdvanceTable& advance : kTables) {
    for (const std::int64_t width : kWidths) {
      LogLayout layout(store);
      layout.SetMetrics(advance, width);
      Check(layout.Sync());
      std::uint64_t total = 0;
      for (std::size_t e = 0; e < store.size(); ++e) {
        const std::string text(store.Text(e, scratch));
        std::vector<Row> rows;
        log_view::WrapText(advance, width, text, rows);
        CheckRows(advance, width, text, rows);
        // The layout counts rows without keeping them, the hex line's from
        // the block alone.
        Check(layout.FirstRow(e) == total);
        total += rows.size();
      }
      Check(layout.RowCount() == total);
    }
  }

  EditAndCheck(data, size);
  return 0;
}
