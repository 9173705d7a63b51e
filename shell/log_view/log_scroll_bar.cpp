/*
 * A vertical scroll bar that tells the program's moves apart from the operator's and repaints only
 * when its look changes. SetScroll raises setting_, so the valueChanged handler stays silent and
 * sliderChange skips its repaint. It then compares the handle and end flags with what was last
 * painted and repaints once if they differ.
 */
#include "shell/log_view/log_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace log_view {

LogScrollBar::LogScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  connect(this, &QScrollBar::valueChanged, this, [this](int value) {
    if (!setting_) emit scrolled(value);
  });
}

LogScrollBar::Drawn LogScrollBar::Now() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
          value() == minimum(), value() == maximum()};
}

void LogScrollBar::sliderChange(SliderChange change) {
  if (setting_) return;  // SetScroll decides at its end
  drawn_ = Now();
  QScrollBar::sliderChange(change);
}

void LogScrollBar::SetScroll(int page_step, int maximum, int value) {
  // Held for the whole call, so this call's several value changes are not announced one by one.
  const QuietValue::Hush hush(quiet_);
  setting_ = true;
  setPageStep(page_step);
  setRange(0, maximum);
  setValue(value);
  setting_ = false;
  const Drawn now = Now();
  if (drawn_ == now) return;
  drawn_ = now;
  QScrollBar::sliderChange(SliderValueChange);  // repaints
}

}  // namespace log_view
