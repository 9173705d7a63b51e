#pragma once

#include <QObject>
#include <QString>
#include <deque>

#include "platform/error_report.h"

namespace shell {

// The application's default error report on screen: a modal message box with
// an error icon. A report is shown once the handler that raised it has
// returned to the event loop. Reports that arrive while a box is open wait
// their turn and are shown one after another, so a burst of failures never
// stacks boxes inside boxes.
class MessageBoxDisplay : public platform::ErrorDisplay {
 public:
  MessageBoxDisplay() = default;
  MessageBoxDisplay(const MessageBoxDisplay&) = delete;
  MessageBoxDisplay& operator=(const MessageBoxDisplay&) = delete;
  ~MessageBoxDisplay() override = default;

  void Show(const platform::ByteString& title, const platform::ByteString& text) override;

  std::size_t Waiting() const { return waiting_.size(); }

 protected:
  // Shows one report and returns once the operator has dismissed it.
  virtual void Present(const QString& title, const QString& text);

 private:
  struct Report {
    QString title;
    QString text;
  };
  void ShowWaiting() noexcept;

  std::deque<Report> waiting_;
  bool scheduled_ = false;
  bool showing_ = false;
  QObject context_;  // ends a scheduled call when the display goes away
};

}  // namespace shell
