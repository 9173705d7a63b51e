/*
 * Checks how the bench log turns received bytes into shown text, and how its PlainLog fills a
 * QPlainTextEdit: one line per entry, Clear dropping queued entries but not the operator's typing,
 * one document change per frame for a batch, and following the newest line only from the bottom.
 * Lines() calls Flush first, so queued entries count; the batching test instead waits on the event
 * loop with QTest::qWaitFor.
 */
#include "bench/plain_log.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "tests/shell/qt_printers.h"

namespace {

struct DisplayCase {
  std::string bytes;
  QString shown;
};

// Prints only the input bytes, so a failing case is named by what went in.
void PrintTo(const DisplayCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.bytes); }

class LogDisplayTextTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(LogDisplayTextTest, OneCharacterPerByteLineBreaksAndVisibleControlBytes) {
  EXPECT_EQ(bench::LogDisplayText(GetParam().bytes), GetParam().shown);
}

// Worked cases: "\r\n" is one break, a lone "\r" is one, "\n\r" is two; byte 0x00 becomes U+2400
// and 0x1B becomes U+241B; 0x7F becomes U+2421; bytes from 0x80 up keep their Latin-1 code point.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LogDisplayTextTest,
    ::testing::Values(DisplayCase{"", ""}, DisplayCase{"AB", "AB"},
                      DisplayCase{std::string("A\0B", 3), QStringLiteral("A\u2400B")},
                      DisplayCase{std::string("\0\0", 2), QStringLiteral("\u2400\u2400")},
                      DisplayCase{"a\r\nb", "a\nb"}, DisplayCase{"a\rb", "a\nb"}, DisplayCase{"a\nb", "a\nb"},
                      DisplayCase{"\n\r", "\n\n"}, DisplayCase{"\r\r\n", "\n\n"}, DisplayCase{"a\r\n", "a\n"},
                      DisplayCase{"\x01\t\x1B\x1F", QStringLiteral("\u2401\u2409\u241B\u241F")},
                      DisplayCase{"\x7F", QStringLiteral("\u2421")},
                      DisplayCase{"\xE9\xFF\xA0", QStringLiteral("\u00E9\u00FF\u00A0")}));

class PlainLogTest : public ::testing::Test {
 protected:
  QStringList Lines() {
    log.Flush();
    // Splitting an empty text would give one empty line, so an empty document is no lines at all.
    if (edit.document()->isEmpty()) return {};
    return edit.toPlainText().split(QChar(u'\n'));
  }

  QPlainTextEdit edit;
  bench::PlainLog log{edit};
};

TEST_F(PlainLogTest, EachEntryIsALineOfItsOwnEmptyOnesIncluded) {
  log.Add("");
  log.Add("");
  log.Add("x");
  EXPECT_EQ(Lines(), (QStringList{"", "", "x"}));
  log.Add("two\r\nlines");
  EXPECT_EQ(Lines(), (QStringList{"", "", "x", "two", "lines"}));
  log.Clear();
  log.Add("y");
  EXPECT_EQ(Lines(), QStringList{"y"});
}

TEST_F(PlainLogTest, TypedTextStaysUntilClearAndEntriesStartOnANewLine) {
  // This entry is still queued when Clear runs, so it never shows.
  log.Add("queued before the operator typed");
  log.Clear();
  QTest::keyClicks(&edit, "typed");
  log.Add("entry");
  EXPECT_EQ(Lines(), (QStringList{"typed", "entry"}));
  log.Clear();
  EXPECT_EQ(Lines(), QStringList{});
  EXPECT_FALSE(edit.document()->isUndoRedoEnabled());
}

TEST_F(PlainLogTest, EntriesReachTheViewAsOneAppendPerFrame) {
  struct Change {
    int position;
    int removed;
    int added;
  };
  std::vector<Change> changes;
  QObject::connect(edit.document(), &QTextDocument::contentsChange,
                   [&](int position, int removed, int added) { changes.push_back({position, removed, added}); });
  log.Add("first");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !edit.document()->isEmpty(); }, 5000));
  changes.clear();
  // characterCount includes the closing paragraph separator, so the text ends at length_before -
  // 1.
  const int length_before = edit.document()->characterCount();

  for (int i = 0; i < 1000; ++i) log.Add("entry " + std::to_string(i));
  // Add only queues; nothing reaches the document before the frame.
  EXPECT_TRUE(changes.empty()) << "appended before the frame";
  // One block for "first" plus one for each of the 1000 entries.
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit.document()->blockCount() == 1001; }, 5000));
  ASSERT_EQ(changes.size(), 1u);
  // At the end of the document, nothing before it rebuilt.
  EXPECT_EQ(changes[0].position, length_before - 1);
  EXPECT_EQ(changes[0].removed, 0);
  EXPECT_EQ(edit.document()->findBlockByNumber(1000).text(), QStringLiteral("entry 999"));
}

TEST_F(PlainLogTest, FollowsTheNewestLineOnlyWhileScrolledToTheBottom) {
  edit.resize(200, 100);
  edit.show();
  QScrollBar* bar = edit.verticalScrollBar();
  for (int i = 0; i < 100; ++i) log.Add("line " + std::to_string(i));
  log.Flush();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // Off the bottom, so the appends below must not move the view.
  bar->setValue(3);
  for (int i = 0; i < 100; ++i) log.Add("more " + std::to_string(i));
  log.Flush();
  EXPECT_EQ(bar->value(), 3) << "the operator's reading place moved";

  bar->setValue(bar->maximum());
  const int old_maximum = bar->maximum();
  log.Add("newest");
  log.Flush();
  EXPECT_GT(bar->maximum(), old_maximum);
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
