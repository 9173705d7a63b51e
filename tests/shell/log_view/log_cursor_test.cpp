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
  explicit Recorder(const LogDocument& doc) : doc_(doc) { doc.AddObserver(*this); }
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
  void Record(bool before, const LogChange& c) {
    const LogStore& s = doc_.store();
    notices.push_back({before, c, s.Copy(s.Begin(), s.End()), doc_.InStep()});
  }
  const LogDocument& doc_;
};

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
  EXPECT_EQ(doc.Erase({0, 2}, {1, 1}), (Pos{0, 2}));
  ASSERT_EQ(rec.notices.size(), 2u);
  const LogChange joined = rec.notices[1].change;
  EXPECT_EQ(joined.first, 0u);
  EXPECT_EQ(joined.removed, 2u);
  EXPECT_EQ(joined.added, 1u);
  EXPECT_EQ(rec.notices[1].text, "aXd");

  rec.notices.clear();
  EXPECT_EQ(doc.Replace({0, 0}, {0, 3}, "new"), (Pos{0, 3}));
  EXPECT_EQ(rec.notices.size(), 4u) << "a replace is an erase and an insert";
  EXPECT_EQ(rec.notices.back().text, "new");

  rec.notices.clear();
  doc.Add("pending");
  doc.Clear();
  ASSERT_EQ(rec.notices.size(), 2u) << "entries never laid out are dropped untold";
  EXPECT_EQ(rec.notices[0].change.kind, LogChange::Kind::kClear);
  EXPECT_EQ(rec.notices[1].text, "");
  EXPECT_EQ(doc.layout().RowCount(), 0u);
}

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
  void (LogCursor::*move)(bool);
  Pos to;
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class CursorMoves : public testing::TestWithParam<MoveCase> {};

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
  EXPECT_EQ(cursor.anchor(), doc.store().Normalize(c.from));
}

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

}  // namespace
}  // namespace log_view
