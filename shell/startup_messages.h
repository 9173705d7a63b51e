#pragma once

#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

namespace shell {

// Holds the toolkit's messages while the application object starts, for
// as long as it lives. Where no window system can be reached the toolkit
// ends the program with a fatal message (an abort, after lines of advice
// about reinstalling); held here, that becomes one line on standard error
// saying what is missing, and exit status 1. When the start succeeds, what
// was held is handed on, in order, to the handler that was in place.
class StartupMessages {
 public:
  // program_name begins the line (the executable's path; its last part is
  // used).
  explicit StartupMessages(const std::string& program_name);
  ~StartupMessages();
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

  // The line said when the start fails, without its line break: the
  // program's name, then what is missing. display is the DISPLAY variable
  // (null when unset), wayland WAYLAND_DISPLAY, held the messages held so
  // far, fatal the toolkit's fatal message.
  static std::string FailureLine(const std::string& program, const char* display, const char* wayland,
                                 const std::vector<QString>& held, const QString& fatal);

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

}  // namespace shell
