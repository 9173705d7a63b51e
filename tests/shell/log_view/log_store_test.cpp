/*
 * Tests LogStore on its own, with no widget or painter involved. Entries go in through Fill, or
 * through the BlockRoom then AddBlock pair that receives bytes in place. They come back out as
 * copied text split into lines, as rows wrapped by WrapText and counted by CountTextRows or
 * CountHexRows, as decoded hex, or after Erase, Insert and Normalize as edited lines with a caret
 * Pos. Randomised rounds with fixed seeds check that hex lines, row counts and received blocks
 * stay equal to what a plain copy or a fresh wrap gives.
 */
#include "shell/log_view/log_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/log_view/log_layout.h"
#include "tests/support/advances.h"

namespace log_view {
namespace {

using namespace std::string_literals;
using testing_support::UniformAdvances;

// One entry for Fill: hex true adds bytes with AddHexLine, otherwise with Add.
struct Added {
  bool hex;
  std::string bytes;
};

// Adds entries in the order given, so a hex entry refers to whatever block the store holds at that
// point.
void Fill(LogStore& store, const std::vector<Added>& entries) {
  for (const Added& e : entries) {
    if (e.hex) {
      store.AddHexLine(e.bytes);
    } else {
      store.Add(e.bytes);
    }
  }
}

// Splits only on LF and always returns at least one line: "" gives {""}, and "a\n" gives {"a",
// ""}.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// Copies the whole log from Begin to End, so each entry boundary, and each break copied out of an
// entry, becomes one more line.
std::vector<std::string> CopiedLines(const LogStore& store) { return Split(store.Copy(store.Begin(), store.End())); }

// Wraps every entry at chars * 64 units, the uniform advance of one character, and returns each
// row's bytes from begin up to but not including end.
std::vector<std::string> WrappedRows(const LogStore& store, std::int64_t chars) {
  std::vector<std::string> out;
  std::string scratch;
  for (std::size_t i = 0; i < store.size(); ++i) {
    const std::string_view text = store.Text(i, scratch);
    std::vector<Row> rows;
    WrapText(UniformAdvances(), chars * 64, text, rows);
    // Each row is copied into its own string before the next Text call, since the view may rest on
    // scratch.
    for (const Row& r : rows) out.emplace_back(text.substr(r.begin, r.end - r.begin));
  }
  return out;
}

// ---- what the log holds and hands out --------------------------------

struct ContentCase {
  const char* name;
  std::vector<Added> entries;
  // An entry ending in CR LF yields an empty line before the next entry, as in "\x00\xFF\r\n"
  // copying as "\x00\xFF", "" and then the hex line.
  std::vector<std::string> lines;  // copied, one per line
};

void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

class LogContent : public testing::TestWithParam<ContentCase> {};

TEST_P(LogContent, LinesAsCopied) {
  LogStore store;
  Fill(store, GetParam().entries);
  EXPECT_EQ(CopiedLines(store), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LogContent,
    testing::Values(
        ContentCase{"TextThenHex", {{false, "AB"}, {true, "AB"}}, {"AB", "41 42 "}},
        ContentCase{"ControlBytesKeptAndBreaking",
                    {{false, "\x00\xFF\r\n"s}, {true, "\x00\xFF\r\n"s}},
                    {"\x00\xFF"s, "", "00 FF 0D 0A "}},
        ContentCase{"EmptyBlockGivesTwoEmptyLines", {{false, ""}, {true, ""}}, {"", ""}},
        ContentCase{"NulDoesNotCutTheEntry", {{false, "a\x00" "b"s}, {false, "next"}}, {"a\x00" "b"s, "next"}},
        ContentCase{"AllThreeBreaks", {{false, "a\rb\nc\r\nd"}}, {"a", "b", "c", "d"}},
        ContentCase{"BreaksOnly", {{false, "\r\r\n\n"}}, {"", "", "", ""}},
        ContentCase{"LfCrIsTwoBreaks", {{false, "a\n\rb"}}, {"a", "", "b"}},
        ContentCase{"HexOfABlockNotJustAdded", {{false, "x"}, {true, "\x01\x7F"}}, {"x", "01 7F "}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- wrapping --------------------------------------------------------

struct WrapCase {
  const char* name;
  std::string text;
  // Zero still makes rows of one character each, as NarrowerThanAChar shows.
  std::int64_t width;  // characters
  std::vector<std::string> rows;
};

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class Wrapping : public testing::TestWithParam<WrapCase> {};

// The row count from CountTextRows must equal the number of rows WrapText produces, so the two can
// stand in for each other.
TEST_P(Wrapping, RowsAtWidth) {
  LogStore store;
  store.Add(GetParam().text);
  EXPECT_EQ(WrappedRows(store, GetParam().width), GetParam().rows);
  std::string scratch;
  EXPECT_EQ(CountTextRows(UniformAdvances(), GetParam().width * 64, store.Text(0, scratch)), GetParam().rows.size());
}

// Spaces stay at the end of the row they follow even past the width, as "abc def " shows at width
// 7.
INSTANTIATE_TEST_SUITE_P(
    Widths, Wrapping,
    testing::Values(WrapCase{"FitsWithHangingSpace", "abc def ghi", 7, {"abc def ", "ghi"}},
                    WrapCase{"BreaksAfterSpaces", "abc def ghi", 5, {"abc ", "def ", "ghi"}},
                    WrapCase{"LongWordBreaksAnywhere", "abcdefgh", 3, {"abc", "def", "gh"}},
                    WrapCase{"WordThenLongWord", "ab cdefgh", 4, {"ab ", "cdef", "gh"}},
                    WrapCase{"HexGroupsStayWhole", "41 42 43 ", 6, {"41 42 ", "43 "}},
                    WrapCase{"SpacesHang", "a    b", 3, {"a    ", "b"}},
                    WrapCase{"EmptyLineIsOneRow", "", 4, {""}},
                    WrapCase{"BreaksStartRows", "ab\ncd\r\n", 10, {"ab", "cd", ""}},
                    WrapCase{"NarrowerThanAChar", "abc", 0, {"a", "b", "c"}},
                    WrapCase{"ExactFit", "abcd", 4, {"abcd"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Wrapping, UsesEachCharactersAdvance) {
  AdvanceTable t = UniformAdvances();
  // With 'W' at three units and width five, "aWa" takes 1+3+1 = 5 and fits exactly; the next 'W'
  // would make 8, so the first row ends at offset 3.
  t['W'] = 3 * 64;
  LogStore store;
  store.Add("aWaWa");
  std::vector<Row> rows;
  std::string scratch;
  WrapText(t, 5 * 64, store.Text(0, scratch), rows);
  ASSERT_EQ(rows.size(), 2u);  // "aWa", "Wa"; unit widths would fit all five
  EXPECT_EQ(rows[0].end, 3u);
}

// ---- the hex line is derived from the stored block -------------------

std::string DecodeHex(std::string_view hex) {
  // Checks the hex format while decoding: whole three-character groups of two uppercase digits and
  // a space, as "41 42 " decoding to "AB".
  std::string out;
  EXPECT_EQ(hex.size() % 3, 0u);
  // The bound i + 3 <= size stops short of a trailing partial group, which the size check above
  // has already flagged.
  for (std::size_t i = 0; i + 3 <= hex.size(); i += 3) {
    EXPECT_EQ(hex[i + 2], ' ');
    const std::string digits(hex.substr(i, 2));
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;
    out += static_cast<char>(std::stoi(digits, nullptr, 16));
  }
  return out;
}

// Each round adds exactly one hex line, so the n-th hex entry belongs to blocks[n], including
// empty and high-byte blocks.
TEST(HexLine, AlwaysDecodesBackToTheBlock) {
  std::mt19937 rng(4);
  LogStore store;
  std::vector<std::string> blocks;
  for (int round = 0; round < 300; ++round) {
    std::string block(rng() % 64, '\0');
    for (char& c : block) c = static_cast<char>(rng());
    blocks.push_back(block);
    if (round % 3 == 0) store.Add("notice");  // hex of a block not just added
    else store.Add(block);
    store.AddHexLine(block);
  }
  std::string scratch;
  std::size_t hex_seen = 0;
  for (std::size_t i = 0; i < store.size(); ++i) {
    if (store.kind(i) != LogStore::Kind::kHex) continue;
    // Blocks of random bytes can hold NUL, CR and LF, and each must still come back from its hex
    // text unchanged.
    EXPECT_EQ(DecodeHex(store.Text(i, scratch)), blocks[hex_seen]) << "entry " << i;
    ++hex_seen;
  }
  EXPECT_EQ(hex_seen, blocks.size());
}

// Counting rows straight from the block must agree with wrapping the expanded hex text, under
// random per-byte advances of 64 to 575 units.
TEST(HexLine, RowCountFromTheBlockMatchesWrappingTheHexText) {
  std::mt19937 rng(11);
  AdvanceTable advance;
  for (auto& a : advance) a = static_cast<std::int32_t>(64 + rng() % 512);  // 1 to 9 px
  LogStore store;
  for (int round = 0; round < 200; ++round) {
    std::string block(rng() % 200, '\0');
    for (char& c : block) c = static_cast<char>(rng());
    // The empty text entry keeps the hex line from following the same block, as in the notice case
    // above.
    store.Add("");
    store.AddHexLine(block);
    // Zero and widths narrower than one "XX " group are included, the case where each character
    // takes a row.
    const std::int64_t width = static_cast<std::int64_t>(rng() % (40 * 64));  // includes widths below a group
    std::string scratch;
    const std::size_t hex = store.size() - 1;
    EXPECT_EQ(CountHexRows(advance, width, store.Block(hex)), CountTextRows(advance, width, store.Text(hex, scratch)))
        << "width " << width << " block size " << block.size();
  }
}

// A hex line right after its block reuses that block's bytes, while one after another entry holds
// its own copy.
TEST(HexLine, SharesTheBytesOfTheBlockJustAdded) {
  const std::string block(512 * 1024, 'x');
  LogStore shared;
  shared.Add(block);
  shared.AddHexLine(block);
  LogStore separate;
  separate.Add("y");
  separate.AddHexLine(block);
  separate.Add(block);
  EXPECT_LT(shared.MemoryBytes(), separate.MemoryBytes());
  // With sharing, the store holds the 512 KiB block once, so the total stays under two copies.
  EXPECT_LT(shared.MemoryBytes(), 2 * block.size());
}

// Blocks received straight into the store's room read exactly as blocks
// added by copy, whatever their sizes (empty, around a chunk's end, large
// enough for a chunk of their own) and whatever rooms were given and
// abandoned in between.
TEST(ReceivedBlock, ReadsAsTheSameBlockAddedByCopy) {
  // The same rng sequence drives both stores, so every entry in copied has its twin in received.
  std::mt19937 rng(21);
  // Sizes sit on both sides of ByteArena::kOwnChunkAbove and just past kChunk, where a block may
  // need a chunk of its own.
  const std::size_t sizes[] = {0, 1, 62, 4096, 65536, ByteArena::kOwnChunkAbove, ByteArena::kOwnChunkAbove + 1,
                               ByteArena::kChunk + 3};
  LogStore received;
  LogStore copied;
  for (int round = 0; round < 80; ++round) {
    const std::size_t size = sizes[rng() % std::size(sizes)];
    std::string block(size, '\0');
    const auto seed = rng();
    // Mixing the index with a per-round seed makes block contents differ between rounds and across
    // the chunk boundaries.
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>(seed + i * 131 + (i >> 8));
    switch (rng() % 4) {
      case 0:  // a notice between blocks
        received.Add("Some IP Connect!");
        copied.Add("Some IP Connect!");
        break;
      case 1:  // a room given and abandoned, as when the receive fails
        received.BlockRoom(sizes[rng() % std::size(sizes)]);
        break;
      default:
        break;
    }
    // The room may be larger than what arrives.
    const std::size_t most = size + (rng() % 2 ? 0 : sizes[rng() % std::size(sizes)]);
    // Only the first size bytes are written and kept; the rest of the room is given back by
    // AddBlock.
    char* room = received.BlockRoom(most);
    std::copy(block.begin(), block.end(), room);
    // AddBlock makes two entries, the text block and its hex line, as the next checks require.
    received.AddBlock(size);
    copied.Add(block);
    copied.AddHexLine(block);

    const std::size_t hex = received.size() - 1;
    ASSERT_EQ(received.kind(hex), LogStore::Kind::kHex);
    ASSERT_EQ(received.kind(hex - 1), LogStore::Kind::kText);
    std::string scratch;
    // Equal data pointers show the hex entry reads the very bytes of the text entry before it.
    EXPECT_EQ(received.Block(hex).data(), received.Text(hex - 1, scratch).data()) << "the hex line has bytes of its own";
  }
  ASSERT_EQ(received.size(), copied.size());
  std::string a;
  std::string b;
  // Each entry's kind and text must match, hex text included, across every chunk layout the rounds
  // produced.
  for (std::size_t i = 0; i < received.size(); ++i) {
    ASSERT_EQ(received.kind(i), copied.kind(i)) << "entry " << i;
    ASSERT_EQ(received.Text(i, a), copied.Text(i, b)) << "entry " << i;
  }
}

// Rooms that are given and never filled cost nothing that stays.
TEST(ReceivedBlock, AbandonedRoomsAreNotKept) {
  // One room below a chunk and one past it, so both shared-chunk and own-chunk rooms are covered.
  for (const std::size_t most : {std::size_t{65536}, ByteArena::kChunk + 3}) {
    LogStore store;
    store.BlockRoom(most);
    // The baseline is taken after one AddBlock so that the later AddBlock(0) adds only its two
    // index entries.
    store.AddBlock(0);
    const std::size_t after_one = store.MemoryBytes();
    for (int i = 0; i < 1000; ++i) store.BlockRoom(most);
    // Filling with zero bytes after 1000 rooms shows that none of those rooms left memory behind.
    store.AddBlock(0);
    EXPECT_LE(store.MemoryBytes(), after_one + 2 * 16) << "room of " << most;  // two more entries in the index
  }
}

// Keeping a block the store gave no room for is refused, and the store
// stays whole.
TEST(ReceivedBlock, KeepingMoreThanTheRoomIsRefused) {
  // The misuse lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* name;
    void (*misuse)(LogStore&);
  };
  for (const Case c : {Case{"no room given", [](LogStore& s) { s.AddBlock(1); }},
                       Case{"room given before Clear", [](LogStore& s) {
                              s.BlockRoom(100);
                              s.Clear();
                              s.AddBlock(5);
                            }},
                       Case{"larger than the room", [](LogStore& s) {
                              s.BlockRoom(10);
                              s.AddBlock(2 * ByteArena::kChunk);
                            }},
                       Case{"the same room twice", [](LogStore& s) {
                              std::copy_n("ab", 2, s.BlockRoom(2));
                              s.AddBlock(2);
                              s.AddBlock(2);
                            }}}) {
    SCOPED_TRACE(c.name);
    LogStore store;
    store.Add("before");
    const std::size_t entries = store.size();
    EXPECT_THROW(c.misuse(store), std::logic_error);
    // "the same room twice" keeps one pair before its second AddBlock throws, so the count may
    // grow by two but no more.
    EXPECT_LE(store.size(), entries + 2);  // the pair added before the misuse, if any
    // After the refused call the store must still hand out a room and keep a block, with its hex
    // line, as the last two entries.
    std::copy_n("after", 5, store.BlockRoom(5));
    store.AddBlock(5);
    std::string scratch;
    EXPECT_EQ(store.Text(store.size() - 2, scratch), "after");
    EXPECT_EQ(store.Text(store.size() - 1, scratch), "61 66 74 65 72 ");
  }
}

// ---- operator edits --------------------------------------------------

struct EditCase {
  const char* name;
  std::vector<Added> entries;
  Pos from;                // erase from..to, then insert at the result
  Pos to;
  std::string inserted;
  std::vector<std::string> lines;
  // Where the caret ends: the Pos from Erase, or from Normalize after Insert when text is
  // inserted.
  Pos caret;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class Editing : public testing::TestWithParam<EditCase> {};

TEST_P(Editing, EraseThenInsert) {
  const EditCase& c = GetParam();
  LogStore store;
  Fill(store, c.entries);
  // Erase returns the position where from and to meet, such as {0, 1} when "ab", "mid", "cd" loses
  // {0, 1} to {2, 1} and leaves "ad".
  Pos p = store.Erase(c.from, c.to);
  // Continuing that case, inserting "-" at {0, 1} gives "a-d" and a caret of {0, 2}; inserted
  // breaks stay in the entry, so "p\r\nq" after "ab" ends at {0, 6}.
  if (!c.inserted.empty()) p = store.Normalize(store.Insert(p, c.inserted));
  EXPECT_EQ(CopiedLines(store), c.lines);
  EXPECT_EQ(p, c.caret);
}

// Hex text is editable like any other entry: EditAHexLine removes the trailing space of "41 42 "
// and leaves "41 42".
INSTANTIATE_TEST_SUITE_P(
    Cases, Editing,
    testing::Values(
        EditCase{"TypeIntoEmptyLog", {}, {0, 0}, {0, 0}, "hi", {"hi"}, {0, 2}},
        EditCase{"TypeInsideAnEntry", {{false, "hello"}}, {0, 2}, {0, 2}, "X", {"heXllo"}, {0, 3}},
        EditCase{"EnterSplitsTheLine", {{false, "abcd"}}, {0, 2}, {0, 2}, "\n", {"ab", "cd"}, {0, 3}},
        EditCase{"JoinTwoEntries", {{false, "ab"}, {false, "cd"}}, {0, 2}, {1, 0}, "", {"abcd"}, {0, 2}},
        EditCase{"EraseAcrossThreeEntries",
                 {{false, "ab"}, {false, "mid"}, {false, "cd"}},
                 {0, 1},
                 {2, 1},
                 "-",
                 {"a-d"},
                 {0, 2}},
        EditCase{"EditAHexLine", {{false, "AB"}, {true, "AB"}}, {1, 5}, {1, 6}, "", {"AB", "41 42"}, {1, 5}},
        EditCase{"CrLfGoesAsOne", {{false, "a\r\nb"}}, {0, 1}, {0, 3}, "", {"ab"}, {0, 1}},
        EditCase{"ReplaceSelection", {{false, "abcd"}}, {0, 0}, {0, 2}, "Z", {"Zcd"}, {0, 1}},
        EditCase{"InsertedBreaksAreLines", {{false, "ab"}}, {0, 2}, {0, 2}, "p\r\nq", {"abp", "q"}, {0, 6}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Editing, CaretStepsOverCrLfAndBetweenEntries) {
  LogStore store;
  store.Add("a\r\n");
  store.Add("b");
  // In "a\r\n" the caret moves from offset 1 straight to 3, the entry's end, and Next from there
  // goes to the start of the next entry.
  EXPECT_EQ(store.Next({0, 1}), (Pos{0, 3}));
  EXPECT_EQ(store.Prev({0, 3}), (Pos{0, 1}));
  EXPECT_EQ(store.Next({0, 3}), (Pos{1, 0}));
  EXPECT_EQ(store.Prev({1, 0}), (Pos{0, 3}));
  // Offset 2 lies between CR and LF, so Normalize moves it forward to 3.
  EXPECT_EQ(store.Normalize({0, 2}), (Pos{0, 3}));  // never inside CR LF
  EXPECT_EQ(store.Next(store.End()), store.End());
}

}  // namespace
}  // namespace log_view
