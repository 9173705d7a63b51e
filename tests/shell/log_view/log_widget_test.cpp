#include "shell/log_view/log_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <random>
#include <string>
#include <vector>

#include "tests/shell/log_view/log_fixture.h"

namespace log_view {
namespace {

using namespace std::string_literals;

// A log in a fixed monospaced font, so that widths can be given in
// characters.
class LogWidgetTest : public MonospacedLogTest {
 protected:
  void SetUp() override {
    MonospacedLogTest::SetUp();
    log.Flush();
  }

  // Wrap width that holds exactly n characters.
  int Chars(int n) const { return static_cast<int>(n * char_width + char_width / 2); }

  QPoint RowPoint(int visible_row, int x) const {
    return {x, LogWidget::kMarginY + visible_row * log.LineHeight() + log.LineHeight() / 2};
  }

  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, log.viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(log.viewport(), &event);
  }

  void Entries(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) log.Add(t);
    log.Flush();
  }
};

// ---- what is drawn, copied and wrapped --------------------------------

struct ShownCase {
  const char* name;
  std::string block;         // appended as the console does: block, hex line
  QStringList lines;         // as copied
  int wrap_chars;
  QStringList rows;          // visual rows at that width
};

void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.name; }

class LogShown : public LogWidgetTest, public testing::WithParamInterface<ShownCase> {};

TEST_P(LogShown, DrawnCopiedAndWrapped) {
  const ShownCase& c = GetParam();
  log.Add(c.block);
  log.AddHexLine(c.block);
  log.Flush();
  EXPECT_EQ(log.Lines(), c.lines);
  EXPECT_EQ(log.VisualLines(Chars(c.wrap_chars)), c.rows);
  // The view draws the rows of its own width; everything fits here.
  EXPECT_EQ(log.VisibleLines(), log.VisualLines(log.WrapWidth()));
  log.SelectAll();
  log.Copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), c.lines.join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, LogShown,
    testing::Values(
        ShownCase{"Text", "AB", {"AB", "41 42 "}, 4, {"AB", "41 ", "42 "}},
        ShownCase{"ControlBytesArePictures",
                  "\x00\x01\x7F\x80\xE9"s,
                  {QString::fromUtf8("\u2400\u2401\u2421\u2880\u00E9"), "00 01 7F 80 E9 "},
                  40,
                  {QString::fromUtf8("\u2400\u2401\u2421\u2880\u00E9"), "00 01 7F 80 E9 "}},
        ShownCase{"LineBreaks", "a\r\nb\rc\nd", {"a", "b", "c", "d", "61 0D 0A 62 0D 63 0A 64 "}, 12,
                  {"a", "b", "c", "d", "61 0D 0A 62 ", "0D 63 0A 64 "}},
        ShownCase{"Empty", "", {"", ""}, 4, {"", ""}},
        ShownCase{"LongWordWraps", "abcdefghij", {"abcdefghij", "61 62 63 64 65 66 67 68 69 6A "}, 6,
                  {"abcdef", "ghij", "61 62 ", "63 64 ", "65 66 ", "67 68 ", "69 6A "}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- selecting and copying --------------------------------------------

TEST_F(LogWidgetTest, ShiftEndOnTheHexRowCopiesTheHexLine) {
  log.Add("AB");
  log.AddHexLine("AB");
  log.Flush();
  QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(1, 1));
  QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(log.SelectedText(), "41 42 ");
  QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "41 42 ");
}

