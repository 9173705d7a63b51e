#pragma once

#include <QAbstractSlider>
#include <QTimer>
#include <optional>

namespace log_view {

// A slider whose value the program moves by itself (the log's scroll bar,
// following a flood frame by frame) tells assistive technology of its value
// only when that matters to a listener: at once when the operator moves
// it, and once after the program's own moves, when it has stood still for
// kSettleMs. A screen reader's queue is not filled with a value per frame;
// the value read back is always the current one.
class QuietValue {
 public:
  static constexpr int kSettleMs = 1000;

  explicit QuietValue(QAbstractSlider& slider);
  QuietValue(const QuietValue&) = delete;
  QuietValue& operator=(const QuietValue&) = delete;
  ~QuietValue();

  // While one lives, the slider's value changes are the program's own:
  // told once, later.
  class Hush {
   public:
    explicit Hush(QuietValue& quiet);
    Hush(const Hush&) = delete;
    Hush& operator=(const Hush&) = delete;
    ~Hush();

   private:
    QuietValue& quiet_;
    int value_;
  };

 private:
  void Settled();

  QAbstractSlider& slider_;
  QTimer settle_;
};

}  // namespace log_view
