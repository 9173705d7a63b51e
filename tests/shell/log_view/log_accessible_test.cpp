#include "shell/log_view/log_accessible.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "console/log_budget.h"
#include "shell/log_view/log_widget.h"
#include "shell/log_view/quiet_value.h"
#include "tests/shell/log_view/log_fixture.h"
#include "tests/shell/qt_printers.h"

namespace log_view {
namespace {

using namespace std::string_literals;

// Every event that reaches assistive technology, recorded while a test runs.
struct Recorded {
  QAccessible::Event type;
  int position;
  QString text;
  const QObject* object = nullptr;
};
std::vector<Recorded> g_recorded;

// The announcements' clock: the steady clock, put forward by tests.
Announcer::Clock::duration g_clock_offset{};
Announcer::Time TestNow() { return Announcer::Clock::now() + g_clock_offset; }

void Record(QAccessibleEvent* event) {
  Recorded r{event->type(), -1, {}, event->object()};
  if (event->type() == QAccessible::TextInserted) {
    const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
    r.position = e->changePosition();
    r.text = e->textInserted();
  } else if (event->type() == QAccessible::TextRemoved) {
    const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
    r.position = e->changePosition();
    r.text = e->textRemoved();
  } else if (event->type() == QAccessible::TextCaretMoved) {
    r.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
  } else if (event->type() == QAccessible::ObjectShow &&
             event->accessibleInterface()->role() == QAccessible::Notification) {
    r.text = event->accessibleInterface()->text(QAccessible::Name);
  }
  g_recorded.push_back(r);
}

// The log in a monospaced font, asked through Qt as assistive technology
// asks.
class LogAccessibleTest : public MonospacedLogTest {
 protected:
  void SetUp() override {
    MonospacedLogTest::SetUp();
    log.Flush();
  }

  QAccessibleInterface* Iface() { return QAccessible::queryAccessibleInterface(&log); }
  QAccessibleTextInterface* Text() { return Iface()->textInterface(); }

  void Block(const std::string& block) {
    log.Add(block);
    log.AddHexLine(block);
  }

  // What a client that keeps a copy of the text has after every text event
  // so far, starting from `mirror`.
  void Apply(QString& mirror) {
    for (const Recorded& r : g_recorded) {
      if (r.type == QAccessible::TextInserted) {
        ASSERT_LE(r.position, mirror.size());
        mirror.insert(r.position, r.text);
      } else if (r.type == QAccessible::TextRemoved) {
        ASSERT_LE(r.position + r.text.size(), mirror.size());
        mirror.remove(r.position, r.text.size());
      }
    }
    g_recorded.clear();
  }

  int Count(QAccessible::Event type) const {
    return static_cast<int>(std::count_if(g_recorded.begin(), g_recorded.end(),
                                          [type](const Recorded& r) { return r.type == type; }));
  }
};

// The same, with assistive technology active, which only a real desktop
// session makes (Qt's offscreen platform has none): run through
// tests/support/atspi_session.py. The events go to Record instead of the
// bridge.
class LogAccessibleEvents : public LogAccessibleTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
        << "assistive technology is not active; run these under tests/support/atspi_session.py";
    LogAccessibleTest::SetUp();
    g_recorded.clear();
    previous_ = QAccessible::installUpdateHandler(Record);
    LogAccessible::SetClock(&TestNow);
  }
  void TearDown() override { QAccessible::installUpdateHandler(previous_); }

  QAccessible::UpdateHandler previous_ = nullptr;
};

// The edges of the characters, words or sentences of a whole text: where
// QTextBoundaryFinder sees an item start or end, and the text's ends.
std::vector<int> ItemEdges(const QString& text, QTextBoundaryFinder::BoundaryType type) {
  std::vector<int> edges{0};
  QTextBoundaryFinder finder(type, text);
  for (qsizetype p = finder.toNextBoundary(); p > 0 && p < text.size(); p = finder.toNextBoundary())
    if (finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem))
      edges.push_back(static_cast<int>(p));
  edges.push_back(static_cast<int>(text.size()));
  return edges;
}

