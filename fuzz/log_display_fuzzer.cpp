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
// Only the toolkit-free parts of the log view take part.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log_view/log_store.h"
#include "shell/log_view/shown_chars.h"
#include "shell/log_view/wrap_layout.h"
#include "tests/support/hex_decode.h"

namespace {

using log_view::AdvanceTable;
using log_view::LogLayout;
using log_view::LogStore;
using log_view::Pos;
using log_view::Row;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every character one pixel wide.
AdvanceTable UnitAdvances() {
  AdvanceTable t;
  t.fill(64);
  t['\r'] = t['\n'] = 0;
  return t;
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

const std::array<AdvanceTable, 2> kTables = {UnitAdvances(), ProportionalAdvances()};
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
  return 0;
}
