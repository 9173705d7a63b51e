/*
 * Implements the log's storage. ByteArena hands out room in mapped chunks and keeps entry bytes
 * there; LogStore records each entry as a pointer, a length and a 2-bit kind in the pages of a
 * PagedList. Adding keeps bytes through Room and Keep, or Store, then appends, and Page::Push
 * folds a hex line that repeats the previous text record into one block record. Reads go through
 * Find, which steps on from the last entry found or searches a page's per-32 entry counts, and At
 * turns the record into a Line. Edits turn an entry into an owned std::string through MakeTyped,
 * and typed texts are created, changed and freed only through NewTyped, EditTyped and DropTyped,
 * so typed_bytes_ matches what MemoryBytesRecounted sums.
 */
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
  // The string is sized to exactly what HexLineSize gives for the block, and WriteHexLine fills
  // that buffer.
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
  // mmap reports failure with MAP_FAILED, not null; it is turned into bad_alloc, as new would
  // report it.
  if (at == MAP_FAILED) throw std::bad_alloc();
  return Chunk{static_cast<char*>(at), size};
}

void ByteArena::Adopt(Chunk chunk) {
  // Growing the list can throw, and the new chunk would then belong to nobody, so it is unmapped
  // before rethrowing. Capacity starts at 16 and doubles.
  if (chunks_.size() == chunks_.capacity()) {
    try {
      chunks_.reserve(std::max<std::size_t>(16, 2 * chunks_.size()));
    } catch (...) {
      ::munmap(chunk.data, chunk.size);
      throw;
    }
  }
  chunks_.push_back(chunk);
  // Counts the adopted chunks only; the spare is added separately in Reserved().
  reserved_ += chunk.size;
}

void ByteArena::DropSpare() {
  if (spare_.data != nullptr) ::munmap(spare_.data, spare_.size);
  spare_ = Chunk{nullptr, 0};
}

char* ByteArena::Room(std::size_t most) {
  static char nothing;
  // The room state is reset first, so if Map throws no room is left open and a following Keep
  // throws.
  room_in_spare_ = false;
  room_ = 0;
  room_open_ = false;
  // An empty room is the address of a static byte that is never written; Keep(0) then returns "".
  if (most == 0) {
    room_open_ = true;
    return &nothing;
  }
  // Above kOwnChunkAbove (a quarter of the 1 MiB chunk), the room is a spare chunk of its own; a
  // spare left from an earlier room that was never kept is reused if it is large enough.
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
  // What is left of the current chunk is abandoned: with 100 bytes left and a 200-byte room asked
  // for, those 100 bytes stay unused.
  if (most > left_) {
    Chunk chunk = Map(kChunk);
    Adopt(chunk);
    next_ = chunk.data;
    left_ = chunk.size;
  }
  // next_ is not moved: nothing is kept until Keep.
  room_ = most;
  room_open_ = true;
  return next_;
}

