#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QScrollBar>
#include <QTest>
#include <string>

#include "shell/log_view/log_widget.h"
#include "tests/shell/log_view/log_fixture.h"
#include "tests/shell/qt_printers.h"

namespace log_view {
namespace {

// The log in a monospaced font, focused, asked and fed as an input method
// asks and feeds it.
class LogInputMethodTest : public MonospacedLogTest {
 protected:
  void SetUp() override {
    MonospacedLogTest::SetUp();
    log.setFocus();
    log.Flush();
  }

  // What an input method gets for a query, through the event it sends.
  QVariant Query(Qt::InputMethodQuery query) {
    QInputMethodQueryEvent event(query);
    QApplication::sendEvent(&log, &event);
    return event.value(query);
  }
  void Send(const QString& preedit, const QString& commit, int cursor, int replace_from = 0, int replace_length = 0) {
    QInputMethodEvent event(preedit, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1)});
    event.setCommitString(commit, replace_from, replace_length);
    QApplication::sendEvent(&log, &event);
  }
  QPoint RowPoint(int visible_row, int column) const {
    return {LogWidget::kMarginX + static_cast<int>(column * char_width) + 1,
            LogWidget::kMarginY + visible_row * log.LineHeight() + log.LineHeight() / 2};
  }
};

// The caret rectangle is where the caret is drawn (in the widget, so past
// the viewport's frame), wherever it goes, also when the view scrolls.
TEST_F(LogInputMethodTest, CursorRectangleIsTheCarets) {
  for (int i = 0; i < 40; ++i) log.Add("line " + std::to_string(i));
  log.Flush();
  const QPoint origin = log.viewport()->geometry().topLeft();
  struct Case {
    int row;
    int column;
  };
  for (const Case c : {Case{0, 0}, Case{3, 4}, Case{10, 7}}) {
    SCOPED_TRACE(c.row * 100 + c.column);
    QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(c.row, c.column));
    const QRect r = Query(Qt::ImCursorRectangle).toRect();
    EXPECT_NEAR(r.x(), origin.x() + LogWidget::kMarginX + c.column * char_width, 1.0);
    EXPECT_EQ(r.y(), origin.y() + LogWidget::kMarginY + c.row * log.LineHeight());
    EXPECT_EQ(r.height(), log.LineHeight());
  }
  // Scrolling one row up moves the caret a row down on screen.
  const int before = Query(Qt::ImCursorRectangle).toRect().y();
  log.verticalScrollBar()->setValue(log.verticalScrollBar()->value() - 1);
  EXPECT_EQ(Query(Qt::ImCursorRectangle).toRect().y(), before + log.LineHeight());
}

// The caret's line is the surrounding text: not the entry's other lines, and
// control bytes as they are copied.
TEST_F(LogInputMethodTest, SurroundingTextIsTheCaretsLine) {
  log.Add(std::string("first\r\nhello \x01world\nlast"));
  log.Flush();
  QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(1, 6));
  QTest::keyClick(&log, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(&log, Qt::Key_Right, Qt::ShiftModifier);
  const QString line = QString::fromUtf8("hello \u2401world");
  EXPECT_EQ(Query(Qt::ImSurroundingText).toString(), line);
  EXPECT_EQ(Query(Qt::ImCursorPosition).toInt(), 8);
  EXPECT_EQ(Query(Qt::ImAnchorPosition).toInt(), 6);
  EXPECT_EQ(Query(Qt::ImCurrentSelection).toString(), QString::fromUtf8("\u2401w"));
  EXPECT_EQ(Query(Qt::ImTextBeforeCursor).toString(), QString::fromUtf8("hello \u2401w"));
  EXPECT_EQ(Query(Qt::ImTextAfterCursor).toString(), "orld");
  EXPECT_TRUE(Query(Qt::ImEnabled).toBool());

  // A long line is handed out around the caret only.
  log.Clear();
  log.Add(std::string(100000, 'x'));
  log.Flush();
  QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
  const QString around = Query(Qt::ImSurroundingText).toString();
  EXPECT_LE(around.size(), 1000);
  EXPECT_EQ(Query(Qt::ImCursorPosition).toInt(), around.size());

  // On a long block's hex line, the hex text around the caret.
  log.Clear();
  const std::string block(50000, '\x9C');
  log.Add(block);
  log.AddHexLine(block);
  log.Flush();
  QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
  const QString hex = Query(Qt::ImSurroundingText).toString();
  EXPECT_LE(hex.size(), 1000);
  EXPECT_TRUE(hex.endsWith("9C 9C 9C ")) << hex.right(20).toStdString();
  EXPECT_EQ(Query(Qt::ImTextAfterCursor).toString(), "");
}

// While composing, the text is drawn at the caret, underlined, and the
// caret rectangle follows the composing cursor; committing puts it into the
// log and leaves nothing drawn beyond it.
TEST_F(LogInputMethodTest, PreeditIsDrawnWhileComposingAndCommittedIntoTheLog) {
  log.Add("ab");
  log.Flush();
  QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
  const QRect caret = Query(Qt::ImCursorRectangle).toRect();
  const QRect after(log.viewport()->mapFrom(&log, caret.topLeft()) + QPoint(2, 0),
                    QSize(static_cast<int>(3 * char_width), log.LineHeight()));
  const auto ink = [&] {
    const QImage shot = log.viewport()->grab().toImage();
    const QColor background = log.BackgroundColor();
    int n = 0;
    for (int y = after.top(); y <= after.bottom(); ++y)
      for (int x = after.left(); x <= after.right(); ++x) n += QColor(shot.pixel(x, y)) != background;
    return n;
  };
  EXPECT_EQ(ink(), 0);

  Send("xyz", "", 2);
  EXPECT_GT(ink(), 20);
  EXPECT_EQ(log.Lines(), QStringList({"ab"}));  // not in the log yet
  EXPECT_NEAR(Query(Qt::ImCursorRectangle).toRect().x(), caret.x() + 2 * char_width, 1.0);

  Send("", "xyz", 0);
  EXPECT_EQ(log.Lines(), QStringList({"abxyz"}));
  QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
  const QRect end = Query(Qt::ImCursorRectangle).toRect();
  EXPECT_NEAR(end.x(), caret.x() + 3 * char_width, 1.0);

  // A commit may replace text around the caret (here the "y" and "z").
  Send("", "Q", 0, -2, 2);
  EXPECT_EQ(log.Lines(), QStringList({"abxQ"}));
}

}  // namespace
}  // namespace log_view