// A console's worth of entries: notices, blocks with control bytes, CR LF,
// lone CR and LF, an empty block and words long enough to wrap.
void FillLikeTheConsole(LogWidget& log) {
  log.Add("Some IP Connect!");
  log.Add("1");
  for (const std::string& block :
       {"Hello, server"s, "a\r\nb\rc\nd"s, "\x00\x01\x7F\x80\xE9 tail"s, ""s,
        "The quick brown fox jumps over the lazy dog. Again? Yes! " + std::string(70, 'x') + " end."s}) {
    log.Add(block);
    log.AddHexLine(block);
  }
  log.Add("Some IP Disonnect!");
  log.Flush();
}

TEST_F(LogAccessibleTest, IsAnEditableMultiLineTextNamedLogHoldingTheLogsLines) {
  FillLikeTheConsole(log);
  QAccessibleInterface* iface = Iface();
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::EditableText);
  EXPECT_EQ(iface->text(QAccessible::Name), "Log");
  EXPECT_TRUE(iface->state().editable);
  EXPECT_TRUE(iface->state().multiLine);
  EXPECT_TRUE(iface->state().selectableText);
  ASSERT_NE(iface->textInterface(), nullptr);
  ASSERT_NE(iface->editableTextInterface(), nullptr);

  const QString all = log.Lines().join(u'\n');
  QAccessibleTextInterface* text = iface->textInterface();
  ASSERT_EQ(text->characterCount(), all.size());
  EXPECT_EQ(text->text(0, text->characterCount()), all);
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    const auto size = static_cast<unsigned>(all.size());
    const int a = static_cast<int>(rng() % (size + 1));
    const int b = a + static_cast<int>(rng() % (size + 1 - static_cast<unsigned>(a)));
    ASSERT_EQ(text->text(a, b), all.mid(a, b - a)) << a << ".." << b;
  }
}

// The item at an offset runs from the last edge at or before it to the next
// edge; the one before ends at that last edge, the one after starts at the
// first edge past the offset.
TEST_F(LogAccessibleTest, CharactersWordsAndSentencesEndAtTheEdgesOfTheSameText) {
  FillLikeTheConsole(log);
  const QString all = log.Lines().join(u'\n');
  const int n = static_cast<int>(all.size());
  QAccessibleTextInterface* text = Text();
  for (const auto& [type, kind] : {std::pair{QAccessible::CharBoundary, QTextBoundaryFinder::Grapheme},
                                   {QAccessible::WordBoundary, QTextBoundaryFinder::Word},
                                   {QAccessible::SentenceBoundary, QTextBoundaryFinder::Sentence}}) {
    const std::vector<int> edges = ItemEdges(all, kind);
    ASSERT_GT(edges.size(), 4u);
    const auto last_at_or_before = [&](int o) { return *std::prev(std::upper_bound(edges.begin(), edges.end(), o)); };
    const auto first_after = [&](int o) {
      const auto it = std::upper_bound(edges.begin(), edges.end(), o);
      return it == edges.end() ? n : *it;
    };
    for (int offset = 0; offset <= n; ++offset) {
      std::pair<int, int> at{n, n}, before{0, 0}, after{n, n};
      if (offset < n) at = {last_at_or_before(offset), first_after(last_at_or_before(offset))};
      if (offset > 0) {
        const int end = last_at_or_before(offset);
        before = {end == 0 ? 0 : last_at_or_before(end - 1), end};
      }
      if (offset < n) after = {first_after(offset), first_after(offset) >= n ? n : first_after(first_after(offset))};
      int s = 0, e = 0;
      QString got = text->textAtOffset(offset, type, &s, &e);
      ASSERT_EQ(std::pair(s, e), at) << "at " << offset << " boundary " << type;
      ASSERT_EQ(got, all.mid(s, e - s));
      got = text->textBeforeOffset(offset, type, &s, &e);
      ASSERT_EQ(std::pair(s, e), before) << "before " << offset << " boundary " << type;
      ASSERT_EQ(got, all.mid(s, e - s));
      got = text->textAfterOffset(offset, type, &s, &e);
      ASSERT_EQ(std::pair(s, e), after) << "after " << offset << " boundary " << type;
      ASSERT_EQ(got, all.mid(s, e - s));
    }
  }
}