TEST_F(LogWidgetTest, ShiftKeysAndMouseDragSelectAcrossEntries) {
  log.Add("AB");
  log.AddHexLine("AB");
  log.Flush();
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(log.SelectedText(), "A");
  QTest::keyClick(&log, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(log.SelectedText(), "AB\n41 42 ");

  Mouse(QEvent::MouseButtonPress, RowPoint(0, 1), Qt::LeftButton);
  Mouse(QEvent::MouseMove, RowPoint(1, 300), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, RowPoint(1, 300), Qt::NoButton);
  EXPECT_EQ(log.SelectedText(), "AB\n41 42 ");
  QTest::keyClick(&log, Qt::Key_Left);  // collapses the selection
  EXPECT_EQ(log.SelectedText(), "");
}

TEST_F(LogWidgetTest, CtrlArrowsMoveByWordAndWithShiftSelectWords) {
  log.Add("Some IP Connect!");
  log.AddHexLine("AB");
  log.Flush();
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_Right, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(log.SelectedText(), "IP ");
  QTest::keyClick(&log, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(log.SelectedText(), "IP Connect!\n") << "on to the next entry's first word";
  QTest::keyClick(&log, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(log.Caret(), (Pos{1, 3}));
  QTest::keyClick(&log, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&log, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(log.SelectedText(), "Connect!\n41 ");
  QTest::keyClick(&log, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(log.Caret(), (Pos{0, 5}));
  EXPECT_EQ(log.SelectedText(), "");
}

// ---- the operator's own text ------------------------------------------

TEST_F(LogWidgetTest, TypedTextStaysBesideNewEntriesUntilClear) {
  log.setFocus();
  QTest::keyClicks(&log, "hi");
  QTest::keyClick(&log, Qt::Key_Return);
  QTest::keyClicks(&log, "yo");
  EXPECT_EQ(log.Lines(), QStringList({"hi", "yo"}));

  Entries({"x"});
  EXPECT_EQ(log.Lines(), QStringList({"hi", "yo", "x"}));

  // Backspace at the start of a line joins it to the line before.
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_Down);
  QTest::keyClick(&log, Qt::Key_Home);
  QTest::keyClick(&log, Qt::Key_Backspace);
  EXPECT_EQ(log.Lines(), QStringList({"hiyo", "x"}));
  QTest::keyClick(&log, Qt::Key_Delete);
  EXPECT_EQ(log.Lines(), QStringList({"hio", "x"}));

  // Paste breaks lines and turns control pictures back into bytes.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("p\n\u2400q"));
  QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(log.Lines(), QStringList({"hio", "xp", QString::fromUtf8("\u2400q")}));
  std::string scratch;
  EXPECT_EQ(log.store().Text(1, scratch), "xp\n\x00q"s);

  // Typing over a selection replaces it.
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(&log, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClicks(&log, "Z");
  EXPECT_EQ(log.Lines().first(), "Zo");

  log.Clear();
  EXPECT_TRUE(log.Lines().isEmpty());
  Entries({"after"});
  EXPECT_EQ(log.Lines(), QStringList({"after"}));
}

// Tabbing into the log puts the caret at its end, and arrivals carry it
// along: typed text lands after the newest line. A caret placed elsewhere
// stays where the operator left it.
TEST_F(LogWidgetTest, ArrivalsCarryACaretAtTheEndAndLeaveAPlacedOne) {
  Entries({"Some IP Connect!"});
  log.setFocus();
  EXPECT_EQ(log.Caret(), (Pos{0, 16})) << "a caret in the empty log was at its end";
  Entries({"1", "No IP Connect!!!!!!"});
  EXPECT_EQ(log.Caret(), (Pos{2, 19}));
  QTest::keyClicks(&log, "hello");
  EXPECT_EQ(log.Lines().last(), "No IP Connect!!!!!!hello");

  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&log, Qt::Key_Right, Qt::ShiftModifier);
  Entries({"later"});
  EXPECT_EQ(log.Caret(), (Pos{0, 1}));
  EXPECT_EQ(log.SelectedText(), "S");
  QTest::keyClicks(&log, "s");
  EXPECT_EQ(log.Lines().first(), "some IP Connect!");
}

// ---- scrolling ----------------------------------------------------------

TEST_F(LogWidgetTest, FollowsTheNewestRowOnlyWhileAtTheBottom) {
  std::vector<std::string> first;
  for (int i = 0; i < 100; ++i) first.push_back(std::to_string(i));
  Entries(first);
  QScrollBar* bar = log.verticalScrollBar();
  EXPECT_TRUE(log.FollowsBottom());
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(log.VisibleLines().last(), "99");

  // The wheel scrolls up; the view then stays where the operator left it.
  QWheelEvent wheel(QPointF(50, 50), log.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(log.viewport(), &wheel);
  EXPECT_LT(bar->value(), bar->maximum());
  EXPECT_FALSE(log.FollowsBottom());
  const QString top = log.VisibleLines().first();
  Entries({"100", "101"});
  EXPECT_EQ(log.VisibleLines().first(), top);

  // Back at the bottom (by keys here), it follows again.
  QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(log.FollowsBottom());
  Entries({"102"});
  EXPECT_EQ(log.VisibleLines().last(), "102");
  EXPECT_EQ(bar->value(), bar->maximum());

  log.Clear();
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_TRUE(log.VisibleLines().isEmpty());
}

// Paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(LogWidgetTest, ScrollBarRepaintsOnlyWhenItsHandleMoves) {
  std::vector<std::string> many;
  for (int i = 0; i < 20000; ++i) many.push_back(std::to_string(i));
  Entries(many);
  QScrollBar* bar = log.verticalScrollBar();
  QApplication::processEvents();
  PaintCounter counter(bar);

  // At the bottom of a long log, new rows move the handle by less than a
  // pixel: the range grows, the bar looks the same.
  const int maximum = bar->maximum();
  for (int i = 0; i < 5; ++i) {
    Entries({"more"});
    QApplication::processEvents();
  }
  EXPECT_EQ(bar->maximum(), maximum + 5);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(counter.paints, 0);

  // Back at the top, the handle moved: the bar shows it.
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);
  EXPECT_GE(counter.paints, 1);
}

TEST_F(LogWidgetTest, RewrapsWhenTheWidthChanges) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  Entries({words});
  const qsizetype wide = log.VisibleLines().size();
  log.resize(200, 300);
  const QStringList narrow = log.VisibleLines();
  EXPECT_GT(narrow.size(), wide);
  EXPECT_EQ(narrow, log.VisualLines(log.WrapWidth()));
  EXPECT_EQ(narrow.join(QString()), QString::fromStdString(words));
}

TEST_F(LogWidgetTest, AppendsWaitForTheNextFrame) {
  log.Add("queued");
  EXPECT_TRUE(log.VisibleLines().isEmpty());  // stored, not yet laid out
  EXPECT_EQ(log.Lines(), QStringList({"queued"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !log.VisibleLines().isEmpty(); }, 5000));
  EXPECT_EQ(log.VisibleLines(), QStringList({"queued"}));

  // A backlog bigger than one slice is laid out over several passes of the
  // event loop, without anyone calling Flush().
  for (int i = 0; i < 4; ++i) log.Add(std::string(1 << 20, 'x') + "\nend " + std::to_string(i));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !log.Pending(); }, 60000));
  EXPECT_EQ(log.VisibleLines().last(), "end 3");
}

