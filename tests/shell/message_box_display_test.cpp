#include "shell/message_box_display.h"

#include "platform/conversions.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <functional>

#include "tests/shell/qt_printers.h"
#include "tests/shell/recording_display.h"
#include "tests/support/test_locale.h"

namespace {

// What the operator saw of each box, read while it was open.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* parent = nullptr;
  QWindow* transient_parent = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  QRect geometry;
};

std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// Plays the operator: reads each box that opens, then presses its OK.
class Operator {
 public:
  explicit Operator(std::function<void(QMessageBox&)> on_box = nullptr) : on_box_(std::move(on_box)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      seen.push_back({box->windowTitle(), box->text(), box->icon(), box->parentWidget(),
                      box->windowHandle() != nullptr ? box->windowHandle()->transientParent() : nullptr,
                      box->windowModality(), box->frameGeometry()});
      if (on_box_) on_box_(*box);
      if (QApplication::activeModalWidget() == box) box->accept();
    });
    timer_.start(5);
  }
  std::vector<SeenBox> seen;

 private:
  std::function<void(QMessageBox&)> on_box_;
  QTimer timer_;
};

TEST(MessageBoxDisplayTest, ShowsModalBoxesOwnedByTheWindowWithErrorIconTitleAndTextAfterTheHandlerReturns) {
  QWidget window;
  window.setGeometry(100, 50, 468, 458);  // the offscreen screen is 800 x 600
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  shell::MessageBoxDisplay display;
  display.SetOwner(&window);
  // The text is UTF-8: a character of the operator's (the no-break space,
  // byte A0h in the port box) and the system's text under a Russian locale.
  display.Show("Tcp-server", "'8051\xC2\xA0' is not a valid integer value.");
  display.Show("Tcp-server",
               "Windows socket error: \xD0\x90\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81 \xD1\x83\xD0\xB6\xD0\xB5 "
               "\xD0\xB8\xD1\x81\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD1\x83\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F "
               "(98), on API 'bind'");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "shown inside the handler that failed";

  Operator op;
  ASSERT_TRUE(QTest::qWaitFor([&] { return op.seen.size() == 2; }, 5000));
  EXPECT_EQ(op.seen[0].text, QStringLiteral("'8051\u00A0' is not a valid integer value."));
  EXPECT_EQ(op.seen[1].text, QStringLiteral("Windows socket error: \u0410\u0434\u0440\u0435\u0441 \u0443\u0436\u0435 "
                                            "\u0438\u0441\u043F\u043E\u043B\u044C\u0437\u0443\u0435\u0442\u0441\u044F "
                                            "(98), on API 'bind'"));
  for (const SeenBox& box : op.seen) {
    SCOPED_TRACE(box.text.toStdString());
    EXPECT_EQ(box.title, QStringLiteral("Tcp-server"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.parent, &window);
    EXPECT_EQ(box.transient_parent, window.windowHandle());
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    const QPoint off_centre = box.geometry.center() - window.frameGeometry().center();
    EXPECT_LE(off_centre.manhattanLength(), 4)
        << "box at " << Describe(box.geometry) << ", window at " << Describe(window.frameGeometry());
  }
}

// A program started under a French locale: the system's text arrives
// translated in UTF-8, the port box's text one character per byte, and both
// show in the box as written.
TEST(MessageBoxDisplayTest, UnderAFrenchLocaleTheSystemsTextAndTheOperatorsShowAsWritten) {
  testing_support::ScopedLocale locale("fr_FR.UTF-8");
  if (!locale.Problem().empty()) GTEST_SKIP() << "fr_FR.UTF-8 is not available: " << locale.Problem();
  shell::MessageBoxDisplay display;
  platform::ErrorReport report("Tcp-server", display);
  report.Guard([] { throw platform::SocketApiError(EADDRINUSE, "bind"); });
  report.Guard([] { platform::StrToInt("80\xE9\xA0"); });
  Operator op;
  ASSERT_TRUE(QTest::qWaitFor([&] { return op.seen.size() == 2; }, 5000));
  EXPECT_EQ(op.seen[0].text, QStringLiteral("Windows socket error: Adresse d\u00E9j\u00E0 utilis\u00E9" "e (98), on API 'bind'"));
  EXPECT_EQ(op.seen[1].text, QStringLiteral("'80\u00E9\u00A0' is not a valid integer value."));
}

struct LongText {
  const char* name;
  QString text;
  bool shortened;  // shown with an ellipsis, all of it under "Show Details..."
};

void PrintTo(const LongText& c, std::ostream* out) { *out << c.name; }

class MessageBoxLongTextTest : public ::testing::TestWithParam<LongText> {};

// Whatever the text, the box fits on the screen and every line of its text
// fits in the box: nothing is cut off at an edge.
TEST_P(MessageBoxLongTextTest, TheBoxFitsOnTheScreenAndShowsTheTextsStartAndEnd) {
  const LongText& c = GetParam();
  QWidget window;
  window.setGeometry(100, 50, 468, 458);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  shell::MessageBoxDisplay display;
  display.SetOwner(&window);
  display.Show("tcp-server", c.text.toStdString());

  QString details;
  QRect frame;
  QRect room;
  QStringList too_wide;
  int label_height = 0;
  int needed_height = 0;
  Qt::TextFormat format = Qt::AutoText;
  Operator op([&](QMessageBox& box) {
    details = box.detailedText();
    frame = box.frameGeometry();
    room = box.screen()->availableGeometry();
    format = box.textFormat();
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QFontMetrics metrics = label->fontMetrics();
    for (const QString& word : label->text().split(QLatin1Char(' '))) {
      if (metrics.horizontalAdvance(word) > label->contentsRect().width()) too_wide.append(word.left(20));
    }
    label_height = label->height();
    needed_height = label->heightForWidth(label->width());
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return op.seen.size() == 1; }, 5000));
  const QString shown = op.seen[0].text;
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_TRUE(room.contains(frame)) << "box at " << Describe(frame) << ", screen " << Describe(room);
  EXPECT_TRUE(too_wide.isEmpty()) << "wider than the box: " << too_wide.join(", ").toStdString();
  EXPECT_LE(needed_height, label_height) << "the text's lines do not all show";
  if (c.shortened) {
    EXPECT_TRUE(details == c.text) << "the details hold " << details.size() << " of " << c.text.size()
                                   << " characters";
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), 1000);
    EXPECT_EQ(shown.left(4), c.text.left(4));
    EXPECT_TRUE(c.text.endsWith(shown.right(30))) << shown.toStdString();
  } else {
    EXPECT_EQ(shown, c.text);
    EXPECT_EQ(details, QString());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxLongTextTest,
    ::testing::Values(
        LongText{"Short", QStringLiteral("'abc' is not a valid integer value."), false},
        LongText{"Markup", QStringLiteral("'<b>80</b>&amp;' is not a valid integer value."), false},
        LongText{"FortyThousandZerosAndAPort",
                 "'" + QString(40000, u'0') + "8051' is not a valid integer value.", true},
        LongText{"OneWordWiderThanTheBox", "'" + QString(120, u'W') + "' is not a valid integer value.", true},
        LongText{"ThousandsOfWords", "'" + QStringLiteral("80 ").repeated(5000) + "' is not a valid integer value.",
                 true}),
    [](const auto& test) { return std::string(test.param.name); });

