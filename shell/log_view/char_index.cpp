#include "shell/log_view/char_index.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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
    i += IsLineBreak(static_cast<unsigned char>(text[i])) ? BreakLength(text, i) : 1;
    --chars;
  }
  return i;
}

void CharIndex::Sync(std::size_t entries) {
  entries = std::min(entries, store_.size());
  while (starts_.size() < entries) {
    const std::uint64_t start = starts_.empty() ? 0 : end_ + 1;
    starts_.push_back(start);
    end_ = start + Chars(starts_.size() - 1);
  }
}

void CharIndex::Replace(std::size_t first, std::size_t old_count, std::size_t new_count) {
  if (first >= starts_.size()) return;  // not indexed yet; Sync counts it
  const std::size_t old_end = first + old_count;
  if (old_end > starts_.size()) {
    // Reached past what was indexed: drop the rest, Sync counts it again.
    starts_.resize(first);
    end_ = first == 0 ? 0 : starts_[first - 1] + Chars(first - 1);
    return;
  }
  const bool tail = old_end < starts_.size();
  const std::uint64_t old_tail = tail ? starts_[old_end] : 0;
  std::vector<std::uint64_t> fresh;
  fresh.reserve(new_count);
  std::uint64_t next = starts_[first];
  for (std::size_t k = 0; k < new_count; ++k) {
    fresh.push_back(next);
    next += Chars(first + k) + 1;
  }
  const auto at = starts_.begin() + static_cast<std::ptrdiff_t>(first);
  starts_.erase(at, at + static_cast<std::ptrdiff_t>(old_count));
  starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(first), fresh.begin(), fresh.end());
  if (tail) {
    const std::uint64_t delta = next - old_tail;  // wraps for a shrink; adds back exactly
    for (std::size_t i = first + new_count; i < starts_.size(); ++i) starts_[i] += delta;
    end_ += delta;
  } else {
    end_ = starts_.empty() ? 0 : next - 1;
  }
}

void CharIndex::Clear() {
  starts_.clear();
  starts_.shrink_to_fit();
  end_ = 0;
}

std::uint64_t CharIndex::OffsetOf(Pos p) const {
  if (starts_.empty()) return 0;
  if (p.entry >= starts_.size()) return end_;
  return starts_[p.entry] + CharsIn(p.entry, p.offset);
}

Pos CharIndex::PosOf(std::uint64_t offset) const {
  if (starts_.empty()) return {};
  offset = std::min(offset, end_);
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const auto entry = static_cast<std::size_t>(it - starts_.begin()) - 1;
  return {entry, BytesOf(entry, offset - starts_[entry])};
}

}  // namespace log_view
