// The control without a widget: it takes events, asks a small view what
// it needs, and answers through its signals.
#include "shell/log_view/log_control.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <string>

namespace log_view {
namespace {

constexpr int kLineHeight = 10;

// Ten characters a row, ten pixels each, on a viewport of five rows.
class FakeView : public LogControlView {
 public:
  explicit FakeView(const LogDocument& doc) : doc_(doc) {}
  LogGeometry Geometry() const override {
    return LogGeometry(doc_.store(), doc_.layout(), kLineHeight, 0, QSize(100, 5 * kLineHeight + 1));
  }
  QRect CaretRect() const override { return {}; }
  bool HasFocus() const override { return false; }
  QWidget* DialogParent() const override { return nullptr; }
  void Guard(const std::function<void()>& f) override { f(); }

 private:
  const LogDocument& doc_;
};

struct Rig {
  Rig() {
    AdvanceTable advance;
    advance.fill(10 * Fixed::kPerPixel);
    doc.SetMetrics(advance, 100 * Fixed::kPerPixel);
  }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, mods, text);
    control.Key(&event);
  }
  std::string Text() const { return doc.store().Copy(doc.store().Begin(), doc.store().End()); }

  LogDocument doc;
  FakeView view{doc};
  LogControl control{view, doc};
};

TEST(LogControl, TypesMovesAndClicksWithoutAWidget) {
  Rig rig;
  QSignalSpy moved(&rig.control, &LogControl::caretMoved);
  QSignalSpy shown(&rig.control, &LogControl::visibilityRequest);
  QSignalSpy repaint(&rig.control, &LogControl::updateRequest);
  rig.Key(Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
  rig.Key(Qt::Key_I, Qt::NoModifier, QStringLiteral("i"));
  EXPECT_EQ(rig.Text(), "hi");
  EXPECT_EQ(rig.control.cursor().caret(), (Pos{0, 2}));
  EXPECT_EQ(moved.count(), 2);
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.last().at(0).value<Pos>(), (Pos{0, 2}));
  EXPECT_FALSE(repaint.isEmpty());

  rig.Key(Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(rig.control.cursor().SelectionBegin(), (Pos{0, 1}));
  EXPECT_EQ(rig.control.cursor().SelectionEnd(), (Pos{0, 2}));

  // A click just past the third character of the second row (the long
  // entry's first).
  rig.doc.Add("0123456789abcdefghij");
  const QPointF at(3 + 32, 1 + kLineHeight + 5);
  QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(rig.control.MousePress(&press));
  EXPECT_EQ(rig.control.cursor().caret(), (Pos{1, 3})) << "the first row is \"hi\"";
}

// Nobody lays out first: what arrived is laid out when the control asks.
TEST(LogControl, AnswersFromACurrentLayoutWithoutBeingToldToLayOut) {
  Rig rig;
  for (int i = 0; i < 8; ++i) rig.doc.Add("line " + std::to_string(i));
  EXPECT_FALSE(rig.doc.InStep());
  rig.Key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(rig.control.cursor().caret(), (Pos{7, 6}));
  rig.Key(Qt::Key_Up);
  EXPECT_EQ(rig.control.cursor().caret(), (Pos{6, 6}));
  rig.Key(Qt::Key_PageUp);  // five rows a page
  EXPECT_EQ(rig.control.cursor().caret(), (Pos{1, 6}));
}

// Another's edit (assistive technology's) moves the operator's caret as
// any cursor; the control says so, and arrivals carry an end caret along.
TEST(LogControl, TellsWhenAnotherEditMovesTheCaret) {
  Rig rig;
  rig.doc.Add("abc");
  rig.doc.Add("def");
  rig.control.SetSelection({1, 0}, {1, 2});
  QSignalSpy moved(&rig.control, &LogControl::caretMoved);
  QSignalSpy shown(&rig.control, &LogControl::visibilityRequest);
  rig.doc.Insert({0, 0}, "xyz");
  EXPECT_EQ(rig.control.cursor().SelectionBegin(), (Pos{1, 0}));
  rig.doc.Erase({0, 5}, {1, 1});  // "xyzab|c def" joined: the selection shrinks to "e"
  EXPECT_EQ(rig.Text(), "xyzabef");
  EXPECT_EQ(rig.control.cursor().SelectionBegin(), (Pos{0, 5}));
  EXPECT_EQ(rig.control.cursor().SelectionEnd(), (Pos{0, 6}));
  EXPECT_EQ(moved.count(), 1) << "the insert into another entry moved nothing";
  EXPECT_TRUE(shown.isEmpty()) << "not the operator's move: nothing scrolls";
}

}  // namespace
}  // namespace log_view
