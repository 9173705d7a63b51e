#include "shell/port_box.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <functional>

#include "shell/port_box_accessible.h"
#include "tests/shell/qt_printers.h"
#include "tests/support/fakes.h"

namespace {

using testing_support::CapturingDisplay;

// A port box as the window has it: refusals go to a report.
class PortBoxTest : public ::testing::Test {
 public:  // to the table of paths below
  PortBoxTest() {
    shell::InstallPortBoxAccessibility();
    box.SetErrorReport(&report);
    box.resize(81, 21);
  }
  QAccessibleInterface* Iface() { return QAccessible::queryAccessibleInterface(&box); }
  QAccessibleTextInterface* Text() { return Iface()->textInterface(); }

  CapturingDisplay display;
  platform::ErrorReport report{"Tcp-server", display};
  shell::PortBox box{QStringLiteral("8051")};
};

constexpr QAccessible::TextBoundaryType kBoundaries[] = {
    QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
    QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};

struct Answer {
  QString text;
  int begin;
  int end;
};
using Query = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
Answer Ask(QAccessibleTextInterface* text, Query query, int offset, QAccessible::TextBoundaryType type) {
  Answer a{{}, -9, -9};
  a.text = (text->*query)(offset, type, &a.begin, &a.end);
  return a;
}

// Every kind of boundary at every offset of texts an operator might type:
// each question answers (the stock interface never returned from some of
// these), with a piece of the text that is where it says, and the items
// follow one another without gap or overlap.
TEST_F(PortBoxTest, EveryBoundaryAtEveryOffsetAnswersWithTheTextItNames) {
  QAccessibleTextInterface* text = Text();
  ASSERT_NE(text, nullptr);
  ASSERT_NE(dynamic_cast<shell::PortBoxAccessible*>(Iface()), nullptr) << "Qt's own interface, not ours: " << typeid(*Iface()).name();
  const QString texts[] = {
      QStringLiteral("8051"), QStringLiteral("80 51"), QStringLiteral("  0x1F73 "), QString(),
      QStringLiteral("8051\u043F\u0440\u0438\u0432\u0435\u0442"), QStringLiteral("One. Two  three."),
      QStringLiteral("8\U0001F600051"), QStringLiteral("$1F73-"),
  };
  for (const QString& t : texts) {
    box.setText(t);
    const int length = static_cast<int>(t.size());
    for (const QAccessible::TextBoundaryType type : kBoundaries) {
      for (int offset = -1; offset <= length + 1; ++offset) {
        SCOPED_TRACE(::testing::Message() << "text '" << t.toStdString() << "' boundary " << type << " offset "
                                          << offset);
        const Answer before = Ask(text, &QAccessibleTextInterface::textBeforeOffset, offset, type);
        const Answer at = Ask(text, &QAccessibleTextInterface::textAtOffset, offset, type);
        const Answer after = Ask(text, &QAccessibleTextInterface::textAfterOffset, offset, type);
        if (offset < -1 || offset > length) {  // -1 is the end, as for every text interface of ours
          for (const Answer& a : {before, at, after}) {
            EXPECT_EQ(a.begin, -1);
            EXPECT_EQ(a.end, -1);
            EXPECT_TRUE(a.text.isEmpty());
          }
          continue;
        }
        const int o = offset == -1 ? length : offset;
        for (const Answer& a : {before, at, after}) {
          ASSERT_LE(0, a.begin);
          ASSERT_LE(a.begin, a.end);
          ASSERT_LE(a.end, length);
          EXPECT_EQ(a.text, t.mid(a.begin, a.end - a.begin));
        }
        if (type == QAccessible::NoBoundary) {
          for (const Answer& a : {before, at, after}) EXPECT_EQ(a.text, t);
          continue;
        }
        if (o == length) {
          EXPECT_EQ(after.begin, length);
          EXPECT_EQ(after.end, length);
        }
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
          // One line: the whole text, nothing before or after it.
          EXPECT_EQ(at.text, t);
          EXPECT_EQ(before.end - before.begin, 0);
          EXPECT_EQ(after.end - after.begin, 0);
          continue;
        }
        if (o < length) {
          EXPECT_LE(at.begin, o);
          EXPECT_LT(o, at.end);
          EXPECT_EQ(before.end, at.begin);
          EXPECT_EQ(after.begin, at.end);
        } else {
          EXPECT_EQ(at.begin, length);
          EXPECT_EQ(at.end, length);
        }
      }
    }
    // The items at, walked from the start, are the text again.
    for (const QAccessible::TextBoundaryType type :
         {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary}) {
      QString joined;
      int o = 0;
      for (int steps = 0; o < length && steps <= length; ++steps) {
        const Answer a = Ask(text, &QAccessibleTextInterface::textAtOffset, o, type);
        ASSERT_EQ(a.begin, o) << t.toStdString() << " boundary " << type;
        joined += a.text;
        o = a.end;
      }
      EXPECT_EQ(joined, t) << "boundary " << type;
    }
  }
}

