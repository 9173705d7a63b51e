/*
 * Turns an exception that escaped a handler into a titled message for the display.
 * ReportCurrentException rethrows the exception in flight, takes its text by type, passes it
 * through ReportText and hands it with the title to the display.
 */
#include "platform/error_report.h"

#include <exception>
#include <new>

#include "platform/errors.h"
#include "platform/message_text.h"

namespace platform {

ByteString ReportText(const ByteString& message) {
  // A closing byte at or below '.' counts as punctuation, so "Failed (5)" stays as it is and
  // "Closed" becomes "Closed.".
  if (message.empty() || static_cast<unsigned char>(message.back()) <= '.') return message;
  return message + ".";
}

ByteString ApplicationTitle(std::string_view executable_path) {
  const auto slash = executable_path.find_last_of('/');
  std::string_view name =
      slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  ByteString title(name);
  // Starting at 1 keeps the first letter's case, so "SERVER" gives "Server".
  for (std::size_t i = 1; i < title.size(); ++i) {
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  }
  return title;
}

void ErrorReport::ReportCurrentException() noexcept {
  try {
    ByteString message;
    try {
      throw;
    } catch (const Exception& e) {
      message = e.Message();
    } catch (const std::bad_alloc&) {
      message = "Out of memory";
    } catch (const std::exception& e) {
      // The library's own text, in the locale's encoding like strerror's.
      message = Utf8FromLocale(e.what());
    } catch (...) {
      message = "Unknown exception";
    }
    display_.Show(title_, ReportText(message));
  } catch (...) {
    // A display that fails cannot be reported anywhere; the program goes on.
  }
}

}  // namespace platform
