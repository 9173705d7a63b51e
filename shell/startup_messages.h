#pragma once

#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

namespace shell {

// Holds the toolkit's messages while the application object starts, for
// as long as it lives, and what the libraries below it write to standard
// error meanwhile (a window system library that finds no server says so
// itself). Where no window system can be reached the toolkit ends the
// program with a fatal message (an abort, after lines of advice about
// reinstalling); held here, that becomes one line on standard error saying
// what is missing, and exit status 1. When the start succeeds, what was
// held is handed on: the libraries' output, then the toolkit's messages to
// the handler that was in place.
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
  // far, fatal the toolkit's fatal message. A platform other than X11 named
  // in QT_QPA_PLATFORM needs no display: its own failure is said.
  static std::string FailureLine(const std::string& program, const char* display, const char* wayland,
                                 const std::vector<QString>& held, const QString& fatal);

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

}  // namespace shell
