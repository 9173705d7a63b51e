/*
 * Tests of the TCP server window, each driving it through clicks, keys and loopback clients and
 * checking log lines, layout, accessibility, focus drawing and error reports. WindowTest builds
 * the chain display, report, loop, form in member order, so each part exists before the part that
 * takes it, and the form is destroyed first. Reports land in a CapturingDisplay whose shown list
 * the tests read back. The WindowReportTest tests build their own chain, with a RecordingDisplay
 * or real message boxes, to check how reports behave while peers reset in bulk.
 */
#include "shell/tcp.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "console/hex_line.h"
#include "console/test_frame.h"
#include "platform/fd_limit.h"
#include "platform/socket_ops.h"
#include "shell/qt_event_loop.h"
#include "tests/shell/qt_printers.h"
#include "tests/shell/recording_display.h"
#include "tests/support/fakes.h"
#include "tests/support/loopback.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The window as the program builds it, with the error report captured
// instead of shown in message boxes.
class WindowTest : public ::testing::Test {
 protected:
  // The log as Select all + Copy hands it out, one string per line.
  QStringList Lines() {
    // Flushed before reading, so the list covers the entries logged so far;
    // FollowsTheNewestLineOnlyWhileScrolledToTheBottom deliberately reads without this.
    form->Memo3->Flush();
    return form->Memo3->Lines();
  }
  // At least count lines, polled for up to 5000 ms, so a wait never fails on extra lines; callers
  // compare the exact list afterwards.
  bool WaitForLines(qsizetype count) {
    return QTest::qWaitFor([&] { return Lines().size() >= count; }, 5000);
  }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Opens the listener on a free port through the port box and Open.
  int Open() {
    // Open does not check that listening began; callers assert ServerSocket.Active() or rely on a
    // connecting client.
    const int port = FreePort();
    form->Edit1->setText(QString::number(port));
    Click(form->BitBtn7);
    return port;
  }
  // Lets the loop run, so that anything that was going to happen has.
  void Settle() { QTest::qWait(100); }

  CapturingDisplay display;
  platform::ErrorReport report{"Tcp-server", display};
  shell::QtEventLoop loop{report};
  // Declared last because it takes loop, and so it is destroyed before loop and report; the
  // unique_ptr lets a test destroy the window midway.
  std::unique_ptr<shell::TForm1> form = std::make_unique<shell::TForm1>(loop);
};

// Where the focus is shows on every control it stops at, from the start (on
// Open, before any key) and in a light and a dark palette: with the focus
// on a control, at least as many pixels of its place change as half its
// edge has, far more than a blinking caret could.
TEST_F(WindowTest, EveryControlShowsTheFocusFromTheStartInLightAndDarkPalettes) {
  // Only these roles are set; every other role keeps the default palette's colour.
  QPalette dark;
  for (const auto& [role, colour] : {std::pair{QPalette::Window, QColor(53, 53, 53)},
                                     {QPalette::Button, QColor(53, 53, 53)}, {QPalette::Base, QColor(42, 42, 42)},
                                     {QPalette::WindowText, QColor(Qt::white)}, {QPalette::Text, QColor(Qt::white)},
                                     {QPalette::ButtonText, QColor(Qt::white)}, {QPalette::Highlight, QColor(42, 130, 218)}}) {
    dark.setColor(role, colour);
  }
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // The light pass leaves BitBtn7 unfocused by hand (see below), so this first focus must already
  // be drawn without any key or setFocus call.
  ASSERT_EQ(QApplication::focusWidget(), form->BitBtn7) << "the first focus";
  for (const char* name : {"light", "dark"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "dark") form->setPalette(dark);
    for (QWidget* control : {static_cast<QWidget*>(form->BitBtn7), static_cast<QWidget*>(form->Memo3),
                             static_cast<QWidget*>(form->BitBtn9), static_cast<QWidget*>(form->Edit1)}) {
      SCOPED_TRACE(control->objectName().toStdString());
      const QRect place = control->geometry();
      // Focus has to move somewhere else to grab the unfocused picture; BitBtn9 serves every
      // control but itself, which uses BitBtn7.
      QWidget* elsewhere = control == form->BitBtn9 ? static_cast<QWidget*>(form->BitBtn7) : form->BitBtn9;
      // BitBtn7 in the light pass keeps the focus it was given on start, which is the case the
      // test promises to cover.
      if (control != form->BitBtn7 || std::string(name) == "dark") control->setFocus(Qt::TabFocusReason);
      // A short wait lets the repaint happen before the grab.
      QTest::qWait(20);
      const QImage focused = form->grab(place).toImage();
      elsewhere->setFocus(Qt::TabFocusReason);
      QTest::qWait(20);
      const QImage unfocused = form->grab(place).toImage();
      ASSERT_EQ(focused.size(), unfocused.size());
      int changed = 0;
      for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) changed += focused.pixel(x, y) != unfocused.pixel(x, y) ? 1 : 0;
      }
      // The bar is width plus height, times the device pixel ratio: BitBtn7 at 75x25 and ratio 1
      // needs 100 changed pixels, half its 200-pixel perimeter.
      EXPECT_GE(changed, (place.width() + place.height()) * focused.devicePixelRatio());
    }
  }
}

