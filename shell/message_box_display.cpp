#include "shell/message_box_display.h"

#include <QMessageBox>
#include <QTimer>

#include "shell/latin1.h"

namespace shell {

void MessageBoxDisplay::Show(const platform::ByteString& title, const platform::ByteString& text) {
  waiting_.push_back({FromLatin1(title), FromLatin1(text)});
  // While a box is open, the loop below picks this one up when it closes.
  if (showing_ || scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, &context_, [this] { ShowWaiting(); });
}

void MessageBoxDisplay::ShowWaiting() noexcept {
  scheduled_ = false;
  showing_ = true;
  while (!waiting_.empty()) {
    const Report report = std::move(waiting_.front());
    waiting_.pop_front();
    try {
      Present(report.title, report.text);
    } catch (...) {
      // A box that cannot be shown (out of memory) costs that one report,
      // not the ones after it; nothing may reach Qt's loop.
    }
  }
  showing_ = false;
}

void MessageBoxDisplay::Present(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
  box.exec();
}

}  // namespace shell
