#pragma once

#include <string_view>
#include <utility>

#include "platform/byte_string.h"

namespace platform {

// Where the error report is shown: a message box in the window, a list in tests.
// Title and text are UTF-8 (see message_text.h).
class ErrorDisplay {
 public:
  virtual ~ErrorDisplay() = default;
  virtual void Show(const ByteString& title, const ByteString& text) = 0;
};

// The text shown for a failure: its message, with a full stop appended unless
// the message is empty or already ends in "." or in a byte that sorts below it.
// In UTF-8 every byte of a character beyond ASCII sorts above ".", as the
// character itself does.
ByteString ReportText(const ByteString& message);

// The application's title: the executable's file name without its directory,
// cut at its first ".", every letter after the first in lower case.
ByteString ApplicationTitle(std::string_view executable_path);

// The one place where an exception that escapes a handler is handed over.
// A failure ends the handler where it arose; the program goes on.
class ErrorReport {
 public:
  ErrorReport(ByteString title, ErrorDisplay& display) : title_(std::move(title)), display_(display) {}

  // Runs f; anything it throws is reported, not propagated.
  template <class F>
  void Guard(F&& f) noexcept {
    try {
      std::forward<F>(f)();
    } catch (...) {
      ReportCurrentException();
    }
  }

  // Reports the exception being handled; call only inside a catch block.
  void ReportCurrentException() noexcept;

  const ByteString& Title() const { return title_; }

 private:
  ByteString title_;
  ErrorDisplay& display_;
};

}  // namespace platform