TEST_F(WindowTest, StartsLaidOutAsDesignedAndResizingMovesNothing) {
  struct Control {
    QWidget* widget;
    const char* name;
    QRect geometry;
    QString text;
    bool enabled;
  };
  // Listed in tab order; the focus-chain check below relies on this order, and each rectangle is
  // x, y, width, height.
  const std::vector<Control> controls = {
      // In tab order.
      {form->BitBtn7, "BitBtn7", {24, 392, 75, 25}, "Open", true},
      {form->BitBtn8, "BitBtn8", {160, 392, 75, 25}, "Tx", false},
      {form->Memo3, "Memo3", {0, 8, 457, 345}, "", true},
      {form->BitBtn9, "BitBtn9", {296, 392, 75, 25}, "Clear", true},
      {form->Edit1, "Edit1", {24, 360, 81, 21}, "8051", true},
  };
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("TCP Server"));
  // frameGeometry includes the window frame, not just the client area.
  EXPECT_EQ(form->frameGeometry(), QRect(386, 192, 468, 458));
  // No layout manager: the controls sit at fixed places, which is why the resize at the end must
  // move none of them.
  EXPECT_EQ(form->layout(), nullptr);
  EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
  EXPECT_EQ(QFontInfo(form->font()).family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(form->font().pointSize(), 8);
  EXPECT_FALSE(form->ServerSocket.Active());
  EXPECT_EQ(form->ServerSocket.ServerType, platform::stNonBlocking);

  EXPECT_EQ(form->Memo3->BackgroundColor(), QColor(192, 220, 192));
  const QImage memo = form->Memo3->viewport()->grab().toImage();
  // The centre pixel of a grab proves the colour is actually painted, not only stored.
  EXPECT_EQ(QColor(memo.pixel(memo.width() / 2, memo.height() / 2)), QColor(192, 220, 192));
  EXPECT_EQ(form->Memo3->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form->Memo3->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(form->Memo3->font(), form->font());

  QWidget* previous = nullptr;
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.widget->objectName(), QString::fromLatin1(c.name));
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    EXPECT_EQ(c.widget->isEnabled(), c.enabled);
    // The widget's kind picks the check: buttons have a caption and no icon, the line edit its
    // text, and the remaining control (the log) its whole text.
    if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
      EXPECT_EQ(button->text(), c.text);
      EXPECT_TRUE(button->icon().isNull());
    } else if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) {
      EXPECT_EQ(edit->text(), c.text);
    } else {
      EXPECT_EQ(form->Memo3->Text(), c.text);
    }
    if (previous != nullptr) {
      // Widgets of the focus chain that are not in the list are skipped, so only the relative
      // order of the listed controls is checked.
      QWidget* next = previous->nextInFocusChain();
      while (next != c.widget && std::none_of(controls.begin(), controls.end(),
                                              [&](const Control& other) { return other.widget == next; })) {
        next = next->nextInFocusChain();
      }
      EXPECT_EQ(next, c.widget) << "tab order";
    }
    previous = c.widget;
  }

  // A larger window must leave every control at its designed rectangle.
  form->resize(900, 700);
  QTest::qWait(20);
  for (const Control& c : controls) EXPECT_EQ(c.widget->geometry(), c.geometry) << c.name;
}