TEST_F(LogAccessibleTest, LinesAreTheRowsOnScreenAndParagraphsTheLinesBetweenBreaks) {
  FillLikeTheConsole(log);
  const QString all = log.Lines().join(u'\n');
  QAccessibleTextInterface* text = Text();

  // Each visual row, with the break that ends it when one does.
  struct Span {
    int begin, end;
  };
  const auto spans = [&](const QStringList& units) {
    std::vector<Span> out;
    int pos = 0;
    for (const QString& u : units) {
      EXPECT_EQ(all.mid(pos, u.size()), u);
      const int end = pos + static_cast<int>(u.size()) + (pos + u.size() < all.size() && all[pos + u.size()] == u'\n');
      out.push_back({pos, end});
      pos = end;
    }
    EXPECT_EQ(pos, all.size());
    return out;
  };
  const std::vector<Span> rows = spans(log.VisualLines(log.WrapWidth()));
  const std::vector<Span> lines = spans(log.Lines());
  ASSERT_GT(rows.size(), lines.size());  // something wrapped

  for (const auto& [type, units] : {std::pair{QAccessible::LineBoundary, rows}, {QAccessible::ParagraphBoundary, lines}}) {
    for (int offset = 0; offset <= all.size(); ++offset) {
      // The unit that holds offset: the last one, for the end of the text.
      std::size_t k = 0;
      while (k + 1 < units.size() && units[k].end <= offset) ++k;
      int s = 0, e = 0;
      EXPECT_EQ(text->textAtOffset(offset, type, &s, &e), all.mid(units[k].begin, units[k].end - units[k].begin));
      EXPECT_EQ(std::pair(s, e), std::pair(units[k].begin, units[k].end)) << "at " << offset << " type " << type;
      const Span before = k > 0 ? units[k - 1] : Span{0, 0};
      text->textBeforeOffset(offset, type, &s, &e);
      EXPECT_EQ(std::pair(s, e), std::pair(before.begin, before.end)) << "before " << offset << " type " << type;
      const Span after = k + 1 < units.size() ? units[k + 1] : Span{int(all.size()), int(all.size())};
      text->textAfterOffset(offset, type, &s, &e);
      EXPECT_EQ(std::pair(s, e), std::pair(after.begin, after.end)) << "after " << offset << " type " << type;
    }
  }
  // -2 stands for the caret, -1 for the end.
  int s = 0, e = 0;
  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(text->textAtOffset(-2, QAccessible::LineBoundary, &s, &e), "Some IP Connect!\n");
  EXPECT_EQ(text->textAtOffset(-1, QAccessible::LineBoundary, &s, &e), "Some IP Disonnect!");
}

TEST_F(LogAccessibleTest, CaretAndSelectionAreReadAndSetInCharacters) {
  log.Add("ab\r\ncd");
  log.Add("ef");
  log.Flush();
  QAccessibleTextInterface* text = Text();
  ASSERT_EQ(text->text(0, text->characterCount()), "ab\ncd\nef");

  QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(text->cursorPosition(), 0);
  QTest::keyClick(&log, Qt::Key_Down);  // over the CR LF: one character
  EXPECT_EQ(text->cursorPosition(), 3);
  QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(text->selectionCount(), 1);
  int s = 0, e = 0;
  text->selection(0, &s, &e);
  EXPECT_EQ(std::pair(s, e), std::pair(3, 5));

  // Set from outside: the log selects and copies the same characters.
  text->setSelection(0, 1, 7);
  EXPECT_EQ(log.SelectedText(), "b\ncd\ne");
  text->selection(0, &s, &e);
  EXPECT_EQ(std::pair(s, e), std::pair(1, 7));
  EXPECT_EQ(text->cursorPosition(), 7);
  text->removeSelection(0);
  EXPECT_EQ(text->selectionCount(), 0);

  text->setCursorPosition(6);
  EXPECT_EQ(log.Caret(), (Pos{1, 0}));
  log.setFocus();
  QTest::keyClicks(&log, "X");
  EXPECT_EQ(log.Lines(), QStringList({"ab", "cd", "Xef"}));
  EXPECT_EQ(text->cursorPosition(), 7);
}