// The window may go while its box is open (the program ends): the box goes
// with it, and a later report still gets a box of its own.
TEST(MessageBoxDisplayTest, ABoxWhoseOwnerGoesClosesWithItAndTheNextReportIsShown) {
  auto* window = new QWidget;
  window->show();
  shell::MessageBoxDisplay display;
  display.SetOwner(window);
  display.Show("Tcp-server", "first");
  Operator op([&](QMessageBox& box) {
    if (box.parentWidget() == window) {
      delete window;
      window = nullptr;
    }
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return window == nullptr && QApplication::activeModalWidget() == nullptr; }, 5000));
  display.Show("Tcp-server", "second");
  ASSERT_TRUE(QTest::qWaitFor([&] { return op.seen.size() == 2; }, 5000));
  EXPECT_EQ(op.seen[1].text, QStringLiteral("second"));
  EXPECT_EQ(op.seen[1].parent, nullptr);
}

// A report that repeats the one on screen, or one already waiting, adds no
// box; different reports, or the same text under another title, do.
TEST(MessageBoxDisplayTest, AReportLikeTheOneOnScreenOrOneWaitingIsNotQueuedAgain) {
  RecordingDisplay display;
  display.while_open = [&] {
    display.Show("Tcp-server", "A");  // the one on screen
    display.Show("Tcp-server", "B");
    display.Show("Tcp-server", "B");  // waiting already
    display.Show("Tcp-server", "C");
    display.Show("Other", "B");  // another title
    display.Show("Tcp-server", "A");
    display.Show("Tcp-server", "C");
    EXPECT_EQ(display.Waiting(), 3u);
  };
  display.Show("Tcp-server", "A");
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.texts.size() == 4; }, 5000));
  QTest::qWait(20);
  EXPECT_EQ(display.texts, (std::vector<QString>{"A", "B", "C", "B"}));
  EXPECT_EQ(display.Waiting(), 0u);
  // Once its box is gone, the same report is shown again.
  display.Show("Tcp-server", "A");
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.texts.size() == 5; }, 5000));
  EXPECT_EQ(display.texts.back(), QStringLiteral("A"));
}

TEST(MessageBoxDisplayTest, ABurstOfReportsIsShownOneAfterAnotherNeverNested) {
  constexpr int kBurst = 1000;
  RecordingDisplay display;
  display.while_open = [&] {
    // Reports that arrive while the first box is open, e.g. a thousand peers
    // resetting their connections at once.
    for (int i = 1; i <= kBurst; ++i) display.Show("Tcp-server", "report " + std::to_string(i));
  };
  display.Show("Tcp-server", "report 0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.texts.size() == kBurst + 1; }, 10000));
  EXPECT_EQ(display.deepest, 1);
  EXPECT_EQ(display.Waiting(), 0u);
  for (int i = 0; i <= kBurst; ++i) {
    ASSERT_EQ(display.texts[static_cast<std::size_t>(i)], QStringLiteral("report %1").arg(i));
  }
}

// A box that cannot be shown costs its own report only: the exception stays
// out of Qt's loop and the reports after it are still shown.
TEST(MessageBoxDisplayTest, ABoxThatFailsToShowDoesNotSilenceTheNextReports) {
  class FailingFirst final : public shell::MessageBoxDisplay {
   public:
    std::vector<QString> texts;

   protected:
    void Present(const QString&, const QString& text) override {
      if (texts.empty() && !failed_) {
        failed_ = true;
        throw std::bad_alloc();
      }
      texts.push_back(text);
    }

   private:
    bool failed_ = false;
  } display;
  display.Show("Tcp-server", "first");
  display.Show("Tcp-server", "second");
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.texts.size() == 1; }, 5000));
  display.Show("Tcp-server", "third");
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.texts.size() == 2; }, 5000));
  EXPECT_EQ(display.texts, (std::vector<QString>{"second", "third"}));
}

}  // namespace