// What assistive technology reads of each control, asked through Qt.
TEST_F(WindowTest, EveryControlHasTheNameAndRoleAScreenReaderAnnounces) {
  struct Expected {
    QWidget* widget;
    QAccessible::Role role;
    QString name;
  };
  const std::vector<Expected> controls = {
      {form->BitBtn7, QAccessible::Button, "Open"},
      {form->BitBtn8, QAccessible::Button, "Tx"},
      {form->Memo3, QAccessible::EditableText, "Log"},
      {form->BitBtn9, QAccessible::Button, "Clear"},
      {form->Edit1, QAccessible::EditableText, "Port"},
  };
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), "TCP Server");
  for (const Expected& c : controls) {
    SCOPED_TRACE(c.name.toStdString());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), c.role);
    EXPECT_EQ(iface->text(QAccessible::Name), c.name);
    // A non-negative index means the window's accessible tree has the control as a direct child.
    EXPECT_GE(window->indexOfChild(iface), 0);
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->Edit1)->textInterface()->text(0, 4), "8051");
  Open();
  // The accessible name follows the button's caption as it changes on Open.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->BitBtn7)->text(QAccessible::Name), "Close");
  // Closes the listener again so no client remains when the test ends.
  Click(form->BitBtn7);
}

TEST_F(WindowTest, OpenLetsAClientConnectAndLogsItsBytesAsTextAndHex) {
  const int port = Open();
  EXPECT_EQ(form->BitBtn7->text(), QStringLiteral("Close"));
  ASSERT_TRUE(form->ServerSocket.Active());
  LoopbackClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(WaitForLines(2));
  // Built with an explicit length of 7 so the NUL byte stays in the data.
  client.Send(std::string("AB\0\xFF\r\nC", 7));
  ASSERT_TRUE(WaitForLines(5));
  // The bytes CR LF split the text into two log lines; NUL shows as U+2400 and 0xFF as U+00FF; the
  // hex line has one pair and one space per byte, seven pairs here. The first two lines come from
  // the connect.
  EXPECT_EQ(Lines(), (QStringList{"Some IP Connect!", "1", QStringLiteral("AB\u2400\u00FF"), "C",
                                  "41 42 00 FF 0D 0A 43 "}));
  client.Close();
  ASSERT_TRUE(WaitForLines(6));
  // The disconnect line is compared as the program spells it.
  EXPECT_EQ(Lines().back(), QStringLiteral("Some IP Disonnect!"));
  EXPECT_TRUE(display.shown.empty());
}

TEST_F(WindowTest, LongBlocksWrapAtTheLogsWidthAndTheViewShowsTheNewestRows) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  LoopbackClient client(Open());
  ASSERT_TRUE(WaitForLines(2));
  const std::string block(100, 'w');
  client.Send(block);
  ASSERT_TRUE(WaitForLines(4));
  const QStringList lines = Lines();
  // mid(2) skips the connect lines; the hex line's form comes from console::HexLine.
  ASSERT_EQ(lines.mid(2), (QStringList{QString::fromStdString(block), QString::fromStdString(console::HexLine(block))}));

  const QStringList rows = form->Memo3->VisualLines(form->Memo3->WrapWidth());
  // More rows than lines plus two means wrapping split the 100-character blocks beyond a single
  // extra row.
  EXPECT_GT(rows.size(), lines.size() + 2) << "neither line wrapped";
  // Joined back, the rows equal the lines: wrapping only splits, it adds and drops no characters.
  EXPECT_EQ(rows.join(QString()), lines.join(QString()));
  const QStringList shown = form->Memo3->VisibleLines();
  ASSERT_FALSE(shown.isEmpty());
  // The shown rows are the last rows, so the view sits at the bottom.
  EXPECT_EQ(shown, rows.mid(rows.size() - shown.size()));
}

