#pragma once

#include <QRect>
#include <QScrollBar>
#include <optional>

#include "shell/log_view/quiet_value.h"

namespace log_view {

// The log's scroll bar. The program moves it only through SetScroll, which
// the bar tells apart from the operator's scrolling: scrolled() comes only
// for the latter (the handle, the arrows, the wheel, the keys).
//
// It repaints when what it draws changes (where its handle is and how
// long, whether it stands at either end), not at every new range or value:
// while rows arrive at the bottom of a long log the handle moves by less
// than a pixel over many frames.
class LogScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit LogScrollBar(QWidget* parent = nullptr);
  // Sets the page step, the range [0, maximum] and the value, and repaints
  // once if the bar then looks different.
  void SetScroll(int page_step, int maximum, int value);
  // The same range with another value.
  void SetScroll(int value) { SetScroll(pageStep(), maximum(), value); }

 signals:
  // The operator moved the bar to value.
  void scrolled(int value);

 protected:
  void sliderChange(SliderChange change) override;

 private:
  struct Drawn {
    QRect handle;
    bool at_minimum = false;
    bool at_maximum = false;
    friend bool operator==(const Drawn&, const Drawn&) = default;
  };
  Drawn Now() const;
  std::optional<Drawn> drawn_;  // as last painted
  bool setting_ = false;        // inside SetScroll
  // What SetScroll does is the program's own: told to assistive technology
  // once the bar stands still, not at every frame.
  QuietValue quiet_{*this};
};

}  // namespace log_view