const char* ByteArena::Keep(std::size_t size) {
  // room_open_ is cleared whatever happens, so each Room allows a single Keep.
  if (!std::exchange(room_open_, false) || size > room_) throw std::logic_error("kept more than the room given");
  const bool in_spare = std::exchange(room_in_spare_, false);
  // Keeping nothing leaves the spare in place for the next large room.
  if (size == 0) return "";
  if (in_spare) {
    // The whole spare becomes a chunk; its bytes past size stay unused, and small entries go on
    // filling the current chunk at next_.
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
  // Every pointer into these chunks becomes invalid, which is why the store's slices hold the
  // arena through a shared_ptr.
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

// Every vector is reserved to the page's size at once, so Push never reallocates. The per-group
// vectors take one word per 32 records: 128 for a page of 4096.
LogStore::Page::Page(std::size_t capacity) : capacity_(capacity) {
  data.reserve(capacity);
  size.reserve(capacity);
  kinds.reserve((capacity + 31) / 32);
  entries_before.reserve((capacity + 31) / 32);
}

void LogStore::Page::SetKind(std::size_t r, Rec k) {
  // Two bits a record, 32 records a word: record 37 is in word 1 at shift 10.
  const unsigned shift = 2 * (r % 32);
  std::uint64_t& word = kinds[r / 32];
  word = (word & ~(std::uint64_t{3} << shift)) | (std::uint64_t{static_cast<std::uint8_t>(k)} << shift);
}

bool LogStore::Page::Joins(const Line& line) const {
  // Pointers are compared, not bytes: only a hex line that points at the last text record's own
  // bytes joins it.
  if (line.kind != Kind::kHex || records() == 0) return false;
  const std::size_t r = records() - 1;
  return kind(r) == Rec::kText && data[r] == line.data && size[r] == line.size;
}

void LogStore::Page::Push(const Line& line) {
  if (Joins(line)) {
    // A joined block adds an entry but no record, so a page can hold more entries than records.
    SetKind(records() - 1, Rec::kBlock);
    ++entries;
    return;
  }
  const std::size_t r = records();
  // The first record of each group of 32 opens its kinds word and notes how many entries the page
  // held before it; Find searches these counts.
  if (r % 32 == 0) {
    kinds.push_back(0);
    entries_before.push_back(static_cast<std::uint32_t>(entries));
  }
  data.push_back(line.data);
  size.push_back(line.size);
  SetKind(r, static_cast<Rec>(line.kind));
  ++entries;
}

void LogStore::Page::Items(std::vector<Line>& out) const {
  for (std::size_t r = 0; r < records(); ++r) {
    const Rec k = kind(r);
    const bool block = k == Rec::kBlock;
    // A block is expanded back into its text and its hex line, undoing Push's joining.
    out.push_back(Line{data[r], size[r], block ? Kind::kText : static_cast<Kind>(k)});
    if (block) out.push_back(Line{data[r], size[r], Kind::kHex});
  }
}

std::size_t LogStore::Page::Slots(const std::vector<Line>& lines) {
  std::size_t records = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    // Counts records with the same rule as Joins: text A, hex A, hex A takes 2 records, since the
    // second hex line follows a hex line.
    const bool joins = i > 0 && l.kind == Kind::kHex && lines[i - 1].kind == Kind::kText &&
                       lines[i - 1].data == l.data && lines[i - 1].size == l.size;
    records += joins ? 0 : 1;
  }
  return records;
}

LogStore::LogStore(std::size_t page_records) : pages_(page_records) {}

LogStore::LogStore(LogStore&& other) noexcept
    : arena_(std::move(other.arena_)),
      pages_(std::exchange(other.pages_, PagedList<Page>(other.pages_.page_items()))),
      typed_count_(std::exchange(other.typed_count_, 0)),
      typed_bytes_(std::exchange(other.typed_bytes_, 0)) {
  other.arena_ = std::make_shared<ByteArena>();
  other.last_ = Found{};
}

LogStore& LogStore::operator=(LogStore&& other) noexcept {
  if (this != &other) {
    // This store's typed texts are owned through its records, so they are freed before the records
    // are replaced.
    FreeAllTyped();
    arena_ = std::exchange(other.arena_, std::make_shared<ByteArena>());
    pages_ = std::exchange(other.pages_, PagedList<Page>(other.pages_.page_items()));
    typed_count_ = std::exchange(other.typed_count_, 0);
    typed_bytes_ = std::exchange(other.typed_bytes_, 0);
    last_ = Found{};
    other.last_ = Found{};
  }
  return *this;
}

LogStore::~LogStore() { FreeAllTyped(); }

std::uint32_t LogStore::Checked(std::size_t size) {
  // Record sizes are 32 bits: a longer entry is refused before any of its bytes are kept.
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("log entry too long");
  return static_cast<std::uint32_t>(size);
}

std::string& LogStore::TypedText(const char* data) {
  // A typed record's data is the address of a heap std::string, stored as a const char*.
  return *reinterpret_cast<std::string*>(const_cast<char*>(data));
}

namespace {

// What a typed text holds: its object and its room.
std::size_t HeldBy(const std::string& text) { return sizeof(std::string) + text.capacity(); }

// After an erase a text holds about what is left of it: room kept for typing
// is given back once it is most of what the text holds.
void KeepWhatIsLeft(std::string& text) {
  // Size 100 with capacity 300 (over 264) is shrunk; with capacity 250 the room is kept.
  if (text.capacity() > 2 * text.size() + 64) text.shrink_to_fit();
}

}  // namespace

LogStore::Line LogStore::NewTyped(std::string_view text) {
  auto owned = std::make_unique<std::string>(text);
  // Counted only after the string exists, so a throwing allocation counts nothing. The record's
  // size stays 0; the length is the string's.
  typed_bytes_ += HeldBy(*owned);
  ++typed_count_;
  return Line{reinterpret_cast<const char*>(owned.release()), 0, Kind::kTyped};
}

void LogStore::DropTyped(const Line& line) {
  if (line.kind != Kind::kTyped) return;
  // Ownership goes back to a unique_ptr, which deletes the string when the function returns, after
  // its size is subtracted.
  const std::unique_ptr<std::string> owned(&TypedText(line.data));
  typed_bytes_ -= HeldBy(*owned);
  --typed_count_;
}

template <class Edit>
void LogStore::EditTyped(std::string& text, Edit&& edit) {
  const std::size_t before = HeldBy(text);
  edit(text);
  // The count changes by the difference before and after, so growth and shrinking are both
  // counted.
  typed_bytes_ = typed_bytes_ - before + HeldBy(text);
}

void LogStore::FreeAllTyped() {
  // Only a log with edits has typed records to look for.
  for (std::size_t p = 0; typed_count_ > 0 && p < pages_.pages(); ++p) {
    const Page& page = pages_.page(p);
    for (std::size_t r = 0; r < page.records(); ++r) {
      if (page.kind(r) == Rec::kTyped) DropTyped(Line{page.data[r], 0, Kind::kTyped});
    }
  }
  typed_count_ = 0;
  typed_bytes_ = 0;
}

LogStore::Where LogStore::Find(std::size_t entry) const {
  // Entries are mostly read in order: the one after the last found is the
  // next half of its block or the next record.
  if (entry == last_.entry) return last_.where;
  // The next entry is the second half of the same block record, or else the next record, crossing
  // into the next page after the page's last record.
  if (last_.entry != SIZE_MAX && entry == last_.entry + 1) {
    Where w = last_.where;
    const Page& p = pages_.page(w.page);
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
  // Random access: the page from the PagedList, then the entry's index within that page.
  const std::size_t page = pages_.PageOf(entry);
  const Page& p = pages_.page(page);
  const std::size_t in = entry - pages_.Before(page).count;
  // The group of 32 records that holds it, then the record in the group.
  const auto groups = p.entries_before.begin() + static_cast<std::ptrdiff_t>((p.records() + 31) / 32);
  const auto g = static_cast<std::size_t>(
      std::upper_bound(p.entries_before.begin(), groups, in) - p.entries_before.begin() - 1);
  std::size_t left = in - p.entries_before[g];
  std::size_t r = 32 * g;
  // Each record takes 1 or 2 entries; the walk ends with left 0 for a record's first or only entry
  // and 1 for a block's hex half.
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
  const Page& p = pages_.page(w.page);
  const Rec k = p.kind(w.record);
  // Rec's first three values match Kind's, so any record but a block casts straight across.
  const Kind kind = k == Rec::kBlock ? (w.second ? Kind::kHex : Kind::kText) : static_cast<Kind>(k);
  return Line{p.data[w.record], p.size[w.record], kind};
}

void LogStore::Rewrite(std::size_t from, std::size_t to, const std::vector<Line>& lines) {
  // Records move, so the cached position no longer holds.
  last_ = Found{};
  pages_.Replace(from, to - from, lines);
}

void LogStore::Add(std::string_view entry) {
  // A page with room first: the bytes are kept only when they can be recorded.
  const std::uint32_t n = Checked(entry.size());
  // If RoomForOne throws, the arena has not yet kept bytes for an entry that would never be
  // recorded.
  pages_.RoomForOne();
  pages_.Append(Line{arena_->Store(entry), n, Kind::kText});
}

void LogStore::AddHexLine(std::string_view block) {
  // The usual caller has just added the block itself: share its bytes.
  if (!empty()) {
    const Line last = At(size() - 1);
    if (last.kind == Kind::kText && last.size == block.size() &&
        (block.empty() || std::memcmp(last.data, block.data(), block.size()) == 0)) {
      pages_.Append(Line{last.data, last.size, Kind::kHex});
      return;
    }
  }
  const std::uint32_t n = Checked(block.size());
  pages_.RoomForOne();
  pages_.Append(Line{arena_->Store(block), n, Kind::kHex});
}

void LogStore::AddBlock(std::size_t size) {
  // A page with room first: the block is kept only when it can be recorded.
  pages_.RoomForOne();
  const std::uint32_t n = Checked(size);
  const char* data = arena_->Keep(size);
  pages_.Append(Line{data, n, Kind::kText});
  pages_.Append(Line{data, n, Kind::kHex});
}

void LogStore::Clear() {
  FreeAllTyped();
  pages_.Clear();
  last_ = Found{};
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
      return TypedText(e.data).size();
  }
  return 0;
}

std::string_view LogStore::Text(std::size_t i, std::string& scratch) const {
  const Line e = At(i);
  switch (e.kind) {
    case Kind::kText:
      return {e.data, e.size};
    case Kind::kHex:
      // scratch is overwritten on each call; the view lasts until scratch changes.
      WriteHexLine({e.data, e.size}, scratch);
      return scratch;
    case Kind::kTyped:
      return TypedText(e.data);
  }
  return {};
}

TextWindow LogStore::Window(std::size_t i, std::size_t begin, std::size_t end, std::string& scratch) const {
  const Line e = At(i);
  // Only a hex line is written out in part; any other entry gives its whole text at base 0.
  if (e.kind != Kind::kHex) return Text(i, scratch);
  // The groups from the one that holds `begin` to the one that holds the
  // character before `end`.
  const auto [first, last] = HexBytesCovering(begin, end, e.size);
  // Only the covered bytes are written, and the window is based at the first group's character
  // offset.
  WriteHexLine({e.data + first, last - first}, scratch);
  return TextWindow(scratch, HexGroupStart(first));
}

Pos LogStore::End() const {
  // An empty store ends at {0, 0}.
  if (empty()) return {};
  return {size() - 1, TextSize(size() - 1)};
}

Pos LogStore::Next(Pos p) const {
  p = Normalize(p);
  if (empty()) return p;
  if (p.offset < TextSize(p.entry)) {
    std::string scratch;
    // A CR LF is stepped over as one; hex entries are excluded. From an entry's end the next step
    // is offset 0 of the next entry.
    p.offset += kind(p.entry) != Kind::kHex && IsCrLfAt(Text(p.entry, scratch), p.offset) ? 2u : 1u;
    return p;
  }
  if (p.entry + 1 < size()) return {p.entry + 1, 0};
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
  // From offset 0 the step goes to the end of the previous entry.
  if (p.entry > 0) return {p.entry - 1, TextSize(p.entry - 1)};
  return p;
}

Pos LogStore::Normalize(Pos p) const {
  if (empty()) return {};
  if (p.entry >= size()) return End();
  const std::size_t size = TextSize(p.entry);
  if (p.offset >= size) return {p.entry, size};
  if (p.offset > 0 && kind(p.entry) != Kind::kHex) {
    std::string scratch;
    // An offset between CR and LF moves past the LF: in "a\r\nb", offset 2 becomes 3.
    if (IsCrLfAt(Text(p.entry, scratch), p.offset - 1)) ++p.offset;
  }
  return p;
}

std::string& LogStore::MakeTyped(std::size_t i) {
  const Where w = Find(i);
  Page& page = pages_.page(w.page);
  const Rec k = page.kind(w.record);
  // Already typed: edited in place, no copy.
  if (k == Rec::kTyped) return TypedText(page.data[w.record]);
  std::string scratch;
  const Line typed = NewTyped(Text(i, scratch));
  if (k == Rec::kBlock) {
    // One half of a block: the other stays a record of its own.
    try {
      Rewrite(i, i + 1, {typed});
    } catch (...) {
      DropTyped(typed);
      throw;
    }
  } else {
    // The record is converted in place; its old bytes stay in the arena.
    page.data[w.record] = typed.data;
    page.size[w.record] = 0;
    page.SetKind(w.record, Rec::kTyped);
  }
  return TypedText(typed.data);
}

Pos LogStore::Insert(Pos p, std::string_view bytes) {
  if (empty()) {
    // An empty store gets one empty typed entry to insert into; it is freed if Append throws.
    const Line typed = NewTyped({});
    try {
      pages_.Append(typed);
    } catch (...) {
      DropTyped(typed);
      throw;
    }
    p = {};
  }
  p = Normalize(p);
  std::string& text = MakeTyped(p.entry);
  EditTyped(text, [&](std::string& t) {
    // Room to type on: otherwise the key after a paste of megabytes copies
    // them all again. Room not written to costs no memory.
    if (t.size() + bytes.size() > t.capacity()) {
      const std::size_t size = t.size() + bytes.size();
      t.reserve(size + size / 8 + 64);
    }
    t.insert(p.offset, bytes);
  });
  return {p.entry, p.offset + bytes.size()};
}

Pos LogStore::Erase(Pos from, Pos to) {
  from = Normalize(from);
  to = Normalize(to);
  // An empty or reversed range erases nothing.
  if (!(from < to)) return from;
  if (from.entry == to.entry) {
    EditTyped(MakeTyped(from.entry), [&](std::string& t) {
      t.erase(from.offset, to.offset - from.offset);
      KeepWhatIsLeft(t);
    });
    return from;
  }
  std::string scratch;
  // The tail is copied now, because to.entry's typed text may be freed with its record below.
  const std::string tail(Text(to.entry, scratch).substr(to.offset));
  std::string& head = MakeTyped(from.entry);
  // The typed texts of the joined entries go with their records.
  std::vector<Line> gone;
  for (std::size_t i = from.entry + 1; i <= to.entry; ++i) {
    const Line e = At(i);
    if (e.kind == Kind::kTyped) gone.push_back(e);
  }
  // Records go first: if Rewrite throws, the typed texts are still owned by their records.
  Rewrite(from.entry + 1, to.entry + 1, {});
  for (const Line& e : gone) DropTyped(e);
  // A long stretch erased gives its pages back to the system, as Clear does.
  if (to.entry - from.entry >= kPageRecords) ReturnFreeMemory();
  EditTyped(head, [&](std::string& t) {
    t.resize(from.offset);
    t += tail;
    KeepWhatIsLeft(t);
  });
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
    // The window covers [begin, end), and Part indexes it by offsets into the whole text.
    const std::string_view part = Window(e, begin, end, scratch).Part(begin, end);
    bool first = true;
    // Breaks inside an entry (CR LF, a lone CR or LF) are written as '\n', as are the gaps between
    // entries.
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
  LogStore out(pages_.page_items());
  // Sharing the arena keeps the slice's bytes valid after this store clears.
  out.arena_ = arena_;
  // A reversed range gives an empty slice, and both positions become {0, 0}.
  if (empty() || to < from) {
    from = to = Pos{};
    return out;
  }
  for (std::size_t i = from.entry; i <= to.entry; ++i) {
    Line e = At(i);
    // Typed texts are copied, so edits in either store do not reach the other.
    if (e.kind == Kind::kTyped) e = out.NewTyped(TypedText(e.data));
    try {
      out.pages_.Append(e);
    } catch (...) {
      // DropTyped returns at once for a line that is not typed, so only a copy made above is
      // freed.
      out.DropTyped(e);
      throw;
    }
  }
  // Positions are renumbered from the slice's first entry.
  to.entry -= from.entry;
  from.entry = 0;
  return out;
}

std::size_t LogStore::IndexBytes() const {
  // Per record its place and size, and per 32 its kinds and entries before.
  const std::size_t record = sizeof(const char*) + sizeof(std::uint32_t);
  const std::size_t group = sizeof(std::uint64_t) + sizeof(std::uint32_t);
  const std::size_t reserved = pages_.ReservedSlots();
  // The pages' directory, per page one group, per reserved slot a record, and per 32 reserved
  // slots one more group.
  return pages_.DirectoryBytes() + pages_.pages() * group + reserved * record + reserved / 32 * group;
}

std::size_t LogStore::MemoryBytes() const { return arena_->Reserved() + IndexBytes() + typed_bytes_; }

std::size_t LogStore::MemoryBytesRecounted() const {
  std::size_t typed = 0;
  std::size_t reserved = 0;
  for (std::size_t p = 0; p < pages_.pages(); ++p) {
    const Page& page = pages_.page(p);
    reserved += page.capacity();
    for (std::size_t r = 0; r < page.records(); ++r) {
      if (page.kind(r) == Rec::kTyped) typed += HeldBy(TypedText(page.data[r]));
    }
  }
  // Throws when the pages' own capacities differ from what ReservedSlots reports.
  if (reserved != pages_.ReservedSlots()) throw std::logic_error("the pages' reserved records are miscounted");
  return arena_->Reserved() + IndexBytes() + typed;
}

}  // namespace log_view