TEST_F(LogAccessibleTest, EditsThroughTheInterfaceChangeTheLog) {
  log.Add("hello");
  log.Add("world");
  log.Flush();
  QAccessibleEditableTextInterface* edit = Iface()->editableTextInterface();
  edit->insertText(5, QString::fromUtf8(" there\u2400"));
  EXPECT_EQ(log.Lines(), QStringList({QString::fromUtf8("hello there\u2400"), "world"}));
  std::string scratch;
  EXPECT_EQ(log.store().Text(0, scratch), "hello there\x00"s);
  edit->deleteText(5, 13);  // " there", the NUL and the gap
  EXPECT_EQ(log.Lines(), QStringList({"helloworld"}));
  edit->replaceText(0, 5, "HELLO\n");
  EXPECT_EQ(log.Lines(), QStringList({"HELLO", "world"}));
}

// Text inserted over the interface passes the check a paste passes: what
// would take the log past its budget is refused whole.
TEST_F(LogAccessibleTest, AnInsertThatWouldNotFitIsRefusedAsAPasteIs) {
  log.Add("kept");
  log.Flush();
  QAccessibleEditableTextInterface* edit = Iface()->editableTextInterface();
  log.SetMemoryBudget(console::LogBudget(log.HeldBytes() + (std::uint64_t{1} << 20), 0));
  EXPECT_THROW(edit->insertText(0, QString(1 << 20, u'x')), console::ETextTooLarge);
  EXPECT_EQ(log.Lines(), QStringList({"kept"}));
  edit->insertText(0, "ok ");
  EXPECT_EQ(log.Lines(), QStringList({"ok kept"}));
}

TEST_F(LogAccessibleTest, CharacterRectsAndPointsAgree) {
  FillLikeTheConsole(log);
  QAccessibleTextInterface* text = Text();
  log.verticalScrollBar()->setValue(0);
  int checked = 0;
  for (int offset = 0; offset < text->characterCount(); ++offset) {
    const QRect r = text->characterRect(offset);
    if (text->text(offset, offset + 1) == "\n" || !log.viewport()->rect().contains(log.viewport()->mapFromGlobal(r.center())))
      continue;
    EXPECT_EQ(r.height(), log.LineHeight());
    EXPECT_EQ(text->offsetAtPoint(r.center()), offset) << "rect " << r.x() << "," << r.y();
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

// Assistive technology deletes and inserts at its own range, with the
// operator's selection elsewhere: the selection, the primary selection
// (where there is one: an X server) and following the end stay as they
// were, shifted by the edits.
void EditElsewhereThroughTheInterface(LogWidget& log, bool needs_primary) {
  log.Add("Some words first");
  for (int i = 0; i < 40; ++i) log.Add("line " + std::to_string(i));
  log.Add("the tail");
  log.Flush();
  QScrollBar* bar = log.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the log scrolls";
  log.SetSelection({0, 0}, {0, 4});  // "Some", as the operator selects it
  ASSERT_EQ(log.SelectedText(), "Some");
  bar->setValue(bar->maximum());  // and scrolls back to the end
  ASSERT_TRUE(log.FollowsBottom());
  QClipboard* clipboard = QGuiApplication::clipboard();
  const bool primary = clipboard->supportsSelection();
  if (needs_primary) {
    ASSERT_TRUE(primary) << "no primary selection here";
  }
  if (primary) {
    ASSERT_EQ(clipboard->text(QClipboard::Selection), "Some");
  }

  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&log);
  QAccessibleTextInterface* text = iface->textInterface();
  QAccessibleEditableTextInterface* edit = iface->editableTextInterface();
  const QString all = text->text(0, text->characterCount());
  const auto tail = static_cast<int>(all.lastIndexOf(QStringLiteral("tail")));
  edit->deleteText(tail, tail + 4);
  edit->insertText(text->characterCount(), QStringLiteral("end"));
  edit->insertText(0, QStringLiteral(">> "));  // before the selection: it shifts

  EXPECT_EQ(log.Lines().first(), ">> Some words first");
  EXPECT_EQ(log.Lines().last(), "the end");
  EXPECT_EQ(log.SelectedText(), "Some");
  EXPECT_EQ(log.Anchor(), (Pos{0, 3}));
  EXPECT_EQ(log.Caret(), (Pos{0, 7}));
  int s = 0, e = 0;
  text->selection(0, &s, &e);
  EXPECT_EQ(std::pair(s, e), std::pair(3, 7));
  if (primary) {
    // As another program reads it: the text the selection hands out.
    const QMimeData* data = clipboard->mimeData(QClipboard::Selection);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "Some");
    EXPECT_EQ(data->data(QStringLiteral("text/plain;charset=utf-8")), "Some");
  }
  EXPECT_TRUE(log.FollowsBottom());
  log.Add("arrived");
  log.Flush();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(log.VisibleLines().last(), "arrived");
  EXPECT_EQ(log.SelectedText(), "Some");
}

