#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>

namespace shell {

// A frame in the highlight colour along the edges of a widget that draws no
// sign of its focus of its own (the log shows only a thin blinking caret),
// shown while it has the focus: four strips over its border, siblings
// above it, which no click reaches. Follows the widget's place and the
// palette, light or dark.
class FocusRing final : public QObject {
 public:
  static constexpr int kWidth = 2;

  explicit FocusRing(QWidget* target);

  bool Shown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Place();
  void Paint();
  void Show(bool shown);

  QPointer<QWidget> target_;
  std::array<QWidget*, 4> strips_{};
};

}  // namespace shell
