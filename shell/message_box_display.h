#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <optional>

#include "platform/error_report.h"

namespace shell {

// The application's default error report on screen: a modal message box with
// an error icon, owned by the main window (transient for it and centred on
// it). A report is shown once the handler that raised it has returned to the
// event loop. Reports that arrive while a box is open wait their turn and are
// shown one after another, so a burst of failures never stacks boxes inside
// boxes. A report identical to the one on screen or to one already waiting is
// not queued again: a storm of the same failure (thousands of peers resetting
// their connections) costs the operator one box, not one per peer, and the
// queue stays as short as the number of different reports.
class MessageBoxDisplay : public platform::ErrorDisplay {
 public:
  MessageBoxDisplay() = default;
  MessageBoxDisplay(const MessageBoxDisplay&) = delete;
  MessageBoxDisplay& operator=(const MessageBoxDisplay&) = delete;
  ~MessageBoxDisplay() override = default;

  // The window the boxes belong to; none until it is set, or once it is gone.
  void SetOwner(QWidget* owner) { owner_ = owner; }

  // Title and text are UTF-8.
  void Show(const platform::ByteString& title, const platform::ByteString& text) override;

  std::size_t Waiting() const { return waiting_.size(); }

 protected:
  // Shows one report and returns once the operator has dismissed it.
  virtual void Present(const QString& title, const QString& text);
  QWidget* Owner() const { return owner_; }

 private:
  struct Report {
    platform::ByteString title;
    platform::ByteString text;
    bool operator==(const Report&) const = default;
  };
  bool Pending(const Report& report) const;
  void ShowWaiting() noexcept;

  std::deque<Report> waiting_;
  std::optional<Report> on_screen_;
  bool scheduled_ = false;
  QPointer<QWidget> owner_;
  QObject context_;  // ends a scheduled call when the display goes away
};

}  // namespace shell