// What a screen reader says as the caret moves by words through "80 51".
TEST_F(PortBoxTest, WordsAreTheDigitRunsAndTheSpacesBetween) {
  box.setText(QStringLiteral("80 51"));
  QAccessibleTextInterface* text = Text();
  const struct {
    Query query;
    int offset;
    QString text;
    int begin;
    int end;
  } cases[] = {
      {&QAccessibleTextInterface::textAtOffset, 0, "80", 0, 2},
      {&QAccessibleTextInterface::textAtOffset, 1, "80", 0, 2},
      {&QAccessibleTextInterface::textAtOffset, 2, " ", 2, 3},
      {&QAccessibleTextInterface::textAtOffset, 3, "51", 3, 5},
      {&QAccessibleTextInterface::textAtOffset, 5, "", 5, 5},
      {&QAccessibleTextInterface::textAfterOffset, 0, " ", 2, 3},
      {&QAccessibleTextInterface::textAfterOffset, 2, "51", 3, 5},
      {&QAccessibleTextInterface::textAfterOffset, 3, "", 5, 5},
      {&QAccessibleTextInterface::textBeforeOffset, 3, " ", 2, 3},
      {&QAccessibleTextInterface::textBeforeOffset, 5, "51", 3, 5},
      {&QAccessibleTextInterface::textBeforeOffset, 4, " ", 2, 3},
      {&QAccessibleTextInterface::textBeforeOffset, 1, "", 0, 0},
  };
  for (const auto& c : cases) {
    const Answer a = Ask(text, c.query, c.offset, QAccessible::WordBoundary);
    EXPECT_EQ(a.text, c.text) << c.offset;
    EXPECT_EQ(a.begin, c.begin) << c.offset;
    EXPECT_EQ(a.end, c.end) << c.offset;
  }
}

// A screen reader reads a selection through the attribute run at its start:
// the run covers the whole text, never nothing (with an empty run, all of
// "8051" selected was read as "805").
TEST_F(PortBoxTest, SelectionAndOneAttributeRunOverTheWholeText) {
  QAccessibleTextInterface* text = Text();
  box.selectAll();
  ASSERT_EQ(text->selectionCount(), 1);
  int begin = -9;
  int end = -9;
  text->selection(0, &begin, &end);
  EXPECT_EQ(begin, 0);
  EXPECT_EQ(end, 4);
  for (int offset = 0; offset <= 4; ++offset) {
    text->attributes(offset, &begin, &end);
    EXPECT_EQ(begin, 0) << offset;
    EXPECT_EQ(end, 4) << offset;
  }
  text->setSelection(0, 1, 3);
  EXPECT_EQ(box.selectedText(), QStringLiteral("05"));
  EXPECT_EQ(text->cursorPosition(), 3);
  text->removeSelection(0);
  EXPECT_EQ(text->selectionCount(), 0);
  text->setCursorPosition(2);
  EXPECT_EQ(box.cursorPosition(), 2);
  EXPECT_EQ(text->characterCount(), 4);
  EXPECT_EQ(text->text(1, 3), QStringLiteral("05"));
  EXPECT_EQ(Iface()->text(QAccessible::Value), QStringLiteral("8051"));
}

// However text arrives, what would take the box past its limit is refused
// whole, with one report, and the box keeps what it held; what fits goes in.
TEST_F(PortBoxTest, TextPastTheLimitIsRefusedWholeOnEveryPath) {
  const struct Path {
    const char* name;
    std::function<void(PortBoxTest&, const QString&)> put;  // replaces all of "8051"
  } paths[] = {
      {"Ctrl+V", [](PortBoxTest& t, const QString& s) {
         QGuiApplication::clipboard()->setText(s);
         t.box.selectAll();
         QTest::keyClick(&t.box, Qt::Key_V, Qt::ControlModifier);
       }},
      {"Shift+Insert", [](PortBoxTest& t, const QString& s) {
         QGuiApplication::clipboard()->setText(s);
         t.box.selectAll();
         QTest::keyClick(&t.box, Qt::Key_Insert, Qt::ShiftModifier);
       }},
      {"input method", [](PortBoxTest& t, const QString& s) {
         t.box.selectAll();
         QInputMethodEvent commit;
         commit.setCommitString(s);
         QCoreApplication::sendEvent(&t.box, &commit);
       }},
      {"AT-SPI replaceText", [](PortBoxTest& t, const QString& s) {
         t.Iface()->editableTextInterface()->replaceText(0, 4, s);
       }},
      {"AT-SPI setText", [](PortBoxTest& t, const QString& s) { t.Iface()->setText(QAccessible::Value, s); }},
  };
  const int most = shell::PortBox::kMostChars;
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    box.setText(QStringLiteral("8051"));
    box.setFocus();
    display.shown.clear();
    path.put(*this, QString(most + 1, u'7'));
    EXPECT_EQ(box.text(), QStringLiteral("8051"));
    ASSERT_EQ(display.shown.size(), 1u);
    EXPECT_EQ(display.shown[0].text, "The port box holds at most 65536 characters; the 65537 characters are not added.");

    display.shown.clear();
    path.put(*this, QString(most, u'7'));
    EXPECT_EQ(box.text().size(), most);
    EXPECT_TRUE(display.shown.empty());
  }
  // A key typed into a full box is refused too; deleting still works.
  box.setText(QString(most, u'7'));
  box.end(false);
  QTest::keyClick(&box, Qt::Key_1);
  EXPECT_EQ(box.text().size(), most);
  EXPECT_EQ(display.shown.size(), 1u);
  QTest::keyClick(&box, Qt::Key_Backspace);
  EXPECT_EQ(box.text().size(), most - 1);
}

// An edit through assistive technology is an edit of the box: undone as one.
TEST_F(PortBoxTest, EditsThroughAssistiveTechnologyUndoLikeAPaste) {
  QAccessibleEditableTextInterface* edit = Iface()->editableTextInterface();
  ASSERT_NE(edit, nullptr);
  edit->insertText(4, QStringLiteral("9"));
  EXPECT_EQ(box.text(), QStringLiteral("80519"));
  edit->deleteText(0, 2);
  EXPECT_EQ(box.text(), QStringLiteral("519"));
  edit->replaceText(1, 3, QStringLiteral("x"));
  EXPECT_EQ(box.text(), QStringLiteral("5x"));
  box.undo();
  EXPECT_EQ(box.text(), QStringLiteral("519"));
  EXPECT_TRUE(display.shown.empty());
}

}  // namespace
