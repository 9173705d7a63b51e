// Selections of the log view: words and lines by clicks, what the clipboard
// holds and when it is written, and the limit on a copy's size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log_view/log_widget.h"
#include "tests/shell/log_view/log_fixture.h"

namespace log_view {
namespace {

using namespace std::string_literals;

// Puts "before" on the clipboard before each test, so a test can tell a copy that wrote nothing
// from one that did. TooLargeACopySaysSoAndCopiesNothing expects that text to stay.
class SelectionTest : public MonospacedLogTest {
 protected:
  void SetUp() override {
    MonospacedLogTest::SetUp();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  }

  // The middle of character `column` of visible row `row`.
  QPoint At(int row, int column) const {
    // The x is the middle of the character cell and the y is the middle of the row. For example,
    // if char_width were 8, column 9 gives kMarginX + 76, which is halfway across the tenth
    // character.
    return {LogWidget::kMarginX + static_cast<int>((column + 0.5) * char_width),
            LogWidget::kMarginY + row * log.LineHeight() + log.LineHeight() / 2};
  }

  void Clicks(QPoint at, int count) {
    for (int i = 0; i < count; ++i) {
      // Only the second press of a series is sent as a double-click event. With count 3 the widget
      // gets a press, a double-click and a press, each followed by its release.
      const QEvent::Type press = i == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress;
      QMouseEvent down(press, at, log.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(log.viewport(), &down);
      QMouseEvent up(QEvent::MouseButtonRelease, at, log.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                     Qt::NoModifier);
      QApplication::sendEvent(log.viewport(), &up);
    }
  }

  static QString Clipboard() { return QGuiApplication::clipboard()->text(); }
};

// ---- double and triple clicks -------------------------------------------

struct ClickCase {
  const char* name;
  std::vector<std::string> entries;  // text entries; "#" before a block makes it a hex line
  int row;
  int column;
  int clicks;
  QString selected;
};

void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }

// Appends, not operator+: GCC 12 at -O3 with _FORTIFY_SOURCE warns
// (-Wrestrict) about the inlined copy of "literal" + std::string.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

class ClickSelects : public SelectionTest, public testing::WithParamInterface<ClickCase> {};

// Entries starting with '#' become hex lines of the bytes after the '#'. Every entry is added and
// flushed before any click. In DoubleOnAHexGroup, row 1 is the hex line "41 42 ", and column 4
// lies in "42", which covers columns 3 and 4.
TEST_P(ClickSelects, WordOrLine) {
  const ClickCase& c = GetParam();
  for (const std::string& e : c.entries) {
    if (e.starts_with('#')) {
      log.AddHexLine(e.substr(1));
    } else {
      log.Add(e);
    }
  }
  log.Flush();
  Clicks(At(c.row, c.column), c.clicks);
  EXPECT_EQ(log.SelectedText(), c.selected);
}

// In TripleOnTheHexLineOfA64KiBBlock, each of the 65536 'A' bytes becomes "41 ", so the whole hex
// line is selected. TripleOnALongTypedLine expects only the 200000 y's of its middle line, without
// the "\n" on either side.
INSTANTIATE_TEST_SUITE_P(
    Clicks, ClickSelects,
    testing::Values(
        ClickCase{"DoubleOnAWord", {"Some IP Connect!"}, 0, 9, 2, "Connect"},
        ClickCase{"DoubleOnTheFirstLetter", {"Some IP Connect!"}, 0, 0, 2, "Some"},
        ClickCase{"DoubleOnPunctuationTakesIt", {"Some IP Connect!"}, 0, 15, 2, "!"},
        ClickCase{"DoubleOnSpacesTakesTheRun", {"a   b"}, 0, 2, 2, "   "},
        ClickCase{"DoubleOnLatin1Letters", {"x caf\xE9_2 y"}, 0, 3, 2, QString::fromUtf8("caf\u00E9_2")},
        ClickCase{"DoubleOnAHexGroup", {"AB", "#AB"}, 1, 4, 2, "42"},
        ClickCase{"DoubleStopsAtALineBreak", {"one\r\ntwo"}, 1, 1, 2, "two"},
        ClickCase{"TripleTakesTheWholeEntry", {"first", "hello world, again"}, 1, 7, 3, "hello world, again"},
        ClickCase{"TripleStopsAtTheEntrysBreaks", {"hello world\r\nsecond"}, 0, 2, 3, "hello world"},
        ClickCase{"TripleOnAHexLine", {"AB", "#AB"}, 1, 0, 3, "41 42 "},
        ClickCase{"TripleOnTheHexLineOfA64KiBBlock", {Joined({"#", std::string(65536, 'A')})}, 0, 0, 3,
                  QStringLiteral("41 ").repeated(65536)},
        ClickCase{"TripleOnALongTypedLine", {Joined({"top\n", std::string(200000, 'y'), "\nend"})}, 1, 2, 3,
                  QString(200000, u'y')}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SelectionTest, ThreeClicksFarApartAreNotATripleClick) {
  log.Add("alpha beta gamma");
  log.Flush();
  // "beta" covers columns 6 to 9. The single click at column 13 lands in "gamma", away from the
  // double click, so it is not taken as a third click and it empties the selection.
  Clicks(At(0, 7), 2);
  EXPECT_EQ(log.SelectedText(), "beta");
  Clicks(At(0, 13), 1);  // elsewhere: places the caret
  EXPECT_EQ(log.SelectedText(), "");
}

// ---- the clipboard ------------------------------------------------------

TEST_F(SelectionTest, ClipboardHoldsUtf8TextWrittenOnDemand) {
  // The s suffix keeps the leading NUL byte. The typed text shows NUL as U+2400 and byte E9h as
  // U+00E9. The hex line writes both bytes as "00 E9 ". The clipboard's text/plain bytes are the
  // UTF-8 of both lines, joined by "\n".
  log.Add("\x00\xE9"s);
  log.AddHexLine("\x00\xE9"s);
  log.Flush();
  log.SelectAll();
  log.Copy();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasText());
  EXPECT_TRUE(data->formats().contains("text/plain;charset=utf-8"));
  EXPECT_EQ(data->data("text/plain"), QByteArray("\xE2\x90\x80\xC3\xA9\n00 E9 "));
  EXPECT_EQ(Clipboard(), QString::fromUtf8("\u2400\u00E9\n00 E9 "));
}

// What was copied stays what was copied while the log changes: a short
// copy is written out, a long one keeps the bytes it needs.
struct ChangeCase {
  const char* name;
  int block_bytes;  // 40 blocks of this size, each with its hex line
  void (*change)(LogWidget&);
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class CopySurvives : public SelectionTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(CopySurvives, Change) {
  const ChangeCase& c = GetParam();
  // Forty 4-byte blocks make a short copy. Forty 16 KiB blocks, each with its hex line, make a
  // long one.
  for (int i = 0; i < 40; ++i) {
    std::string block(static_cast<std::size_t>(c.block_bytes), static_cast<char>('a' + i % 26));
    block[0] = static_cast<char>(i);  // a control byte: three bytes in UTF-8
    log.Add(block);
    log.AddHexLine(block);
  }
  log.Flush();
  log.SelectAll();
  log.Copy();
  // The log's text is taken right after the copy. After the change the log must differ from it,
  // yet the clipboard must still hold it, both straight away and after one more entry is added.
  const QString copied = log.Text();
  c.change(log);
  EXPECT_NE(log.Text(), copied);
  EXPECT_EQ(Clipboard(), copied);
  log.Add("more");
  EXPECT_EQ(Clipboard(), copied);
}

void ClearIt(LogWidget& log) { log.Clear(); }
void TypeAtTheStart(LogWidget& log) {
  // Ctrl+Home puts the caret before the first character, so the "x" changes the first entry.
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(&log, "x");
}
void JoinTheFirstTwo(LogWidget& log) {
  // Ctrl+Home, Down and Home put the caret at the start of the second line. Backspace then removes
  // the break between the first two lines.
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_Down);
  QTest::keyClick(&log, Qt::Key_Home);
  QTest::keyClick(&log, Qt::Key_Backspace);
}
// The test has selected everything, so the typed "z" replaces the whole selection.
void TypeOverTheSelection(LogWidget& log) { QTest::keyClicks(&log, "z"); }

INSTANTIATE_TEST_SUITE_P(
    Changes, CopySurvives,
    testing::Values(ChangeCase{"ShortCopyThenClear", 4, ClearIt}, ChangeCase{"LongCopyThenClear", 16 << 10, ClearIt},
                    ChangeCase{"ShortCopyThenTyping", 4, TypeAtTheStart},
                    ChangeCase{"LongCopyThenTyping", 16 << 10, TypeAtTheStart},
                    ChangeCase{"LongCopyThenJoin", 16 << 10, JoinTheFirstTwo},
                    ChangeCase{"LongCopyThenTypingOverIt", 16 << 10, TypeOverTheSelection}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Over the limit: a box says so, and neither Copy nor Cut changes anything.
TEST_F(SelectionTest, TooLargeACopySaysSoAndCopiesNothing) {
  log.Add("0123456789");
  log.Add("abcdefghij");
  log.Flush();
  // Both lines selected make 21 characters: 10, a line break and 10. That is over the limit of 15,
  // so both Ctrl+C and Ctrl+X must refuse.
  log.SetCopyLimit(15);
  log.SelectAll();
  for (const auto key : {Qt::Key_C, Qt::Key_X}) {
    QString said;
    // The box is modal, so keyClick does not return while it is open. This zero-delay timer runs
    // inside the box's loop, reads its text and accepts it, which lets keyClick return. A
    // single-shot timer fires once, so one is set for each key.
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        said = box->text();
        box->accept();
      }
    });
    QTest::keyClick(&log, key, Qt::ControlModifier);
    EXPECT_TRUE(said.contains("too large")) << said.toStdString();
    EXPECT_TRUE(said.contains("21")) << said.toStdString();  // 10 + 1 + 10 characters
    EXPECT_EQ(Clipboard(), "before");
    EXPECT_EQ(log.Lines(), QStringList({"0123456789", "abcdefghij"}));
  }
  // Within the limit it copies.
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
  QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), "0123456789");
}

}  // namespace
}  // namespace log_view
