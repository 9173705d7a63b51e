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

LogStore::Entry LogStore::Make(const char* data, std::size_t size, Kind kind) {
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("log entry too long");
  return Entry{data, static_cast<std::uint32_t>(size), kind};
}

void LogStore::Add(std::string_view entry) {
  entries_.push_back(Make(arena_->Store(entry), entry.size(), Kind::kText));
}

void LogStore::AddHexLine(std::string_view block) {
  // The usual caller has just added the block itself: share its bytes.
  if (!entries_.empty()) {
    const Entry& last = entries_.back();
    if (last.kind == Kind::kText && last.size == block.size() &&
        (block.empty() || std::memcmp(last.data, block.data(), block.size()) == 0)) {
      entries_.push_back(Make(last.data, block.size(), Kind::kHex));
      return;
    }
  }
  entries_.push_back(Make(arena_->Store(block), block.size(), Kind::kHex));
}

void LogStore::ReserveTwoMore() {
  // Both entries of a block or neither: room for the pair first, growing
  // the list by doubling.
  if (entries_.capacity() - entries_.size() < 2) {
    entries_.reserve(std::max<std::size_t>(16, 2 * entries_.capacity()));
  }
}

void LogStore::AddBlock(std::size_t size) {
  ReserveTwoMore();
  const Entry text = Make(arena_->Keep(size), size, Kind::kText);
  entries_.push_back(text);
  entries_.push_back(Entry{text.data, text.size, Kind::kHex});
}

void LogStore::Clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  typed_.clear();
  typed_.shrink_to_fit();
  // A slice may still read the old bytes; they go when it does.
  arena_ = std::make_shared<ByteArena>();
  ReturnFreeMemory();
}

std::size_t LogStore::TextSize(std::size_t i) const {
  const Entry& e = entries_[i];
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
  const Entry& e = entries_[i];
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
  const Entry& e = entries_[i];
  if (e.kind != Kind::kHex) return Text(i, scratch);
  // The groups from the one that holds `begin` to the one that holds the
  // character before `end`.
  const auto [first, last] = HexBytesCovering(begin, end, e.size);
  WriteHexLine({e.data + first, last - first}, scratch);
  return TextWindow(scratch, HexGroupStart(first));
}

Pos LogStore::End() const {
  if (entries_.empty()) return {};
  return {entries_.size() - 1, TextSize(entries_.size() - 1)};
}

Pos LogStore::Next(Pos p) const {
  p = Normalize(p);
  if (entries_.empty()) return p;
  if (p.offset < TextSize(p.entry)) {
    std::string scratch;
    p.offset += entries_[p.entry].kind != Kind::kHex && IsCrLfAt(Text(p.entry, scratch), p.offset) ? 2u : 1u;
    return p;
  }
  if (p.entry + 1 < entries_.size()) return {p.entry + 1, 0};
  return p;
}

Pos LogStore::Prev(Pos p) const {
  p = Normalize(p);
  if (p.offset > 0) {
    std::string scratch;
    p.offset -= p.offset >= 2 && entries_[p.entry].kind != Kind::kHex && IsCrLfAt(Text(p.entry, scratch), p.offset - 2)
                    ? 2u
                    : 1u;
    return p;
  }
  if (p.entry > 0) return {p.entry - 1, TextSize(p.entry - 1)};
  return p;
}

Pos LogStore::Normalize(Pos p) const {
  if (entries_.empty()) return {};
  if (p.entry >= entries_.size()) return End();
  const std::size_t size = TextSize(p.entry);
  if (p.offset >= size) return {p.entry, size};
  if (p.offset > 0 && entries_[p.entry].kind != Kind::kHex) {
    std::string scratch;
    if (IsCrLfAt(Text(p.entry, scratch), p.offset - 1)) ++p.offset;
  }
  return p;
}

std::string& LogStore::MakeTyped(std::size_t i) {
  Entry& e = entries_[i];
  if (e.kind == Kind::kTyped) return typed_[e.size];
  std::string scratch;
  std::string text(Text(i, scratch));
  if (typed_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many edited entries");
  typed_.push_back(std::move(text));
  e = Entry{nullptr, static_cast<std::uint32_t>(typed_.size() - 1), Kind::kTyped};
  return typed_.back();
}

void LogStore::ReleaseTyped(std::size_t i) {
  if (entries_[i].kind == Kind::kTyped) std::string().swap(typed_[entries_[i].size]);
}

Pos LogStore::Insert(Pos p, std::string_view bytes) {
  if (entries_.empty()) {
    typed_.emplace_back();
    entries_.push_back(Entry{nullptr, static_cast<std::uint32_t>(typed_.size() - 1), Kind::kTyped});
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
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(from.entry + 1),
                 entries_.begin() + static_cast<std::ptrdiff_t>(to.entry + 1));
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
  LogStore out;
  out.arena_ = arena_;
  if (entries_.empty() || to < from) {
    from = to = Pos{};
    return out;
  }
  out.entries_.reserve(to.entry - from.entry + 1);
  for (std::size_t i = from.entry; i <= to.entry; ++i) {
    Entry e = entries_[i];
    if (e.kind == Kind::kTyped) {
      out.typed_.push_back(typed_[e.size]);
      e.size = static_cast<std::uint32_t>(out.typed_.size() - 1);
    }
    out.entries_.push_back(e);
  }
  to.entry -= from.entry;
  from.entry = 0;
  return out;
}

std::size_t LogStore::MemoryBytes() const {
  std::size_t typed = 0;
  for (const std::string& s : typed_) typed += s.capacity();
  return arena_->Reserved() + entries_.capacity() * sizeof(Entry) + typed;
}

}  // namespace log_view
