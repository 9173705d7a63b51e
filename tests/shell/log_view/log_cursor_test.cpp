// The log's document and cursor, without a widget: what observers hear of
// each change, and where the cursor's moves go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/log_view/log_cursor.h"
#include "shell/log_view/log_document.h"

namespace log_view {
namespace {

using namespace std::string_literals;

// Every notice, with the log's text as the observer read it then.
class Recorder : public LogObserver {
 public:
  // Registers itself with the document on construction; the tests below check which notices reach
  // it depending on whether it or the document goes first.
  explicit Recorder(const LogDocument& doc) : doc_(doc) { doc.AddObserver(*this); }
  // One record per call: `before` is true for Changing and false for Changed, `text` is the whole
  // log as it read then, and `in_step` is the document's InStep at that moment.
  struct Notice {
    bool before;
    LogChange change;
    std::string text;
    bool in_step;
  };
  void Changing(const LogChange& c) override { Record(true, c); }
  void Changed(const LogChange& c) override { Record(false, c); }
  std::vector<Notice> notices;

 private:
  // Copies the entire store on every notice, so a Changing notice shows the text before the edit
  // and a Changed one shows it after.
  void Record(bool before, const LogChange& c) {
    const LogStore& s = doc_.store();
    notices.push_back({before, c, s.Copy(s.Begin(), s.End()), doc_.InStep()});
  }
  const LogDocument& doc_;
};

// Every character advances 64 units on a 64 * 10 wide line, so each row holds ten characters; the
// cursor tests count rows and word positions on that basis.
LogDocument& Metrics(LogDocument& doc) {
  AdvanceTable advance;
  advance.fill(64);
  doc.SetMetrics(advance, 64 * 10);
  return doc;
}

TEST(LogDocument, EachChangeIsOneNoticeBeforeAndAfterInStep) {
  LogDocument doc;
  Metrics(doc);
  Recorder rec(doc);
  doc.Add("ab");
  doc.Add("cd");
  EXPECT_TRUE(rec.notices.empty()) << "appends are told when laid out";
  // An edit lays out what is pending first, so the layout is in step for it.
  doc.Insert({0, 1}, "X");
  ASSERT_EQ(rec.notices.size(), 3u);
  EXPECT_EQ(rec.notices[0].change.kind, LogChange::Kind::kAppend);
  EXPECT_EQ(rec.notices[0].change.added, 2u);
  EXPECT_TRUE(rec.notices[1].before);
  EXPECT_EQ(rec.notices[1].text, "ab\ncd");
  EXPECT_TRUE(rec.notices[1].in_step);
  EXPECT_FALSE(rec.notices[2].before);
  EXPECT_EQ(rec.notices[2].text, "aXb\ncd");
  EXPECT_TRUE(rec.notices[2].in_step);
  EXPECT_EQ(doc.layout().RowCount(), 2u);

  rec.notices.clear();
  // "aXb\ncd" loses "b\nc", which joins entries 0 and 1 into "aXd": the change starts at entry 0,
  // removes two entries and adds one, and Erase returns the place where the erase began.
  EXPECT_EQ(doc.Erase({0, 2}, {1, 1}), (Pos{0, 2}));
  ASSERT_EQ(rec.notices.size(), 2u);
  const LogChange joined = rec.notices[1].change;
  EXPECT_EQ(joined.first, 0u);
  EXPECT_EQ(joined.removed, 2u);
  EXPECT_EQ(joined.added, 1u);
  EXPECT_EQ(rec.notices[1].text, "aXd");

  rec.notices.clear();
  // "aXd" from 0 to 3 becomes "new"; the returned place is the end of the inserted text, and the
  // notices arrive as two before/after pairs.
  EXPECT_EQ(doc.Replace({0, 0}, {0, 3}, "new"), (Pos{0, 3}));
  EXPECT_EQ(rec.notices.size(), 4u) << "a replace is an erase and an insert";
  EXPECT_EQ(rec.notices.back().text, "new");

  rec.notices.clear();
  // The entry is stored but never laid out, so Clear's pair is the only thing observers hear of
  // it.
  doc.Add("pending");
  doc.Clear();
  ASSERT_EQ(rec.notices.size(), 2u) << "entries never laid out are dropped untold";
  EXPECT_EQ(rec.notices[0].change.kind, LogChange::Kind::kClear);
  EXPECT_EQ(rec.notices[1].text, "");
  EXPECT_EQ(doc.layout().RowCount(), 0u);
}

// A recorder destroyed first must not be told of the later layout, and one that outlives the
// document must not be told of its destruction; both halves rely on the document releasing its
// observers correctly.
TEST(LogDocument, ObserversAndDocumentMayGoInEitherOrder) {
  auto doc = std::make_unique<LogDocument>();
  Metrics(*doc);
  {
    Recorder gone_first(*doc);
  }
  doc->Add("a");
  doc->LayOut();  // tells nobody who has gone
  Recorder stays(*doc);
  doc.reset();  // the recorder outlives the document and is not told again
  EXPECT_TRUE(stays.notices.empty());
}

// ---- the cursor's moves ---------------------------------------------------

struct MoveCase {
  const char* name;
  std::vector<std::string> entries;
  Pos from;
  // The move under test, taken as a member pointer so that each case can run it once without
  // selecting and once with selecting.
  void (LogCursor::*move)(bool);
  Pos to;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class CursorMoves : public testing::TestWithParam<MoveCase> {};

// Each case runs twice from the same start: a plain move must leave no selection, and a selecting
// move must reach the same caret with the anchor left at the start.
TEST_P(CursorMoves, ToTheExpectedPlaceAndSelectFromWhereTheyStarted) {
  const MoveCase& c = GetParam();
  LogDocument doc;
  Metrics(doc);
  for (const std::string& e : c.entries) doc.Add(e);
  doc.LayOut();
  LogCursor cursor(doc);
  cursor.MoveTo(c.from, false);
  (cursor.*c.move)(false);
  EXPECT_EQ(cursor.caret(), c.to);
  EXPECT_FALSE(cursor.HasSelection());
  cursor.MoveTo(c.from, false);
  (cursor.*c.move)(true);
  EXPECT_EQ(cursor.caret(), c.to);
  // Compared with the store's normalized form of the start place, not with the raw `from`.
  EXPECT_EQ(cursor.anchor(), doc.store().Normalize(c.from));
}

// NextWord from inside "alpha" (offset 2) skips to 6, the start of "beta"; across "a\r\nb" it
// treats the CR LF as one break and lands on 3. The lambda turns each case's name into the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    Words, CursorMoves,
    testing::Values(
        MoveCase{"NextFromInsideAWord", {"alpha beta"}, {0, 2}, &LogCursor::NextWord, {0, 6}},
        MoveCase{"NextPastPunctuationAndSpaces", {"foo, bar"}, {0, 0}, &LogCursor::NextWord, {0, 5}},
        MoveCase{"NextOverALineBreak", {"a\r\nb"}, {0, 0}, &LogCursor::NextWord, {0, 3}},
        MoveCase{"NextIntoTheNextEntry", {"end", "next"}, {0, 1}, &LogCursor::NextWord, {1, 0}},
        MoveCase{"NextPastEntriesWithoutWords", {"end", "--", "", "x"}, {0, 3}, &LogCursor::NextWord, {3, 0}},
        MoveCase{"NextAfterTheLastWordIsTheEnd", {"one two"}, {0, 5}, &LogCursor::NextWord, {0, 7}},
        MoveCase{"NextOnLatin1Letters", {"caf\xE9 ol\xE9"}, {0, 0}, &LogCursor::NextWord, {0, 5}},
        MoveCase{"NextInAHexLine", {"AB", "41 42 "}, {1, 0}, &LogCursor::NextWord, {1, 3}},
        MoveCase{"PrevFromInsideAWord", {"alpha beta"}, {0, 8}, &LogCursor::PrevWord, {0, 6}},
        MoveCase{"PrevFromAWordsStart", {"alpha beta"}, {0, 6}, &LogCursor::PrevWord, {0, 0}},
        MoveCase{"PrevIntoTheEntryBefore", {"the end", "  next"}, {1, 2}, &LogCursor::PrevWord, {0, 4}},
        MoveCase{"PrevAtTheStartStays", {"alpha"}, {0, 0}, &LogCursor::PrevWord, {0, 0}},
        MoveCase{"PrevStopsAtAnEntrysStart", {"x", "word"}, {1, 3}, &LogCursor::PrevWord, {1, 0}},
        MoveCase{"NextCharStepsOverCrLf", {"a\r\nb"}, {0, 1}, &LogCursor::NextChar, {0, 3}},
        MoveCase{"PrevCharIntoTheEntryBefore", {"ab", "c"}, {1, 0}, &LogCursor::PrevChar, {0, 2}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The first entry fills two rows, so moving down from offset 7 lands on 17, the same x on the next
// row. The short "ab" row clamps the caret to its end at 2, and the next row gets the remembered x
// of 7 back. Counts of plus or minus 1000 stop at the first and last rows.
TEST(LogCursor, RowMovesKeepTheirXAndPagesStopAtTheEnds) {
  LogDocument doc;
  Metrics(doc);  // ten characters a row
  doc.Add("0123456789abcdefghij");
  doc.Add("ab");
  doc.Add("klmnopqrst");
  doc.LayOut();
  LogCursor cursor(doc);
  cursor.MoveTo({0, 7}, false);
  cursor.MoveRows(1, false);
  EXPECT_EQ(cursor.caret(), (Pos{0, 17}));
  cursor.MoveRows(1, false);
  EXPECT_EQ(cursor.caret(), (Pos{1, 2})) << "a short row: its end";
  cursor.MoveRows(1, true);
  EXPECT_EQ(cursor.caret(), (Pos{2, 7})) << "the x it started with";
  EXPECT_EQ(cursor.anchor(), (Pos{1, 2}));
  cursor.MoveRows(-1000, false);
  EXPECT_EQ(cursor.caret(), (Pos{0, 7}));
  cursor.MoveRows(1000, false);
  EXPECT_EQ(cursor.caret(), (Pos{2, 7}));
}

// Each byte of the hex line takes three characters, so the line spans 0 to 3 * 65536. In the third
// entry "head\r\n" takes offsets 0 to 5, and the run of y begins at 6 and ends before its "\n" at
// 300006.
TEST(LogCursor, LineSelectionTakesTheWholeLineHoweverLong) {
  LogDocument doc;
  Metrics(doc);
  const std::string block(65536, '\x41');
  doc.Add(block);
  doc.AddHexLine(block);
  doc.Add("head\r\n" + std::string(300000, 'y') + "\nfoot");
  doc.LayOut();
  LogCursor cursor(doc);
  cursor.SelectLineAt({1, 100000});
  EXPECT_EQ(cursor.SelectionBegin(), (Pos{1, 0}));
  EXPECT_EQ(cursor.SelectionEnd(), (Pos{1, 3 * 65536}));
  cursor.SelectLineAt({2, 200000});
  EXPECT_EQ(cursor.SelectionBegin(), (Pos{2, 6}));
  EXPECT_EQ(cursor.SelectionEnd(), (Pos{2, 300006}));
}

// The erase removes the entry that held the whole selection, yet the caret and anchor must stay
// normalized places; Clear then puts the cursor at the default place with no selection.
TEST(LogCursor, FollowsEditsAndClear) {
  LogDocument doc;
  Metrics(doc);
  doc.Add("abc");
  doc.Add("def");
  doc.LayOut();
  LogCursor cursor(doc);
  cursor.Select({1, 1}, {1, 3});
  doc.Erase({0, 1}, {1, 2});  // joins the entries: the cursor's entry is gone
  EXPECT_EQ(doc.store().Normalize(cursor.caret()), cursor.caret());
  EXPECT_EQ(doc.store().Normalize(cursor.anchor()), cursor.anchor());
  doc.Clear();
  EXPECT_EQ(cursor.caret(), (Pos{}));
  EXPECT_FALSE(cursor.HasSelection());
}

// ---- cursors follow every change ------------------------------------------

// The log's text as one string (entries joined by "\n"), and places in it.
std::size_t Flat(const LogStore& s, Pos p) { return s.Copy(s.Begin(), p).size(); }

// Subtracts each entry's size plus one for its joining "\n". In "abcdef\nghij\nklmno", n = 9 goes
// past entry 0 (9 > 6), leaves 9 - 7 = 2, and gives {1, 2}. An n equal to an entry's size stays at
// that entry's end.
Pos PosOfFlat(const LogStore& s, std::size_t n) {
  for (std::size_t e = 0; e < s.size(); ++e) {
    if (n <= s.TextSize(e)) return {e, n};
    n -= s.TextSize(e) + 1;
  }
  return s.End();
}

// Where a place in the text goes when [from, to) is replaced by `added`
// characters: a text cursor's rule.
std::size_t Model(std::size_t p, std::size_t from, std::size_t to, std::size_t added) {
  if (p < from) return p;
  // Anything from `from` through `to` inclusive goes to the end of the inserted text, so text
  // inserted exactly at a caret goes in before it: a caret at 9 with "XY" inserted at 9 moves to
  // 11.
  if (p <= to) return from + added;
  // Places after the range shift by the added count minus the removed count: 14 with [10, 12)
  // erased becomes 12.
  return p - (to - from) + added;
}

struct FollowCase {
  const char* name;
  std::size_t anchor;  // in "abcdef\nghij\nklmno"
  std::size_t caret;
  std::size_t from;  // replaced: [from, to) by `text`
  std::size_t to;
  std::string text;
  // Instead of editing, the case appends `text` without its leading "\n" as a new entry, which in
  // the flat text is an insertion of all of `text` at 17.
  bool arrival;  // `text` arrives as a new entry instead: it carries a
                // caret at the end along, never a selection
};

TEST(LogCursor, FollowsEditsAnywhereAsATextCursorDoes) {
  // a0 b1 c2 d3 e4 f5 \n6 g7 h8 i9 j10 \n11 k12 l13 m14 n15 o16; the end is 17.
  const std::vector<FollowCase> cases = {
      {"insert before the selection", 2, 9, 0, 0, "XY", false},
      {"insert at the anchor goes in before it", 2, 9, 2, 2, "XY", false},
      {"insert inside", 2, 9, 5, 5, "XY", false},
      {"insert at the caret goes in before it", 2, 9, 9, 9, "XY", false},
      {"insert after", 2, 9, 14, 14, "XY", false},
      {"a line break typed before it", 2, 9, 1, 1, "\n", false},
      {"erase before", 2, 9, 0, 1, "", false},
      {"erase inside", 2, 9, 3, 5, "", false},
      {"erase across the anchor", 2, 9, 1, 4, "", false},
      {"erase across the caret and a gap", 2, 9, 8, 13, "", false},
      {"erase all of it", 2, 9, 0, 17, "", false},
      {"erase after", 2, 9, 10, 12, "", false},
      {"erase a gap before the caret", 2, 9, 6, 7, "", false},
      {"join entries before a later selection", 12, 14, 5, 8, "", false},
      {"replace across the caret", 2, 9, 8, 10, "Z", false},
      {"replace over the whole selection", 2, 9, 2, 9, "new", false},
      {"replace before a backward selection", 9, 2, 0, 2, "Q", false},
      {"an arrival with a selection up to the end", 12, 17, 17, 17, "\narrived", true},
      {"an arrival with a selection elsewhere", 2, 9, 17, 17, "\narrived", true},
      {"an arrival with the caret at the end", 17, 17, 17, 17, "\narrived", true},
      {"an arrival with the caret elsewhere", 9, 9, 17, 17, "\narrived", true},
  };
  // Every case starts from a fresh document of three laid-out entries, so no case depends on
  // another.
  for (const FollowCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogDocument doc;
    Metrics(doc);
    doc.Add("abcdef");
    doc.Add("ghij");
    doc.Add("klmno");
    doc.LayOut();
    const LogStore& s = doc.store();
    LogCursor cursor(doc);
    cursor.Select(PosOfFlat(s, c.anchor), PosOfFlat(s, c.caret));
    std::string expected = s.Copy(s.Begin(), s.End());
    expected.replace(c.from, c.to - c.from, c.text);
    if (c.arrival) {
      doc.Add(c.text.substr(1));
      doc.LayOut();
    } else {
      doc.Replace(PosOfFlat(s, c.from), PosOfFlat(s, c.to), c.text);
    }
    ASSERT_EQ(s.Copy(s.Begin(), s.End()), expected);
    // An edit always moves the cursor by Model's rule, while an arrival carries only a plain
    // caret. A selection keeps its places, so 12 to 17 stays 12 to 17, but a caret at 17 follows
    // Model to 25.
    const bool carried = !c.arrival || c.anchor == c.caret;
    EXPECT_EQ(Flat(s, cursor.anchor()), carried ? Model(c.anchor, c.from, c.to, c.text.size()) : c.anchor);
    EXPECT_EQ(Flat(s, cursor.caret()), carried ? Model(c.caret, c.from, c.to, c.text.size()) : c.caret);
  }
}

// An empty log's default caret is already at its end, so each stored entry carries it forward to
// {1, 6}. Laying out does not move it a second time, and once moved to the beginning it ignores
// later arrivals.
TEST(LogCursor, ACaretAtTheEndOfAnEmptyLogFollowsWhatArrives) {
  LogDocument doc;
  Metrics(doc);
  LogCursor cursor(doc);
  doc.Add("first");
  doc.Add("second");
  EXPECT_EQ(cursor.caret(), (Pos{1, 6})) << "carried along as they are stored";
  EXPECT_FALSE(cursor.HasSelection());
  doc.LayOut();
  EXPECT_EQ(cursor.caret(), (Pos{1, 6})) << "and not again when they are laid out";
  // A caret the operator placed elsewhere stays there.
  cursor.MoveTo(doc.store().Begin(), false);
  doc.Add("third");
  EXPECT_EQ(cursor.caret(), (Pos{}));
}

}  // namespace
}  // namespace log_view
