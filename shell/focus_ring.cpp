/*
 * Draws the focus frame as four hidden children of the target's parent laid over its edges; an
 * event filter on the target shows them on focus in, hides them on focus out, moves them with the
 * target and recolours them when its palette or style changes.
 */
#include "shell/focus_ring.h"

#include <QEvent>
#include <QPalette>

namespace shell {

FocusRing::FocusRing(QWidget* target) : QObject(target), target_(target) {
  for (QWidget*& strip : strips_) {
    strip = new QWidget(target->parentWidget());
    strip->setAttribute(Qt::WA_TransparentForMouseEvents);
    strip->setAutoFillBackground(true);
    strip->hide();
  }
  Paint();
  Place();
  target->installEventFilter(this);
  Show(target->hasFocus());
}

// Show switches all four strips together, so the first stands for all of them.
bool FocusRing::Shown() const { return strips_[0]->isVisible(); }

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched != target_) return false;
  switch (event->type()) {
    case QEvent::FocusIn:
      Show(true);
      break;
    case QEvent::FocusOut:
      Show(false);
      break;
    case QEvent::Move:
    case QEvent::Resize:
      Place();
      break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      Paint();
      break;
    default:
      break;
  }
  return false;
}

void FocusRing::Place() {
  const QRect r = target_->geometry();
  strips_[0]->setGeometry(r.left(), r.top(), r.width(), kWidth);
  // QRect's bottom() is top + height - 1, so a target at y 10 and 30 high has bottom 39 and its
  // lower strip starts at 39 + 1 - 2 = 38.
  strips_[1]->setGeometry(r.left(), r.bottom() + 1 - kWidth, r.width(), kWidth);
  strips_[2]->setGeometry(r.left(), r.top(), kWidth, r.height());
  strips_[3]->setGeometry(r.right() + 1 - kWidth, r.top(), kWidth, r.height());
}

void FocusRing::Paint() {
  // The colour the style frames a focused line edit with.
  const QColor colour = target_->palette().color(QPalette::Active, QPalette::Highlight);
  for (QWidget* strip : strips_) {
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, colour);
    strip->setPalette(palette);
  }
}

void FocusRing::Show(bool shown) {
  for (QWidget* strip : strips_) {
    strip->setVisible(shown);
    // Raised on each show so they stay above the target.
    if (shown) strip->raise();
  }
}

}  // namespace shell
