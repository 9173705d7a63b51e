#pragma once

#include <cstddef>
#include <cstdint>
#include "shell/log_view/log_store.h"
#include "shell/log_view/paged_totals.h"

namespace log_view {

// Character offsets of the entries of a LogStore, for its first size()
// entries: entry i starts at Start(i); a CR LF counts as one character and
// the gap between two entries as one more.
class CharIndex {
 public:
  explicit CharIndex(const LogStore& store, std::size_t page_entries = PagedTotals::kPageItems)
      : store_(store), spans_(page_entries) {}

  // Indexes entries up to `entries` (those already indexed stay).
  void Sync(std::size_t entries);
  // After the store replaced entries [first, first + old_count) by new_count
  // entries.
  void Replace(std::size_t first, std::size_t old_count, std::size_t new_count);
  void Clear();

  std::size_t size() const { return spans_.size(); }
  // Characters of the indexed entries, gaps included.
  std::uint64_t Count() const { return spans_.empty() ? 0 : spans_.Total() - 1; }
  std::uint64_t Start(std::size_t entry) const { return spans_.Start(entry); }
  // The offset just past entry's last character (where its gap is).
  std::uint64_t End(std::size_t entry) const { return spans_.Start(entry + 1) - 1; }

  // p must lie in an indexed entry (or just past the last one).
  std::uint64_t OffsetOf(Pos p) const;
  // The position of a character offset, clamped into [0, Count()].
  Pos PosOf(std::uint64_t offset) const;

  // Characters of entry's text, and the characters in its first `bytes`
  // bytes / the bytes of its first `chars` characters.
  std::uint64_t Chars(std::size_t entry) const;
  std::uint64_t CharsIn(std::size_t entry, std::size_t bytes) const;
  std::size_t BytesOf(std::size_t entry, std::uint64_t chars) const;
  std::size_t MemoryBytes() const { return spans_.MemoryBytes(); }

 private:
  const LogStore& store_;
  // Per entry its characters and the gap after it (the last one's too).
  PagedTotals spans_;
};

}  // namespace log_view
