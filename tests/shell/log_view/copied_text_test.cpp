/*
 * Checks that text copied from a log store comes out as UTF-8 equal to a reference built byte by
 * byte from LogStore::Copy. Make builds a store from plain, hex and typed entries; fixed cases pin
 * down breaks, hex groups, control bytes and clamped ranges, a seeded random run compares
 * arbitrary ranges, and a last test walks all 256 byte values through CopiedChar and ByteForChar.
 */
#include "shell/log_view/copied_text.h"

#include <gtest/gtest.h>

#include <QString>
#include <random>
#include <string>
#include <vector>

#include "shell/log_view/shown_chars.h"

namespace log_view {
namespace {

using namespace std::string_literals;

// The copy as the log made it before it was written straight to UTF-8: the
// store's bytes with breaks as "\n", widened to UTF-16 one character per
// byte, then encoded.
std::string Reference(const LogStore& store, Pos from, Pos to) {
  // A newline stays a newline; every other byte becomes one UTF-16 unit from CopiedChar, and
  // toStdString then gives UTF-8.
  QString text;
  for (const char c : store.Copy(from, to)) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte == '\n' ? QChar(u'\n') : QChar(static_cast<char16_t>(CopiedChar(byte)));
  }
  return text.toStdString();
}

struct Entry {
  enum Kind { kText, kHex, kTyped } kind;
  std::string bytes;
};

LogStore Make(const std::vector<Entry>& entries) {
  LogStore store;
  for (const Entry& e : entries) {
    if (e.kind == Entry::kHex) {
      store.AddHexLine(e.bytes);
    } else if (e.kind == Entry::kText) {
      store.Add(e.bytes);
    } else {
      // A typed entry starts empty and gets its bytes by Insert at offset 0 of the newest entry
      // rather than by Add.
      store.Add("");
      store.Insert({store.size() - 1, 0}, e.bytes);
    }
  }
  return store;
}

struct CopyCase {
  const char* name;
  std::vector<Entry> entries;
  Pos from;
  Pos to;
  std::string utf8;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class CopiedText : public testing::TestWithParam<CopyCase> {};

// The UTF-8 must match the expected bytes and the reference; CopiedUtf8Size must give its exact
// byte count, while CopiedCharsAtMost need only bound its UTF-16 length from above.
TEST_P(CopiedText, IsTheUtf8OfTheCopy) {
  const CopyCase& c = GetParam();
  const LogStore store = Make(c.entries);
  const std::string copied = CopiedUtf8(store, c.from, c.to);
  EXPECT_EQ(copied, c.utf8);
  EXPECT_EQ(copied, Reference(store, c.from, c.to));
  EXPECT_EQ(CopiedUtf8Size(store, c.from, c.to), c.utf8.size());
  EXPECT_GE(CopiedCharsAtMost(store, c.from, c.to), QString::fromStdString(c.utf8).size());
}

// Positions count characters of an entry's text: hex "AB" reads "41 42 ", so {1, 6} is its end,
// and {0, 1} to {0, 7} of "41 42 FF " is "1 42 F"; a CR LF counts two, so ending at 2 keeps its
// break and starting at 2 drops it.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CopiedText,
    testing::Values(
        CopyCase{"BlockAndHexLine", {{Entry::kText, "AB"}, {Entry::kHex, "AB"}}, {0, 0}, {1, 6}, "AB\n41 42 "},
        CopyCase{"HexFromTheMiddleOfAGroup", {{Entry::kHex, "AB\xFF"s}}, {0, 1}, {0, 7}, "1 42 F"},
        CopyCase{"ControlC1AndLatin1",
                 {{Entry::kText, "\x00\x1F\x7F\x80\x9F\xA0\xE9\xFF"s}},
                 {0, 0},
                 {0, 8},
                 "\u2400\u241F\u2421\u2880\u289F\u00A0\u00E9\u00FF"},
        CopyCase{"EveryKindOfBreak", {{Entry::kText, "a\r\nb\rc\nd"}}, {0, 0}, {0, 8}, "a\nb\nc\nd"},
        CopyCase{"EndsInsideACrLf", {{Entry::kText, "a\r\nb"}}, {0, 0}, {0, 2}, "a\n"},
        CopyCase{"StartsInsideACrLf", {{Entry::kText, "a\r\nb"}}, {0, 2}, {0, 4}, "b"},
        CopyCase{"EmptyEntriesAreEmptyLines", {{Entry::kText, ""}, {Entry::kHex, ""}, {Entry::kText, "x"}}, {0, 0},
                 {2, 1}, "\n\nx"},
        CopyCase{"TypedEntry", {{Entry::kTyped, "t\xB5p"s}, {Entry::kHex, "\x0A"s}}, {0, 1}, {1, 3}, "\u00B5p\n0A "},
        CopyCase{"NothingBetweenEqualPlaces", {{Entry::kText, "abc"}}, {0, 2}, {0, 2}, ""},
        CopyCase{"BackwardsIsNothing", {{Entry::kText, "abc"}}, {0, 2}, {0, 1}, ""},
        CopyCase{"PastTheEndIsClamped", {{Entry::kText, "abc"}}, {0, 1}, {9, 9}, "bc"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Random entries and random ranges: always the reference.
TEST(CopiedTextRandom, MatchesTheReferenceForAnyRange) {
  // A fixed seed makes a failing round repeat on each run; the s suffix keeps the NUL byte inside
  // the alphabet.
  std::mt19937 rng(11);
  const std::string alphabet = "a \r\n\x00\x7F\x85\xE9\xFF"s;
  for (int round = 0; round < 50; ++round) {
    std::vector<Entry> entries;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i) {
      std::string bytes(rng() % 12, ' ');
      for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
      entries.push_back({static_cast<Entry::Kind>(rng() % 3), bytes});
    }
    const LogStore store = Make(entries);
    for (int k = 0; k < 20; ++k) {
      auto place = [&] {
        // Any entry and any offset from 0 to its text's end inclusive; the swap below keeps each
        // range forward.
        const std::size_t e = rng() % store.size();
        return Pos{e, rng() % (store.TextSize(e) + 1)};
      };
      Pos from = place();
      Pos to = place();
      if (to < from) std::swap(from, to);
      ASSERT_EQ(CopiedUtf8(store, from, to), Reference(store, from, to)) << "round " << round << " range " << k;
    }
  }
}

}  // namespace
}  // namespace log_view

namespace log_view {
namespace {

// What leaves the log acts nowhere it is pasted: no byte but a line break
// copies as a control character (C0, DEL or C1, which a terminal may take as
// the start of a control sequence), and each copies back as itself.
TEST(CopiedChars, NoByteLeavesAsAControlCharacterAndEachComesBack) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const char32_t c = CopiedChar(byte);
    SCOPED_TRACE(b);
    if (!IsLineBreak(byte)) {
      EXPECT_NE(QChar::category(c), QChar::Other_Control);
    }
    if (IsPlaceholder(byte)) {
      EXPECT_TRUE(QChar::isPrint(c)) << "a byte drawn as a box copies as a visible character";
    }
    EXPECT_EQ(ByteForChar(c), byte);
  }
  const LogStore store = [] {
    LogStore s;
    // The literal is split so "31m" is not taken into the hex escape; its C1 bytes must come out
    // as the U+28xx characters shown.
    s.Add("\x9B" "31m\x85\x80");
    return s;
  }();
  EXPECT_EQ(CopiedUtf8(store, store.Begin(), store.End()), "\u289B31m\u2885\u2880");
}

}  // namespace
}  // namespace log_view