// The operator's own text in the log, and Clear.
TEST_F(WindowTest, TypedTextStaysUntilClearWhichEmptiesTheLogAndDropsNoClient) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  LoopbackClient client(Open());
  ASSERT_TRUE(WaitForLines(2));
  form->Memo3->setFocus();
  // Ctrl+End then Return starts a new line after "1", so the note becomes its own log line ahead
  // of the client's data.
  QTest::keyClick(form->Memo3, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(form->Memo3, Qt::Key_Return);
  QTest::keyClicks(form->Memo3, "my note");
  client.Send("AB");
  ASSERT_TRUE(WaitForLines(5));
  EXPECT_EQ(Lines(), (QStringList{"Some IP Connect!", "1", "my note", "AB", "41 42 "}));

  Click(form->BitBtn9);
  EXPECT_EQ(Lines(), QStringList{});
  // Clear touches only the log: the client stays connected, and its next bytes start the log
  // afresh.
  EXPECT_EQ(form->ServerSocket.Socket()->ActiveConnections(), 1);
  client.Send("C");
  ASSERT_TRUE(WaitForLines(2));
  EXPECT_EQ(Lines(), (QStringList{"C", "43 "}));
  EXPECT_TRUE(display.shown.empty());
}

// Entries reach the screen by themselves (no Flush here): the view follows
// the newest line while it is at the bottom and otherwise stays where the
// operator scrolled it.
TEST_F(WindowTest, FollowsTheNewestLineOnlyWhileScrolledToTheBottom) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  LoopbackClient client(Open());
  log_view::LogWidget& memo = *form->Memo3;
  // Sends a block and waits until the bottom row on screen is its hex line
  // (when following) or until it is in the log (when not).
  auto send = [&](const std::string& text, bool follow) {
    // With follow set, the wait is for the bottom visible row to be this block's hex line;
    // otherwise only for the hex line to be in the log.
    client.Send(text);
    const QString hex = QString::fromStdString(console::HexLine(text));
    return QTest::qWaitFor(
        [&] {
          if (!follow) return memo.Lines().endsWith(hex);
          const QStringList shown = memo.VisibleLines();
          return !shown.isEmpty() && shown.last() == hex;
        },
        5000);
  };
  // Thirty blocks of two lines each overflow the view, which the maximum above zero confirms.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(send("line " + std::to_string(i), true)) << i;
  QScrollBar* bar = memo.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // An angle delta of +120 is one wheel notch up, sent to the viewport where the widget takes its
  // wheel events.
  QWheelEvent wheel(QPointF(50, 50), memo.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(memo.viewport(), &wheel);
  ASSERT_LT(bar->value(), bar->maximum());
  const int place = bar->value();
  const QStringList reading = memo.VisibleLines();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send("more " + std::to_string(i), false)) << i;
  // Extra time so a scroll the view was going to make would have shown.
  QTest::qWait(50);  // a frame for the view to move, if it were going to
  EXPECT_EQ(bar->value(), place);
  EXPECT_EQ(memo.VisibleLines(), reading);

  // Ctrl+End returns to the bottom, which turns following back on.
  QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(memo.FollowsBottom());
  ASSERT_TRUE(send("newest", true));
  EXPECT_EQ(bar->value(), bar->maximum());
}

struct BadPort {
  const char* name;
  // With occupy set, port_text and report_text are ignored and derived from the occupied port.
  QString port_text;        // empty with occupy: the occupied port
  bool occupy;              // another socket listens on the port
  std::string report_text;  // empty with occupy: the "bind" failure
};

void PrintTo(const BadPort& c, std::ostream* out) { *out << c.name; }

class WindowBadPortTest : public WindowTest, public ::testing::WithParamInterface<BadPort> {};

