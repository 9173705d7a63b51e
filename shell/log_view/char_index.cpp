/*
 * Maps between a character offset across all log entries and an entry and byte position; spans_
 * holds, per indexed entry, its character count plus one. Hex entries count one character per
 * byte; in text, each CR for which IsCrLfAt holds is not counted. Sync extends the spans to new
 * entries and Replace recounts a changed range.
 */
#include "shell/log_view/char_index.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log_view/shown_chars.h"

namespace log_view {

std::uint64_t CharIndex::Chars(std::size_t entry) const { return CharsIn(entry, store_.TextSize(entry)); }

std::uint64_t CharIndex::CharsIn(std::size_t entry, std::size_t bytes) const {
  if (store_.kind(entry) == LogStore::Kind::kHex) return bytes;
  std::string scratch;
  const std::string_view text = store_.Text(entry, scratch);
  bytes = std::min(bytes, text.size());
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    // memchr jumps straight to the next CR, and the check is limited to the first bytes so a pair
    // split by the limit is not counted.
    const void* cr = std::memchr(text.data() + i, '\r', bytes - i);
    if (cr == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
    if (IsCrLfAt(text.substr(0, bytes), i)) ++pairs;
  }
  return bytes - pairs;
}

std::size_t CharIndex::BytesOf(std::size_t entry, std::uint64_t chars) const {
  if (store_.kind(entry) == LogStore::Kind::kHex) return static_cast<std::size_t>(chars);
  std::string scratch;
  const std::string_view text = store_.Text(entry, scratch);
  std::size_t i = 0;
  while (chars > 0 && i < text.size()) {
    // A line break advances by BreakLength, so one character may cover several bytes; the walk
    // stops at the text's end if chars runs past it.
    i += IsLineBreak(static_cast<unsigned char>(text[i])) ? BreakLength(text, i) : 1;
    --chars;
  }
  return i;
}

void CharIndex::Sync(std::size_t entries) {
  entries = std::min(entries, store_.size());
  while (spans_.size() < entries) spans_.Append(Chars(spans_.size()) + 1);
}

void CharIndex::Replace(std::size_t first, std::size_t old_count, std::size_t new_count) {
  if (first >= spans_.size()) return;  // not indexed yet; Sync counts it
  if (first + old_count > spans_.size()) {
    // Reached past what was indexed: drop the rest, Sync counts it again.
    spans_.Truncate(first);
    return;
  }
  std::vector<std::uint64_t> spans(new_count);
  for (std::size_t k = 0; k < new_count; ++k) spans[k] = Chars(first + k) + 1;
  spans_.Replace(first, old_count, spans);
}

void CharIndex::Clear() { spans_.Clear(); }

std::uint64_t CharIndex::OffsetOf(Pos p) const {
  if (spans_.empty()) return 0;
  // An entry past the index maps to the end, Count().
  if (p.entry >= spans_.size()) return Count();
  return spans_.Start(p.entry) + CharsIn(p.entry, p.offset);
}

Pos CharIndex::PosOf(std::uint64_t offset) const {
  if (spans_.empty()) return {};
  offset = std::min(offset, Count());
  const std::size_t entry = spans_.Find(offset);
  // Find gives the entry holding the offset; what is left inside that entry is turned back into
  // bytes.
  return {entry, BytesOf(entry, offset - spans_.Start(entry))};
}

}  // namespace log_view