TEST_F(LogAccessibleTest, EditsAtTheirOwnRangeLeaveTheOperatorsSelection) { EditElsewhereThroughTheInterface(log, false); }

// What a client mirrors from the events is the log's text, through appends
// (one event per flush, however many entries), typing, deleting, pasting and
// clearing, as long as no flood is being counted (the clock here jumps ten
// seconds at every step) and no change is longer than kEventChars.
TEST_F(LogAccessibleEvents, TextEventsKeepAMirrorOfTheLogAndFloodsComeInOneEventPerFlush) {
  QString mirror;
  ASSERT_NE(Text(), nullptr);
  for (int i = 0; i < 300; ++i) Block("block " + std::to_string(i));
  log.Flush();
  EXPECT_EQ(Count(QAccessible::TextInserted), 1);
  Apply(mirror);
  ASSERT_LT(log.Text().size(), LogAccessible::kEventChars);
  ASSERT_EQ(mirror, log.Text());

  std::mt19937 rng(11);
  const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
      {Qt::Key_Left, Qt::NoModifier},    {Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Up, Qt::ShiftModifier},
      {Qt::Key_Down, Qt::NoModifier},    {Qt::Key_Home, Qt::NoModifier},     {Qt::Key_End, Qt::ShiftModifier},
      {Qt::Key_Backspace, Qt::NoModifier}, {Qt::Key_Delete, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier},
      {Qt::Key_X, Qt::NoModifier},       {Qt::Key_A, Qt::ControlModifier},   {Qt::Key_X, Qt::ControlModifier},
      {Qt::Key_V, Qt::ControlModifier},  {Qt::Key_PageUp, Qt::NoModifier}};
  const std::string alphabet = "ab \r\n\xFF\x00"s;
  QGuiApplication::clipboard()->setText(QString::fromUtf8("p\r\nq\u2400"));
  for (int step = 0; step < 300; ++step) {
    const auto op = rng() % 10;
    if (op < 2) {
      std::string block(rng() % 30, ' ');
      for (char& c : block) c = alphabet[rng() % alphabet.size()];
      Block(block);
      if (rng() % 2) log.Flush();
    } else if (op < 9) {
      const auto& [key, mods] = keys[rng() % keys.size()];
      QTest::keyClick(&log, key, mods);
    } else if (rng() % 4 == 0) {
      log.Clear();
    } else {
      QTest::qWait(20);  // the next frame shows what arrived
    }
    g_clock_offset += std::chrono::seconds(10);
    log.Flush();
    Apply(mirror);
    ASSERT_EQ(mirror, log.Text()) << "step " << step;
    ASSERT_EQ(Text()->characterCount(), log.Text().size());
    ASSERT_EQ(static_cast<std::size_t>(Text()->cursorPosition()),
              log.store().Copy(log.store().Begin(), log.Caret()).size())
        << "step " << step;
  }
}

