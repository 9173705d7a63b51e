/*
 * Builds the UTF-8 text of a copied log range straight from the stored bytes. Walk goes through
 * the entries once and feeds each line break, each byte and each hex span to a sink. Counter and
 * Writer take the same calls, so the size that Counter finds is exactly what Writer writes.
 * CopiedUtf8 counts first, then allocates that size plus kUtf8Slack, because Writer stores four
 * bytes at a time and may write past the end.
 */
#include "shell/log_view/copied_text.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/conversions.h"
#include "platform/utf8.h"
#include "shell/log_view/hex_geometry.h"
#include "shell/log_view/shown_chars.h"

namespace log_view {

namespace {

using platform::kHexDigits;

using platform::Utf8Char;

// The UTF-8 form of the character every byte is copied as.
constexpr std::array<Utf8Char, 256> MakeUtf8Table() {
  std::array<Utf8Char, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = platform::EncodeUtf8(CopiedChar(static_cast<unsigned char>(b)));
  return table;
}

constexpr std::array<Utf8Char, 256> kUtf8 = MakeUtf8Table();

// Every byte's hex group and one spare byte, written four at a time.
constexpr std::array<std::array<char, 4>, 256> MakeHexGroups() {
  std::array<std::array<char, 4>, 256> groups{};
  // The fourth byte is padding so that one four-byte memcpy can store a group; Writer moves on
  // only kHexGroup bytes, so the next write, or the slack, takes it.
  for (unsigned b = 0; b < 256; ++b) groups[b] = {kHexDigits[b >> 4], kHexDigits[b & 0x0F], ' ', ' '};
  return groups;
}

constexpr std::array<std::array<char, 4>, 256> kHexGroups = MakeHexGroups();

// Character k of the hex line of block.
char HexChar(std::string_view block, std::size_t k) {
  const auto byte = static_cast<unsigned char>(block[HexByteAt(k)]);
  switch (HexPlaceInGroup(k)) {
    case 0:
      return kHexDigits[byte >> 4];
    case 1:
      return kHexDigits[byte & 0x0F];
    default:
      return ' ';
  }
}

// Counts the text's bytes.
struct Counter {
  std::size_t size = 0;
  void Break() { ++size; }
  void Byte(unsigned char b) { size += kUtf8[b].size; }
  void Hex(std::string_view, std::size_t begin, std::size_t end) { size += end - begin; }
};

// Writes the text.
struct Writer {
  char* out;
  void Break() { *out++ = '\n'; }
  void Byte(unsigned char b) {
    const Utf8Char& u = kUtf8[b];
    // It always copies four bytes but moves out on by the character's true size (1 to 4 bytes).
    std::memcpy(out, u.bytes.data(), 4);  // the slack takes what is past the end
    out += u.size;
  }
  void Hex(std::string_view block, std::size_t begin, std::size_t end) {
    std::size_t k = begin;
    // For example, with kHexGroup 3, begin 4 and end 11: characters 4 and 5 end a partly copied
    // group, 6 to 8 is one whole group, and 9 and 10 are written one at a time by the last loop.
    for (; k < end && HexPlaceInGroup(k) != 0; ++k) *out++ = HexChar(block, k);
    for (; k + kHexGroup <= end; k += kHexGroup) {
      std::memcpy(out, kHexGroups[static_cast<unsigned char>(block[HexByteAt(k)])].data(), 4);
      out += kHexGroup;
    }
    for (; k < end; ++k) *out++ = HexChar(block, k);
  }
};

template <class Sink>
void Walk(const LogStore& store, Pos from, Pos to, Sink& sink) {
  from = store.Normalize(from);
  to = store.Normalize(to);
  // An empty or reversed range writes nothing and counts nothing.
  if (!(from < to)) return;
  std::string scratch;  // never written: text and typed entries are views
  for (std::size_t e = from.entry; e <= to.entry; ++e) {
    // One break goes before each entry after the first: the gap between entries.
    if (e > from.entry) sink.Break();
    const std::size_t begin = e == from.entry ? from.offset : 0;
    const std::size_t end = e == to.entry ? to.offset : store.TextSize(e);
    if (store.kind(e) == LogStore::Kind::kHex) {
      sink.Hex(store.Block(e), begin, end);
      continue;
    }
    const std::string_view text = store.Text(e, scratch);
    for (std::size_t i = begin; i < end; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (IsLineBreak(b)) {
        sink.Break();
        // A break of several bytes, such as CR LF, gives one "\n"; the loop skips the rest of it.
        i += BreakLength(text, i) - 1;
      } else {
        sink.Byte(b);
      }
    }
  }
}

}  // namespace

std::uint64_t CopiedCharsAtMost(const LogStore& store, Pos from, Pos to) {
  from = store.Normalize(from);
  to = store.Normalize(to);
  if (!(from < to)) return 0;
  // Bytes are counted as characters, so a CR LF counts as two although it is copied as one "\n";
  // that is why the result is "at most".
  if (from.entry == to.entry) return to.offset - from.offset;
  std::uint64_t chars = store.TextSize(from.entry) - from.offset + to.offset;
  for (std::size_t e = from.entry + 1; e < to.entry; ++e) chars += store.TextSize(e);
  return chars + (to.entry - from.entry);  // the breaks between entries
}

std::size_t CopiedUtf8Size(const LogStore& store, Pos from, Pos to) {
  Counter counter;
  Walk(store, from, to, counter);
  return counter.size;
}

void WriteCopiedUtf8(const LogStore& store, Pos from, Pos to, char* out) {
  Writer writer{out};
  Walk(store, from, to, writer);
}

std::string CopiedUtf8(const LogStore& store, Pos from, Pos to) {
  const std::size_t size = CopiedUtf8Size(store, from, to);
  std::string out(size + kUtf8Slack, '\0');
  WriteCopiedUtf8(store, from, to, out.data());
  // The slack bytes are cut off again, leaving exactly the counted text.
  out.resize(size);
  return out;
}

}  // namespace log_view
