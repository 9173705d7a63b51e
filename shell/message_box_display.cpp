#include "shell/message_box_display.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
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

// How many lines of text a box shows at most.
constexpr int kShownLines = 8;

QString ElidedWords(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList words = text.split(QLatin1Char(' '));
  for (QString& word : words) {
    if (metrics.horizontalAdvance(word) > width) word = metrics.elidedText(word, Qt::ElideMiddle, width);
  }
  return words.join(QLatin1Char(' '));
}

// text as a box shows it, in lines of at most width pixels.
QString ReadableText(const QString& text, const QFontMetrics& metrics, int width) {
  // A box wraps its text at spaces only, so a word wider than a line would
  // be cut off at the box's edge; and a text of many lines would make a box
  // taller than the screen. Both keep their start and their end, the part
  // between them giving way to an ellipsis: a port box's text stays
  // recognisable and the message around it whole.
  QString shown = text;
  if (metrics.horizontalAdvance(shown) > width * kShownLines) {
    shown = metrics.elidedText(shown, Qt::ElideMiddle, width * kShownLines);
  }
  return ElidedWords(shown, metrics, width);
}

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
  const QPointer<QMessageBox> box = new OwnedMessageBox(QMessageBox::Critical, title, QString(), QMessageBox::Ok, owner_);
  // The text is shown as it is, never as markup, whatever the port box held.
  box->setTextFormat(Qt::PlainText);
  // A box wraps its text once it is wider than about half the screen (at
  // most 500 pixels); the icon takes some of that.
  const QScreen* screen = owner_ != nullptr ? owner_->screen() : box->screen();
  const int screen_width = screen != nullptr ? screen->availableGeometry().width() : 800;
  const int icon = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
  const int line_width = std::max(100, std::min(screen_width / 2, 500) - 2 * icon);
  const QString shown = ReadableText(text, box->fontMetrics(), line_width);
  box->setText(shown);
  // All of a shortened text is under "Show Details...", to scroll and copy.
  if (shown != text) box->setDetailedText(text);
  box->exec();
  delete box.data();
}

}  // namespace shell