// Random appends, keys, clicks, resizes and clears: what is on screen is
// always the slice of a fresh wrap at the scroll position, and the caret
// stays inside the log.
TEST_F(LogWidgetTest, ScreenMatchesAFreshLayoutThroughRandomUse) {
  std::mt19937 rng(3);
  const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
      {Qt::Key_Left, Qt::NoModifier},      {Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Up, Qt::NoModifier},
      {Qt::Key_Down, Qt::ShiftModifier},   {Qt::Key_PageUp, Qt::NoModifier},  {Qt::Key_PageDown, Qt::NoModifier},
      {Qt::Key_Home, Qt::NoModifier},      {Qt::Key_End, Qt::ShiftModifier},  {Qt::Key_Backspace, Qt::NoModifier},
      {Qt::Key_Delete, Qt::NoModifier},    {Qt::Key_Return, Qt::NoModifier},  {Qt::Key_X, Qt::NoModifier},
      {Qt::Key_Space, Qt::NoModifier},     {Qt::Key_A, Qt::ControlModifier},  {Qt::Key_X, Qt::ControlModifier},
      {Qt::Key_V, Qt::ControlModifier},    {Qt::Key_End, Qt::ControlModifier}};
  const std::string alphabet = "ab \r\n\xFF\x00"s;
  for (int step = 0; step < 400; ++step) {
    const auto op = rng() % 10;
    if (op < 3) {
      std::string block(rng() % 40, ' ');
      for (char& c : block) c = alphabet[rng() % alphabet.size()];
      log.Add(block);
      log.AddHexLine(block);
      if (rng() % 2) log.Flush();
    } else if (op < 8) {
      const auto& [key, mods] = keys[rng() % keys.size()];
      QTest::keyClick(&log, key, mods);
    } else if (op == 8) {
      QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(static_cast<int>(rng() % 400), static_cast<int>(rng() % 300)));
    } else if (rng() % 8 == 0) {
      log.Clear();
    } else {
      log.resize(120 + static_cast<int>(rng() % 300), 100 + static_cast<int>(rng() % 200));
    }
    log.Flush();
    const Pos caret = log.Caret();
    ASSERT_EQ(log.store().Normalize(caret), caret) << "step " << step;
    const QStringList all = log.VisualLines(log.WrapWidth());
    const QStringList shown = log.VisibleLines();
    ASSERT_EQ(shown, all.mid(log.verticalScrollBar()->value(), shown.size())) << "step " << step;
    ASSERT_EQ(log.verticalScrollBar()->maximum(),
              std::max<qsizetype>(0, all.size() - log.verticalScrollBar()->pageStep()));
  }
}

