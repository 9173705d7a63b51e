// The window under a French locale with the toolkit's translations loaded,
// as the program loads them at start: the toolkit's words (the error box's
// buttons, the text menus) are French, the texts the program itself fixes
// (captions, log lines, error messages) stay as they are.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "shell/message_box_display.h"
#include "shell/qt_event_loop.h"
#include "shell/tcp.h"
#include "shell/toolkit_translations.h"
#include "tests/shell/qt_printers.h"
#include "tests/support/loopback.h"
#include "tests/support/test_locale.h"

namespace {

using namespace testing_support;

// The texts of the actions of the next popup menu that opens, which is then
// closed.
QStringList NextMenu(const std::function<void()>& open) {
  QStringList texts;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !texts.isEmpty()) return;
    for (const QAction* action : menu->actions()) {
      if (!action->isSeparator()) texts << action->text();
    }
    menu->close();
  });
  timer.start(5);
  open();
  (void)QTest::qWaitFor([&] { return !texts.isEmpty() && QApplication::activePopupWidget() == nullptr; }, 5000);
  return texts;
}

// Every button of the next message box, which is then accepted; the box's
// own text first.
QStringList NextBox() {
  QStringList texts;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || !texts.isEmpty()) return;
    texts << box->text();
    for (const QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
      if (button->isVisible()) texts << button->text();
    }
    box->accept();
  });
  timer.start(5);
  (void)QTest::qWaitFor([&] { return !texts.isEmpty() && QApplication::activeModalWidget() == nullptr; }, 5000);
  return texts;
}

class TranslatedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!locale.Problem().empty()) GTEST_SKIP() << "fr_FR.UTF-8 is not available: " << locale.Problem();
    if (!shell::InstallToolkitTranslations(QLocale(QLocale::French, QLocale::France))) {
      GTEST_SKIP() << "no French translation of the toolkit in "
                   << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
                   << " (Debian package qt6-translations-l10n)";
    }
    form = std::make_unique<shell::TForm1>(loop);
    display.SetOwner(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    form.reset();
    shell::InstallToolkitTranslations(QLocale::c());  // back to none
  }

  ScopedLocale locale{"fr_FR.UTF-8"};
  shell::MessageBoxDisplay display;
  platform::ErrorReport report{"Tcp-server", display};
  shell::QtEventLoop loop{report};
  std::unique_ptr<shell::TForm1> form;
};

TEST_F(TranslatedWindowTest, TheToolkitsWordsAreFrenchAndTheProgramsOwnTextsStayAsTheyAre) {
  EXPECT_EQ(form->BitBtn7->text(), QStringLiteral("Open"));
  EXPECT_EQ(form->BitBtn8->text(), QStringLiteral("Tx"));
  EXPECT_EQ(form->BitBtn9->text(), QStringLiteral("Clear"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("TCP Server"));

  // A text long enough for the box to put all of it under its details button.
  form->Edit1->setText(QString(3000, u'x'));
  QTest::mouseClick(form->BitBtn7, Qt::LeftButton);
  const QStringList box = NextBox();
  ASSERT_FALSE(box.isEmpty());
  EXPECT_TRUE(box[0].startsWith(QStringLiteral("'xxx"))) << box[0].toStdString();
  EXPECT_TRUE(box[0].endsWith(QStringLiteral("xxx' is not a valid integer value."))) << box[0].toStdString();
  EXPECT_TRUE(box.contains(QStringLiteral("Montrer les d\u00E9tails..."))) << box.join(u'|').toStdString();
  EXPECT_TRUE(box.contains(QStringLiteral("OK"))) << box.join(u'|').toStdString();
  EXPECT_EQ(form->BitBtn7->text(), QStringLiteral("Close"));
  QTest::mouseClick(form->BitBtn7, Qt::LeftButton);

  // The log: its lines as they are, its menu in the toolkit's French, each
  // item with its shortcut (French key names: "Ctrl" stays).
  const int port = FreePort();
  form->Edit1->setText(QString::number(port));
  QTest::mouseClick(form->BitBtn7, Qt::LeftButton);
  ASSERT_TRUE(form->ServerSocket.Active());
  LoopbackClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    form->Memo3->Flush();
    return form->Memo3->Lines().size() >= 2;
  }, 5000));
  EXPECT_EQ(form->Memo3->Lines(), (QStringList{"Some IP Connect!", "1"}));
  form->Memo3->setFocus();
  EXPECT_EQ(NextMenu([&] { QTest::keyClick(form->Memo3, Qt::Key_F10, Qt::ShiftModifier); }),
            (QStringList{"Co&uper\tCtrl+X", "Cop&ier\tCtrl+C", "Co&ller\tCtrl+V", "Supprimer",
                         "Tout s\u00E9lectionner\tCtrl+A"}));
  // The port box's menu is the toolkit's own.
  form->Edit1->setFocus();
  const QStringList port_menu = NextMenu([&] { QTest::keyClick(form->Edit1, Qt::Key_F10, Qt::ShiftModifier); });
  EXPECT_TRUE(port_menu.contains(QStringLiteral("Co&ller\tCtrl+V"))) << port_menu.join(u'|').toStdString();
  EXPECT_TRUE(port_menu.contains(QStringLiteral("Supprimer"))) << port_menu.join(u'|').toStdString();
}

// Without a translation the log's menu reads as Qt's text widgets' do.
TEST(UntranslatedLogMenuTest, ItemsShowTheirShortcutsAndShiftF10OpensIt) {
  shell::MessageBoxDisplay display;
  platform::ErrorReport report{"Tcp-server", display};
  shell::QtEventLoop loop{report};
  shell::TForm1 form(loop);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.Memo3->setFocus();
  EXPECT_EQ(NextMenu([&] { QTest::keyClick(form.Memo3, Qt::Key_F10, Qt::ShiftModifier); }),
            (QStringList{"Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V", "Delete", "Select All\tCtrl+A"}));
}

}  // namespace
