#include "shell/message_box_display.h"

#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace shell {
namespace {

QString FromUtf8(const platform::ByteString& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A message box centred on its owner's window. A message box fits its size
// to its text only as it is shown, after QDialog has placed it (and QDialog
// guesses a 10 x 40 frame where the window system reports none, as without
// a window manager); so it is placed here, once its size is known and
// before it is on screen.
class OwnedMessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    const QWidget* owner = parentWidget();
    if (owner == nullptr) return;
    QRect place(QPoint(), frameGeometry().size());
    place.moveCenter(owner->window()->frameGeometry().center());
    if (const QScreen* screen = owner->screen()) {
      // Whole on the owner's screen, even when the window is not.
      const QRect room = screen->availableGeometry();
      place.moveLeft(std::max(room.left(), std::min(place.left(), room.right() + 1 - place.width())));
      place.moveTop(std::max(room.top(), std::min(place.top(), room.bottom() + 1 - place.height())));
    }
    move(place.topLeft());
  }
};

}  // namespace

bool MessageBoxDisplay::Pending(const Report& report) const {
  // The queue holds different reports only, and only a handful of different
  // ones exist (one per kind of failure), so a scan is enough.
  return on_screen_ == report || std::find(waiting_.begin(), waiting_.end(), report) != waiting_.end();
}

void MessageBoxDisplay::Show(const platform::ByteString& title, const platform::ByteString& text) {
  Report report{title, text};
  if (Pending(report)) return;
  waiting_.push_back(std::move(report));
  // While a box is open, the loop below picks this one up when it closes.
  if (on_screen_ || scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, &context_, [this] { ShowWaiting(); });
}

void MessageBoxDisplay::ShowWaiting() noexcept {
  scheduled_ = false;
  while (!waiting_.empty()) {
    try {
      on_screen_ = std::move(waiting_.front());
      waiting_.pop_front();
      Present(FromUtf8(on_screen_->title), FromUtf8(on_screen_->text));
    } catch (...) {
      // A box that cannot be shown (out of memory) costs that one report,
      // not the ones after it; nothing may reach Qt's loop.
    }
    on_screen_.reset();
  }
}

void MessageBoxDisplay::Present(const QString& title, const QString& text) {
  // On the heap: a box with an owner is one of its children, which the
  // owner would delete if it went first.
  const QPointer<QMessageBox> box = new OwnedMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, owner_);
  box->exec();
  delete box.data();
}

}  // namespace shell
