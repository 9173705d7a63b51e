#include "shell/message_box_display.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/shell/qt_printers.h"
#include "tests/shell/recording_display.h"

namespace {

struct Seen {
  QString title;
  QString text;
};

TEST(MessageBoxDisplayTest, ShowsAModalBoxWithErrorIconTitleAndTextAfterTheHandlerReturns) {
  shell::MessageBoxDisplay display;
  display.Show("Tcp-server", "'8051\xA0' is not a valid integer value.");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "shown inside the handler that failed";

  std::vector<Seen> seen;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      icon = box->icon();
      seen.push_back({box->windowTitle(), box->text()});
      box->accept();
    }
  });
  closer.start(5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 5000));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(seen[0].title, QStringLiteral("Tcp-server"));
  // Latin-1: the byte A0h is the no-break space.
  EXPECT_EQ(seen[0].text, QStringLiteral("'8051\u00A0' is not a valid integer value."));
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
