#include "shell/log_view/log_store.h"

#include "shell/log_view/hex_geometry.h"
#include "shell/log_view/shown_chars.h"

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "console/hex_line.h"
#include "shell/log_view/paged_totals.h"

namespace log_view {

namespace {

void WriteHexLine(std::string_view block, std::string& out) {
  out.resize(console::HexLineSize(block.size()));
  console::WriteHexLine(block, out.data());
}

// What the entry index and edited entries gave back to the heap goes back
// to the system too (glibc keeps freed memory otherwise).
void ReturnFreeMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace

ByteArena::Chunk ByteArena::Map(std::size_t size) {
  // Populated at once: one call maps every page in, instead of a page fault
  // per 4 KiB while received blocks are written in.
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  return Chunk{static_cast<char*>(at), size};
}

void ByteArena::Adopt(Chunk chunk) {
  if (chunks_.size() == chunks_.capacity()) {
    try {
      chunks_.reserve(std::max<std::size_t>(16, 2 * chunks_.size()));
    } catch (...) {
      ::munmap(chunk.data, chunk.size);
      throw;
    }
  }
  chunks_.push_back(chunk);
  reserved_ += chunk.size;
}

void ByteArena::DropSpare() {
  if (spare_.data != nullptr) ::munmap(spare_.data, spare_.size);
  spare_ = Chunk{nullptr, 0};
}

char* ByteArena::Room(std::size_t most) {
  static char nothing;
  room_in_spare_ = false;
  room_ = 0;
  room_open_ = false;
  if (most == 0) {
    room_open_ = true;
    return &nothing;
  }
  if (most > kOwnChunkAbove) {
    if (spare_.size < most) {
      DropSpare();
      spare_ = Map(most);
    }
    room_in_spare_ = true;
    room_ = most;
    room_open_ = true;
    return spare_.data;
  }
  if (most > left_) {
    Chunk chunk = Map(kChunk);
    Adopt(chunk);
    next_ = chunk.data;
    left_ = chunk.size;
  }
  room_ = most;
  room_open_ = true;
  return next_;
}

const char* ByteArena::Keep(std::size_t size) {
  if (!std::exchange(room_open_, false) || size > room_) throw std::logic_error("kept more than the room given");
  const bool in_spare = std::exchange(room_in_spare_, false);
  if (size == 0) return "";
  if (in_spare) {
    const Chunk kept = std::exchange(spare_, Chunk{nullptr, 0});
    Adopt(kept);
    return kept.data;
  }
  const char* at = next_;
  next_ += size;
  left_ -= size;
  return at;
}

const char* ByteArena::Store(std::string_view bytes) {
  if (bytes.empty()) return "";
  std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
  return Keep(bytes.size());
}

void ByteArena::Clear() {
  for (const Chunk& c : chunks_) ::munmap(c.data, c.size);
  chunks_.clear();
  chunks_.shrink_to_fit();
  DropSpare();
  room_in_spare_ = false;
  room_open_ = false;
  next_ = nullptr;
  left_ = 0;
  reserved_ = 0;
}

LogStore::Page::Page(std::size_t records) : capacity(records) {
  data.reserve(records);
  size.reserve(records);
  kinds.reserve((records + 31) / 32);
  entries_before.reserve((records + 31) / 32);
}

void LogStore::Page::SetKind(std::size_t r, Rec k) {
  const unsigned shift = 2 * (r % 32);
  std::uint64_t& word = kinds[r / 32];
  word = (word & ~(std::uint64_t{3} << shift)) | (std::uint64_t{static_cast<std::uint8_t>(k)} << shift);
}

LogStore::LogStore(std::size_t page_records) : page_records_(std::max<std::size_t>(1, page_records)) {}

std::uint32_t LogStore::Checked(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("log entry too long");
  return static_cast<std::uint32_t>(size);
}

LogStore::Where LogStore::Find(std::size_t entry) const {
  // Entries are mostly read in order: the one after the last found is the
  // next half of its block or the next record.
  if (entry == last_.entry) return last_.where;
  if (last_.entry != SIZE_MAX && entry == last_.entry + 1) {
    Where w = last_.where;
    const Page& p = *pages_[w.page].page;
    if (!w.second && p.kind(w.record) == Rec::kBlock) {
      w.second = true;
    } else {
      w.second = false;
      if (++w.record == p.records()) {
        ++w.page;
        w.record = 0;
      }
    }
    last_ = Found{entry, w};
    return w;
  }
  const auto it = std::upper_bound(pages_.begin(), pages_.end(), entry,
                                   [](std::size_t e, const Dir& d) { return e < d.first; });
  const auto page = static_cast<std::size_t>(it - pages_.begin()) - 1;
  const Page& p = *pages_[page].page;
  const std::size_t in = entry - pages_[page].first;
  // The group of 32 records that holds it, then the record in the group.
  const auto groups = p.entries_before.begin() + static_cast<std::ptrdiff_t>((p.records() + 31) / 32);
  const auto g = static_cast<std::size_t>(
      std::upper_bound(p.entries_before.begin(), groups, in) - p.entries_before.begin() - 1);
  std::size_t left = in - p.entries_before[g];
  std::size_t r = 32 * g;
  for (;; ++r) {
    const std::size_t n = p.kind(r) == Rec::kBlock ? 2 : 1;
    if (left < n) break;
    left -= n;
  }
  const Where w{page, r, left == 1};
  last_ = Found{entry, w};
  return w;
}

LogStore::Line LogStore::At(std::size_t entry) const {
  const Where w = Find(entry);
  const Page& p = *pages_[w.page].page;
  const Rec k = p.kind(w.record);
  const Kind kind = k == Rec::kBlock ? (w.second ? Kind::kHex : Kind::kText) : static_cast<Kind>(k);
  return Line{p.data[w.record], p.size[w.record], kind};
}

void LogStore::Push(std::vector<Dir>& pages, Line line) const {
  if (!pages.empty() && pages.back().page->records() > 0 && line.kind == Kind::kHex) {
    Page& p = *pages.back().page;
    const std::size_t r = p.records() - 1;
    if (p.kind(r) == Rec::kText && p.data[r] == line.data && p.size[r] == line.size) {
      p.SetKind(r, Rec::kBlock);
      ++p.entries;
      return;
    }
  }
  if (pages.empty() || pages.back().page->full()) {
    const std::size_t first = pages.empty() ? 0 : pages.back().first + pages.back().page->entries;
    auto page = std::make_unique<Page>(NextPageRecords());
    pages.push_back(Dir{first, std::move(page)});
  }
  Page& p = *pages.back().page;
  const std::size_t r = p.records();
  if (r % 32 == 0) {
    p.kinds.push_back(0);
    p.entries_before.push_back(static_cast<std::uint32_t>(p.entries));
  }
  p.data.push_back(line.data);
  p.size.push_back(line.size);
  p.SetKind(r, static_cast<Rec>(line.kind));
  ++p.entries;
}

std::size_t LogStore::NextPageRecords() const { return PageCapacity(size_, page_records_); }

void LogStore::RoomForRecord() {
  if (pages_.empty() || pages_.back().page->full()) {
    auto page = std::make_unique<Page>(NextPageRecords());
    const std::size_t capacity = page->capacity;
    pages_.push_back(Dir{size_, std::move(page)});
    reserved_ += capacity;
  }
}

void LogStore::Renumber(std::size_t from) {
  for (std::size_t p = from; p < pages_.size(); ++p)
    pages_[p].first = p == 0 ? 0 : pages_[p - 1].first + pages_[p - 1].page->entries;
  size_ = pages_.empty() ? 0 : pages_.back().first + pages_.back().page->entries;
}

void LogStore::Rewrite(std::size_t from, std::size_t to, const std::vector<Line>& lines) {
  const std::size_t p0 = Find(from).page;
  const std::size_t p1 = Find(to - 1).page;
  last_ = Found{};
  std::vector<Dir> fresh;
  auto keep = [&](std::size_t page, auto&& wanted) {
    const Page& p = *pages_[page].page;
    std::size_t entry = pages_[page].first;
    for (std::size_t r = 0; r < p.records(); ++r) {
      const Rec k = p.kind(r);
      const bool block = k == Rec::kBlock;
      if (wanted(entry)) Push(fresh, Line{p.data[r], p.size[r], block ? Kind::kText : static_cast<Kind>(k)});
      if (block && wanted(entry + 1)) Push(fresh, Line{p.data[r], p.size[r], Kind::kHex});
      entry += block ? 2 : 1;
    }
  };
  keep(p0, [&](std::size_t e) { return e < from; });
  for (const Line& line : lines) Push(fresh, line);
  keep(p1, [&](std::size_t e) { return e >= to; });
  const auto at = pages_.begin() + static_cast<std::ptrdiff_t>(p0);
  pages_.erase(at, at + static_cast<std::ptrdiff_t>(p1 - p0 + 1));
  pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(p0), std::make_move_iterator(fresh.begin()),
                std::make_move_iterator(fresh.end()));
  Renumber(p0);
  reserved_ = 0;
  for (const Dir& d : pages_) reserved_ += d.page->capacity;
}

void LogStore::Add(std::string_view entry) {
  RoomForRecord();
  Push(pages_, Line{arena_->Store(entry), Checked(entry.size()), Kind::kText});
  ++size_;
}

void LogStore::AddHexLine(std::string_view block) {
  // The usual caller has just added the block itself: share its bytes.
  if (!empty()) {
    const Line last = At(size_ - 1);
    if (last.kind == Kind::kText && last.size == block.size() &&
        (block.empty() || std::memcmp(last.data, block.data(), block.size()) == 0)) {
      Push(pages_, Line{last.data, last.size, Kind::kHex});
      ++size_;
      return;
    }
  }
  RoomForRecord();
  Push(pages_, Line{arena_->Store(block), Checked(block.size()), Kind::kHex});
  ++size_;
}

void LogStore::AddBlock(std::size_t size) {
  // A page with room first: the block is kept only when it can be recorded.
  RoomForRecord();
  const std::uint32_t n = Checked(size);
  const char* data = arena_->Keep(size);
  Push(pages_, Line{data, n, Kind::kText});
  Push(pages_, Line{data, n, Kind::kHex});
  size_ += 2;
}

void LogStore::Clear() {
  pages_.clear();
  pages_.shrink_to_fit();
  size_ = 0;
  reserved_ = 0;
  last_ = Found{};
  typed_.clear();
  typed_.shrink_to_fit();
  // A slice may still read the old bytes; they go when it does.
  arena_ = std::make_shared<ByteArena>();
  ReturnFreeMemory();
}

std::size_t LogStore::TextSize(std::size_t i) const {
  const Line e = At(i);
  switch (e.kind) {
    case Kind::kText:
      return e.size;
    case Kind::kHex:
      return HexTextSize(e.size);
    case Kind::kTyped:
      return typed_[e.size].size();
  }
  return 0;
}

std::string_view LogStore::Text(std::size_t i, std::string& scratch) const {
  const Line e = At(i);
  switch (e.kind) {
    case Kind::kText:
      return {e.data, e.size};
    case Kind::kHex:
      WriteHexLine({e.data, e.size}, scratch);
      return scratch;
    case Kind::kTyped:
      return typed_[e.size];
  }
  return {};
}

TextWindow LogStore::Window(std::size_t i, std::size_t begin, std::size_t end, std::string& scratch) const {
  const Line e = At(i);
  if (e.kind != Kind::kHex) return Text(i, scratch);
  // The groups from the one that holds `begin` to the one that holds the
  // character before `end`.
  const auto [first, last] = HexBytesCovering(begin, end, e.size);
  WriteHexLine({e.data + first, last - first}, scratch);
  return TextWindow(scratch, HexGroupStart(first));
}

Pos LogStore::End() const {
  if (empty()) return {};
  return {size_ - 1, TextSize(size_ - 1)};
}

Pos LogStore::Next(Pos p) const {
  p = Normalize(p);
  if (empty()) return p;
  if (p.offset < TextSize(p.entry)) {
    std::string scratch;
    p.offset += kind(p.entry) != Kind::kHex && IsCrLfAt(Text(p.entry, scratch), p.offset) ? 2u : 1u;
    return p;
  }
  if (p.entry + 1 < size_) return {p.entry + 1, 0};
  return p;
}

Pos LogStore::Prev(Pos p) const {
  p = Normalize(p);
  if (p.offset > 0) {
    std::string scratch;
    p.offset -=
        p.offset >= 2 && kind(p.entry) != Kind::kHex && IsCrLfAt(Text(p.entry, scratch), p.offset - 2) ? 2u : 1u;
    return p;
  }
  if (p.entry > 0) return {p.entry - 1, TextSize(p.entry - 1)};
  return p;
}

Pos LogStore::Normalize(Pos p) const {
  if (empty()) return {};
  if (p.entry >= size_) return End();
  const std::size_t size = TextSize(p.entry);
  if (p.offset >= size) return {p.entry, size};
  if (p.offset > 0 && kind(p.entry) != Kind::kHex) {
    std::string scratch;
    if (IsCrLfAt(Text(p.entry, scratch), p.offset - 1)) ++p.offset;
  }
  return p;
}

std::string& LogStore::MakeTyped(std::size_t i) {
  const Where w = Find(i);
  Page& page = *pages_[w.page].page;
  const Rec k = page.kind(w.record);
  if (k == Rec::kTyped) return typed_[page.size[w.record]];
  if (typed_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many edited entries");
  std::string scratch;
  typed_.emplace_back(Text(i, scratch));
  const auto index = static_cast<std::uint32_t>(typed_.size() - 1);
  if (k == Rec::kBlock) {
    // One half of a block: the other stays a record of its own.
    Rewrite(i, i + 1, {Line{nullptr, index, Kind::kTyped}});
  } else {
    page.data[w.record] = nullptr;
    page.size[w.record] = index;
    page.SetKind(w.record, Rec::kTyped);
  }
  return typed_.back();
}

void LogStore::ReleaseTyped(std::size_t i) {
  const Line e = At(i);
  if (e.kind == Kind::kTyped) std::string().swap(typed_[e.size]);
}

Pos LogStore::Insert(Pos p, std::string_view bytes) {
  if (empty()) {
    typed_.emplace_back();
    RoomForRecord();
    Push(pages_, Line{nullptr, static_cast<std::uint32_t>(typed_.size() - 1), Kind::kTyped});
    ++size_;
    p = {};
  }
  p = Normalize(p);
  std::string& text = MakeTyped(p.entry);
  // Room to type on: otherwise the key after a paste of megabytes copies
  // them all again. Room not written to costs no memory.
  if (text.size() + bytes.size() > text.capacity()) {
    const std::size_t size = text.size() + bytes.size();
    text.reserve(size + size / 8 + 64);
  }
  text.insert(p.offset, bytes);
  return {p.entry, p.offset + bytes.size()};
}

Pos LogStore::Erase(Pos from, Pos to) {
  from = Normalize(from);
  to = Normalize(to);
  if (!(from < to)) return from;
  if (from.entry == to.entry) {
    MakeTyped(from.entry).erase(from.offset, to.offset - from.offset);
    return from;
  }
  std::string scratch;
  const std::string tail(Text(to.entry, scratch).substr(to.offset));
  std::string& head = MakeTyped(from.entry);
  head.resize(from.offset);
  head += tail;
  for (std::size_t i = from.entry + 1; i <= to.entry; ++i) ReleaseTyped(i);
  Rewrite(from.entry + 1, to.entry + 1, {});
  return from;
}

std::string LogStore::Copy(Pos from, Pos to) const {
  from = Normalize(from);
  to = Normalize(to);
  std::string out;
  if (!(from < to)) return out;
  std::string scratch;
  for (std::size_t e = from.entry; e <= to.entry; ++e) {
    if (e > from.entry) out += '\n';
    // Only the copied stretch is read: a long hex line is written out for
    // that stretch alone.
    const std::size_t begin = e == from.entry ? from.offset : 0;
    const std::size_t end = e == to.entry ? to.offset : TextSize(e);
    const std::string_view part = Window(e, begin, end, scratch).Part(begin, end);
    bool first = true;
    ForEachLine(part, [&](std::size_t b, std::size_t en) {
      if (!first) out += '\n';
      first = false;
      out.append(part.substr(b, en - b));
    });
  }
  return out;
}

LogStore LogStore::Slice(Pos& from, Pos& to) const {
  from = Normalize(from);
  to = Normalize(to);
  LogStore out(page_records_);
  out.arena_ = arena_;
  if (empty() || to < from) {
    from = to = Pos{};
    return out;
  }
  for (std::size_t i = from.entry; i <= to.entry; ++i) {
    Line e = At(i);
    if (e.kind == Kind::kTyped) {
      out.typed_.push_back(typed_[e.size]);
      e.size = static_cast<std::uint32_t>(out.typed_.size() - 1);
    }
    out.RoomForRecord();
    out.Push(out.pages_, e);
    ++out.size_;
  }
  to.entry -= from.entry;
  from.entry = 0;
  return out;
}

std::size_t LogStore::IndexBytes() const {
  // Per record its place and size, and per 32 its kinds and entries before.
  const std::size_t record = sizeof(const char*) + sizeof(std::uint32_t);
  const std::size_t group = sizeof(std::uint64_t) + sizeof(std::uint32_t);
  return pages_.capacity() * sizeof(Dir) + pages_.size() * (sizeof(Page) + group) + reserved_ * record +
         reserved_ / 32 * group;
}

std::size_t LogStore::MemoryBytes() const {
  std::size_t typed = typed_.capacity() * sizeof(std::string);
  for (const std::string& s : typed_) typed += s.capacity();
  return arena_->Reserved() + IndexBytes() + typed;
}

}  // namespace log_view