TEST_F(LogWidgetTest, BackgroundColourIsSettable) {
  log.SetBackgroundColor(QColor(192, 220, 192));
  EXPECT_EQ(log.BackgroundColor(), QColor(192, 220, 192));
  const QImage shot = log.viewport()->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(shot.width() - 2, shot.height() - 2)), QColor(192, 220, 192));
}

}  // namespace
}  // namespace log_view

namespace log_view {
namespace {

// The scroll bar counts in int; past that the view still reaches every
// row: the bar moves in steps, the first row shown is kept exactly beside
// it, and the bar's end is the log's end (the newest rows, the caret and
// typed text there).
TEST(ScrollScale, ReachesEveryRowOfALogOfAnySize) {
  struct Case {
    std::uint64_t rows;
    std::uint64_t visible;
  };
  for (const Case c : {Case{0, 10}, Case{5, 10}, Case{100, 10}, Case{std::uint64_t{1} << 31, 40},
                       Case{2'200'000'007, 33}, Case{std::uint64_t{1} << 42, 25}}) {
    SCOPED_TRACE(c.rows);
    const ScrollScale s = ScrollScale::For(c.rows, c.visible);
    EXPECT_EQ(s.last_top, c.rows > c.visible ? c.rows - c.visible : 0);
    EXPECT_GE(s.Maximum(), 0);
    EXPECT_LE(static_cast<std::uint64_t>(s.Maximum()), ScrollScale::kMostUnits);
    EXPECT_EQ(s.TopOf(s.Maximum()), s.last_top);
    EXPECT_EQ(s.ValueOf(s.last_top), s.Maximum());
    if (c.rows <= ScrollScale::kMostUnits) {
      EXPECT_EQ(s.step, 1u);
      EXPECT_EQ(static_cast<std::uint64_t>(s.Maximum()), s.last_top);
    }
    for (const std::uint64_t top : {std::uint64_t{0}, s.last_top / 3, s.last_top / 2 + 1, s.last_top}) {
      if (top > s.last_top) continue;
      const std::uint64_t shown = s.TopOf(s.ValueOf(top));
      EXPECT_LE(shown, top);
      EXPECT_GT(shown + s.step, top) << "the bar is at most one step from the top row";
    }
  }
}

}  // namespace
}  // namespace log_view