// A change is told with the start of its text only: a flood or a paste of
// megabytes is not copied onto the bus.
TEST_F(LogAccessibleEvents, ALongChangeIsToldByItsStart) {
  ASSERT_NE(Text(), nullptr);
  const std::string big(LogAccessible::kEventChars * 2 + 10, 'z');
  log.Add("first");
  log.Add(big);
  log.Flush();
  ASSERT_EQ(Count(QAccessible::TextInserted), 1);
  EXPECT_EQ(g_recorded.front().text, log.Text().left(LogAccessible::kEventChars));
  g_recorded.clear();
  log.Clear();
  ASSERT_EQ(Count(QAccessible::TextRemoved), 1);
  EXPECT_EQ(g_recorded.front().position, 0);
  EXPECT_EQ(g_recorded.front().text.size(), LogAccessible::kEventChars);
}

// Reads over the interface answer with what fits: at most kReadChars
// characters, the first of those asked for.
TEST_F(LogAccessibleEvents, AReadOfTheWholeLogIsAnsweredByItsStart) {
  ASSERT_NE(Text(), nullptr);
  for (int i = 0; i < 40; ++i) log.Add(std::string(LogAccessible::kReadChars / 16, static_cast<char>('a' + i % 26)));
  log.Flush();
  const QString all = log.Text();
  ASSERT_GT(all.size(), LogAccessible::kReadChars);
  EXPECT_EQ(Text()->text(0, Text()->characterCount()), all.left(LogAccessible::kReadChars));
  EXPECT_EQ(Text()->text(5, 25), all.mid(5, 20));
  EXPECT_EQ(Text()->characterCount(), all.size());
}

// Arrivals are announced as the Announcer paces them: with the focus
// elsewhere, as a notification shown; a few lines said, a long one cut with
// its length, a flood counted and closed with its newest line.
TEST_F(LogAccessibleEvents, ArrivalsAreAnnouncedShortCutAndCounted) {
  ASSERT_NE(Text(), nullptr);
  log.clearFocus();
  const std::string long_line(Announcer::kSpokenChars + 80, 'w');
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::vector<QString> said;
  };
  const std::vector<Case> cases = {
      {"short entry", {"Hello\r\n"}, {"Hello"}},
      {"the same again", {"Hello\r\n"}, {"Hello"}},
      {"long entry", {long_line},
       {QString(Announcer::kSpokenChars, u'w') + QStringLiteral("\u2026 %1 characters").arg(long_line.size())}},
      {"flood", std::vector<std::string>(500, "tick"), {"500 lines arrived", "Last line: tick"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_clock_offset += std::chrono::seconds(60);  // whatever was said before is over
    g_recorded.clear();
    for (const std::string& b : c.blocks) Block(b);
    log.Flush();
    const auto said = [] {
      std::vector<QString> out;
      for (const Recorded& r : g_recorded)
        if (r.type == QAccessible::ObjectShow && !r.text.isEmpty()) out.push_back(r.text);
      return out;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return said().size() >= c.said.size(); }, 3 * Announcer::kSettle.count()));
    QTest::qWait(500);  // nothing more comes
    EXPECT_EQ(said(), c.said);
    EXPECT_EQ(Count(QAccessible::TextInserted), 1);  // the text told as it came, once
  }
}

// On an X server, with its primary selection.
TEST_F(LogAccessibleEvents, EditsAtTheirOwnRangeLeaveTheOperatorsPrimarySelection) {
  EditElsewhereThroughTheInterface(log, true);
}