TEST_P(WindowBadPortTest, ReportsTheFailureLeavesCloseAndTheNextPressGivesOpen) {
  const BadPort& c = GetParam();
  platform::UniqueFd occupant;
  QString text = c.port_text;
  std::string expected = c.report_text;
  if (c.occupy) {
    const int port = FreePort();
    const char* api = "";
    // A listener of this process holds the port, so the window's own bind must fail with
    // EADDRINUSE.
    occupant = platform::sockets::OpenListener(port, &api);
    ASSERT_TRUE(occupant.Valid());
    text = QString::number(port);
    // The expected text is built from strerror and the errno number, matching the platform's
    // wording for this errno.
    expected = std::string("Windows socket error: ") + std::strerror(EADDRINUSE) + " (" +
               std::to_string(EADDRINUSE) + "), on API 'bind'";  // "'" sorts below "."
  }
  form->Edit1->setText(text);
  Click(form->BitBtn7);
  ASSERT_EQ(display.shown.size(), 1u);
  EXPECT_EQ(display.shown[0].title, "Tcp-server");
  EXPECT_EQ(display.shown[0].text, expected);
  // After a failed Open the button still reads Close and Tx stays disabled; the second press only
  // restores Open, with no further report and no log line.
  EXPECT_EQ(form->BitBtn7->text(), QStringLiteral("Close"));
  EXPECT_FALSE(form->ServerSocket.Active());
  EXPECT_FALSE(form->BitBtn8->isEnabled());

  Click(form->BitBtn7);
  EXPECT_EQ(form->BitBtn7->text(), QStringLiteral("Open"));
  EXPECT_EQ(display.shown.size(), 1u);
  EXPECT_FALSE(form->BitBtn8->isEnabled());
  EXPECT_EQ(Lines(), QStringList{});
}