// With the focus brought into the log by Tab a screen reader reads inserted
// text itself: no notification repeats it. After a key pressed there it
// leaves inserted text unsaid, and the notification says it. A flood is
// counted in notifications, its text not read aloud.
TEST_F(LogAccessibleEvents, WithTheLogFocusedArrivalsAreSaidOnceAsInsertedText) {
  ASSERT_NE(Text(), nullptr);
  log.activateWindow();
  if (!QTest::qWaitForWindowActive(&log)) GTEST_SKIP() << "the log's window is not activated here";
  QTest::qWait(500);  // the display's own focus events come in first
  log.clearFocus();
  log.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(log.hasFocus());
  const auto said = [] {
    std::vector<QString> out;
    for (const Recorded& r : g_recorded) {
      if (r.type == QAccessible::ObjectShow && !r.text.isEmpty()) out.push_back(QStringLiteral("notice: ") + r.text);
      if (r.type == QAccessible::TextInserted) out.push_back(QStringLiteral("inserted: ") + r.text);
    }
    return out;
  };
  const auto arrive = [&](const std::vector<std::string>& blocks, std::size_t events) {
    g_clock_offset += std::chrono::seconds(60);
    g_recorded.clear();
    for (const std::string& b : blocks) log.Add(b);
    log.Flush();
    EXPECT_TRUE(QTest::qWaitFor([&] { return said().size() >= events; }, 3 * Announcer::kSettle.count()));
    QTest::qWait(300);
    return said();
  };
  EXPECT_EQ(arrive({"one"}, 1), std::vector<QString>{"inserted: one"});
  QTest::keyClick(&log, Qt::Key_Up);
  EXPECT_EQ(arrive({"two"}, 2), (std::vector<QString>{"inserted: \ntwo", "notice: two"}));
  log.clearFocus();
  log.setFocus(Qt::BacktabFocusReason);
  // Text that would take long to read is said short instead.
  const std::string long_line(300, 'w');
  EXPECT_EQ(arrive({long_line}, 1),
            std::vector<QString>{QStringLiteral("notice: ") + QString(Announcer::kSpokenChars, u'w') +
                                 QStringLiteral("\u2026 300 characters")});
  EXPECT_EQ(arrive(std::vector<std::string>(50, "tick"), 2),
            (std::vector<QString>{"notice: 50 lines arrived", "notice: Last line: tick"}));
}

// The scroll bar follows a flood frame by frame without telling assistive
// technology each value: once it stands still it tells the last one; a
// move by the operator is told at once.
TEST_F(LogAccessibleEvents, TheScrollBarTellsItsValueOnceItStandsStill) {
  ASSERT_NE(Text(), nullptr);
  const QScrollBar* bar = log.verticalScrollBar();
  const auto values = [bar] {
    return std::count_if(g_recorded.begin(), g_recorded.end(), [bar](const Recorded& r) {
      return r.type == QAccessible::ValueChanged && r.object == bar;
    });
  };
  for (int frame = 0; frame < 20; ++frame) {
    for (int i = 0; i < 30; ++i) log.Add("tick");
    log.Flush();
  }
  ASSERT_GT(bar->value(), 0);
  EXPECT_EQ(values(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return values() == 1; }, 3 * QuietValue::kSettleMs));
  QTest::qWait(QuietValue::kSettleMs + 200);
  EXPECT_EQ(values(), 1);
  log.verticalScrollBar()->setValue(0);  // the operator drags it
  EXPECT_EQ(values(), 2);
}

TEST_F(LogAccessibleEvents, CaretMovesAndSelectionsAreTold) {
  log.Add("abc");
  log.Flush();
  ASSERT_NE(Text(), nullptr);
  g_recorded.clear();
  QTest::keyClick(&log, Qt::Key_Home);
  QTest::keyClick(&log, Qt::Key_Right);
  ASSERT_FALSE(g_recorded.empty());
  EXPECT_EQ(g_recorded.back().type, QAccessible::TextCaretMoved);
  EXPECT_EQ(g_recorded.back().position, 1);
  g_recorded.clear();
  QTest::keyClick(&log, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(Count(QAccessible::TextSelectionChanged), 1);
  EXPECT_EQ(Count(QAccessible::TextCaretMoved), 1);
}

}  // namespace
}  // namespace log_view