// Each expected report quotes the text exactly as typed, encoded in UTF-8, whatever its characters
// or length.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowBadPortTest,
    ::testing::Values(BadPort{"Letters", "abc", false, "'abc' is not a valid integer value."},
                      BadPort{"Empty", "", false, "'' is not a valid integer value."},
                      BadPort{"TrailingSpace", "8051 ", false, "'8051 ' is not a valid integer value."},
                      // Quoted as typed, though no byte stands for those characters.
                      BadPort{"NonLatin1", QStringLiteral("80\u20AC"), false, "'80\xE2\x82\xAC' is not a valid integer value."},
                      BadPort{"Cyrillic", QStringLiteral("8051\u043F\u0440\u0438\u0432\u0435\u0442"), false,
                              "'8051\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82' is not a valid integer value."},
                      // The report is UTF-8; the port box's characters show as typed.
                      BadPort{"Latin1", QStringLiteral("80\u00E9\u00A0"), false,
                              "'80\xC3\xA9\xC2\xA0' is not a valid integer value."},
                      // The whole text, however long the box takes.
                      BadPort{"FortyThousandDigits", QString(40000, u'9'), false,
                              "'" + std::string(40000, '9') + "' is not a valid integer value."},
                      BadPort{"PortInUse", "", true, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Leading zeros are part of a decimal number, however many there are, and
// a paste puts the whole text into the port box.
TEST_F(WindowTest, APasteOfFortyThousandZerosAndThenAPortOpensThatPort) {
  const int port = FreePort();
  // Forty thousand leading zeros before the port's digits must still parse as that port in
  // decimal.
  const QString text = QString(40000, u'0') + QString::number(port);
  QGuiApplication::clipboard()->setText(text);
  form->Edit1->setFocus();
  QTest::keyClick(form->Edit1, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(form->Edit1, Qt::Key_V, Qt::ControlModifier);
  // Checking the size first gives a short message if the paste was cut.
  ASSERT_EQ(form->Edit1->text().size(), text.size());
  ASSERT_EQ(form->Edit1->text(), text);
  Click(form->BitBtn7);
  EXPECT_TRUE(display.shown.empty());
  ASSERT_TRUE(form->ServerSocket.Active());
  LoopbackClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(WaitForLines(2));
  EXPECT_EQ(Lines(), (QStringList{"Some IP Connect!", "1"}));
}

TEST_F(WindowTest, TxIsUsableExactlyWhileListeningAndSendsTheFrameToTheFirstClientOnly) {
  // A click on the disabled Tx must change nothing, even after the loop has run.
  Click(form->BitBtn8);
  Settle();
  EXPECT_EQ(Lines(), QStringList{}) << "a disabled Tx did something";

  const int port = Open();
  ASSERT_TRUE(form->BitBtn8->isEnabled());
  Click(form->BitBtn8);
  ASSERT_TRUE(WaitForLines(1));
  // Tx with no client logs this line instead of sending.
  EXPECT_EQ(Lines(), QStringList{"No IP Connect!!!!!!"});

  LoopbackClient first(port);
  // Each client adds two log lines on connect, so three after the first and five after the second.
  ASSERT_TRUE(WaitForLines(3));
  LoopbackClient second(port);
  ASSERT_TRUE(WaitForLines(5));
  Click(form->BitBtn8);
  // Only the first client gets the test frame; the second gets nothing within 200 ms, and sending
  // adds no log line.
  EXPECT_EQ(first.Read(console::kTestFrame.size() + 1, 1s), std::string(console::kTestFrame));
  EXPECT_EQ(second.ReadFor(200ms), "");
  EXPECT_EQ(Lines().size(), 5);

  Click(form->BitBtn7);
  // Closing disables Tx again.
  EXPECT_FALSE(form->BitBtn8->isEnabled());
  EXPECT_TRUE(display.shown.empty());
}

TEST_F(WindowTest, CloseDropsEveryClientAndAddsNoLine) {
  const int port = Open();
  LoopbackClient first(port);
  LoopbackClient second(port);
  ASSERT_TRUE(WaitForLines(4));
  const QStringList before = Lines();

  // Close drops the clients itself, so unlike a peer's disconnect no line is logged; the failing
  // connect afterwards shows the port is closed.
  Click(form->BitBtn7);
  EXPECT_EQ(form->BitBtn7->text(), QStringLiteral("Open"));
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_TRUE(second.WaitClosed());
  Settle();
  EXPECT_EQ(Lines(), before);
  EXPECT_FALSE(LoopbackClient().Connect(port)) << "still listening";
}

TEST_F(WindowTest, ClosingTheWindowDropsEveryClientAndReportsNothing) {
  const int port = Open();
  LoopbackClient first(port);
  LoopbackClient second(port);
  ASSERT_TRUE(WaitForLines(4));
  form->show();
  // The clients must be dropped by closing and destroying the window, without any report shown.
  form->close();
  form.reset();
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_TRUE(second.WaitClosed());
  QTest::qWait(50);
  EXPECT_TRUE(display.shown.empty());
}

// Enter, Return and the keypad's Enter work the focused button as Space
// does: it goes down while the key is held and is clicked once on release,
// however long the key repeats.
struct EnterKey {
  const char* name;
  Qt::Key key;
  // Keypad Enter arrives as Key_Enter with KeypadModifier.
  Qt::KeyboardModifiers modifiers;
};
void PrintTo(const EnterKey& k, std::ostream* out) { *out << k.name; }

class WindowEnterKeyTest : public WindowTest, public ::testing::WithParamInterface<EnterKey> {
 protected:
  // Focuses the button, then holds the key for repeats auto-repeated key
  // presses (as X sends them: a release and a press each) and lets it go.
  void Press(QPushButton* button, int repeats = 0) {
    button->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), button);
    const EnterKey& k = GetParam();
    // Events go straight to the focus widget, which was just asserted to be the button.
    auto send = [&](QEvent::Type type, bool repeat) {
      QKeyEvent event(type, k.key, k.modifiers, QString(), repeat);
      QApplication::sendEvent(QApplication::focusWidget(), &event);
    };
    send(QEvent::KeyPress, false);
    EXPECT_TRUE(button->isDown()) << "not down while the key is held";
    for (int i = 0; i < repeats; ++i) {
      // Repeats are marked as auto-repeat, one release and one press each; only the final release
      // is a real one.
      send(QEvent::KeyRelease, true);
      send(QEvent::KeyPress, true);
    }
    send(QEvent::KeyRelease, false);
    EXPECT_FALSE(button->isDown());
  }
};

TEST_P(WindowEnterKeyTest, PressesTheFocusedButtonOnceAsSpaceDoes) {
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->Edit1->setText(QString::number(FreePort()));

  Press(form->BitBtn7);  // Open
  EXPECT_EQ(form->BitBtn7->text(), QStringLiteral("Close"));
  ASSERT_TRUE(form->ServerSocket.Active());
  ASSERT_TRUE(form->BitBtn8->isEnabled());

  Press(form->BitBtn8, 5);  // Tx, held for a while
  // Held through five repeats, Tx still logs one line, so the button was clicked once.
  EXPECT_EQ(Lines(), QStringList{"No IP Connect!!!!!!"});

  Press(form->BitBtn9);  // Clear
  EXPECT_EQ(Lines(), QStringList{});

  Press(form->BitBtn7);  // Close
  EXPECT_EQ(form->BitBtn7->text(), QStringLiteral("Open"));
  EXPECT_FALSE(form->ServerSocket.Active());
  EXPECT_TRUE(display.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowEnterKeyTest,
                         ::testing::Values(EnterKey{"Return", Qt::Key_Return, Qt::NoModifier},
                                           EnterKey{"Enter", Qt::Key_Enter, Qt::NoModifier},
                                           EnterKey{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const auto& key) { return std::string(key.param.name); });

TEST(WindowReportTest, AThousandPeerResetsWhileABoxIsOpenAddNoBoxButEachGivesItsDisconnectLine) {
  constexpr int kClients = 1000;
  // Each client costs this process two descriptors: its own and the server's.
  if (platform::RaiseDescriptorLimit() < 2 * kClients + 100) GTEST_SKIP() << "too few descriptors";
  RecordingDisplay display;
  platform::ErrorReport report("Tcp-server", display);
  shell::QtEventLoop loop(report);
  shell::TForm1 form(loop);
  const int port = FreePort();
  form.Edit1->setText(QString::number(port));
  form.BitBtn7->click();
  ASSERT_TRUE(form.ServerSocket.Active());

  std::vector<LoopbackClient> clients(kClients);
  for (auto& client : clients) ASSERT_TRUE(client.Connect(port));
  // Up to 20 s for the server to accept all thousand clients.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.ServerSocket.Socket()->ActiveConnections() == kClients; }, 20000));

  // The first report's box stays open until every peer's reset is handled.
  std::size_t waiting = 0;
  // Runs once, inside the first Present; qWaitFor keeps events flowing, so the resets are handled
  // while that box is still open. Waiting() is sampled once every connection has gone.
  display.while_open = [&] {
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ServerSocket.Socket()->ActiveConnections() == 0; }, 30000));
    waiting = display.Waiting();
  };
  for (auto& client : clients) client.Reset();
  // while_open is cleared when it runs, so nullptr here means the first box's wait has finished.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !display.texts.empty() && display.while_open == nullptr; }, 30000));
  QTest::qWait(50);
  EXPECT_EQ(waiting, 0u);
  // A single report text for the errno of a reset, and no box opened inside another.
  EXPECT_EQ(display.texts, std::vector<QString>{QStringLiteral("Asynchronous socket error %1.").arg(ECONNRESET)});
  EXPECT_EQ(display.deepest, 1);
  form.Memo3->Flush();
  // Every reset still gets its disconnect line, whether or not it produced a box.
  EXPECT_EQ(form.Memo3->Lines().count(QStringLiteral("Some IP Disonnect!")), kClients);
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number after "VmRSS:" is parsed by stol, which skips the leading spaces; -1 is returned
    // when no such line is found.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The reset storm drill: rounds of clients that connect and reset, 10,000
// resets in all, against the window with its real message boxes, while the
// operator reads each box for a moment and presses OK. Prints its figures.
TEST(WindowReportTest, AStormOfResetsGivesAHandfulOfBoxesAndTheWindowAnswersBetweenThem) {
  // Forty rounds of 250 clients make the 10,000 resets.
  constexpr int kResets = 10'000;
  constexpr int kRound = 250;
  constexpr auto kReading = 100ms;  // how long the operator looks at each box
  // Only one round is open at a time: 2 x 250 + 100 = 600 descriptors.
  if (platform::RaiseDescriptorLimit() < 2 * kRound + 100) GTEST_SKIP() << "too few descriptors";
  shell::MessageBoxDisplay display;
  platform::ErrorReport report("Tcp-server", display);
  shell::QtEventLoop loop(report);
  shell::TForm1 form(loop);
  display.SetOwner(&form);
  form.move(20, 20);  // the whole box fits on the offscreen screen
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const int port = FreePort();
  form.Edit1->setText(QString::number(port));
  form.BitBtn7->click();
  ASSERT_TRUE(form.ServerSocket.Active());
  // Starting from an empty port box lets each taken digit show as a change of its text.
  form.Edit1->clear();

  // The operator: reads each box for kReading, presses OK, then types a
  // digit into the port box, which only takes it if no box is in the way.
  int boxes = 0;
  int typed = 0;
  std::size_t longest_queue = 0;
  std::set<QString> texts;
  QPointer<QMessageBox> current;
  auto opened = std::chrono::steady_clock::now();
  QTimer operator_timer;
  // Every 5 ms: samples the queue, counts a box when the modal widget differs from the last one
  // (QPointer clears when a box is destroyed), and accepts it once it has been open for kReading.
  QObject::connect(&operator_timer, &QTimer::timeout, [&] {
    longest_queue = std::max(longest_queue, display.Waiting());
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (current != box) {
      current = box;
      ++boxes;
      texts.insert(box->text());
      EXPECT_EQ(box->parentWidget(), &form);
      opened = std::chrono::steady_clock::now();
    }
    if (std::chrono::steady_clock::now() - opened < kReading) return;
    // Queued to run after the box goes; it types only if no other modal box has opened by then, so
    // typed counts dismissals that left the window free.
    QTimer::singleShot(0, &form, [&] {
      if (QApplication::activeModalWidget() != nullptr) return;
      const QString before = form.Edit1->text();
      QTest::keyClick(form.Edit1, Qt::Key_5);
      if (form.Edit1->text() != before) ++typed;
    });
    box->accept();
  });
  operator_timer.start(5);

  const long rss_before = ResidentKiB();
  long rss_at_1000 = -1;
  const auto start = std::chrono::steady_clock::now();
  // Each round connects all clients, waits until they are accepted, resets them all and waits
  // until every connection is gone.
  for (int resets = 0; resets < kResets; resets += kRound) {
    std::vector<LoopbackClient> clients(kRound);
    for (auto& client : clients) ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ServerSocket.Socket()->ActiveConnections() == kRound; }, 30000));
    for (auto& client : clients) client.Reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ServerSocket.Socket()->ActiveConnections() == 0; }, 30000));
    longest_queue = std::max(longest_queue, display.Waiting());
    // After the fourth round, 1000 resets in total.
    if (resets + kRound == 1000) rss_at_1000 = ResidentKiB();
  }
  const double storm_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rss_after = ResidentKiB();
  // The last box goes too, and nothing is left waiting.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QApplication::activeModalWidget() == nullptr && display.Waiting() == 0; }, 10000));
  QTest::qWait(50);
  form.Memo3->Flush();
  const auto disconnects = form.Memo3->Lines().count(QStringLiteral("Some IP Disonnect!"));
  std::printf("[ figures  ] reset storm: %d resets in %.1f s, %d boxes shown (%zu kinds), longest queue %zu, "
              "%d of %d dismissals left the window free for typing, %lld disconnect lines, "
              "RSS %ld KiB before, %ld after 1,000 resets, %ld after %d\n",
              kResets, storm_seconds, boxes, texts.size(), longest_queue, typed, boxes,
              static_cast<long long>(disconnects), rss_before, rss_at_1000, rss_after, kResets);

  EXPECT_EQ(disconnects, kResets) << "every reset gives its disconnect line";
  EXPECT_EQ(texts, std::set<QString>{QStringLiteral("Asynchronous socket error %1.").arg(ECONNRESET)});
  EXPECT_GE(boxes, 1);
  // One box per reading of the operator's at most, never one per reset.
  EXPECT_LE(boxes, storm_seconds / std::chrono::duration<double>(kReading).count() + 2);
  // No more than one report ever waits behind an open box.
  EXPECT_LE(longest_queue, 1u);
  // If a box opened straight after another, its dismissal found no free window and typed falls
  // short of boxes.
  EXPECT_EQ(typed, boxes) << "a box came straight after another";
}

}  // namespace
