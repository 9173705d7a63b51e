#include "shell/startup_messages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace shell {
namespace {

struct Held {
  QtMsgType type;
  std::string category;
  QString message;
};

// One application start at a time; the handler is a plain function.
struct State {
  QtMessageHandler previous = nullptr;
  std::string program;
  std::vector<Held> held;
  int saved_stderr = -1;  // standard error while it is held
  int held_stderr = -1;   // what was written to it meanwhile
};
State* state = nullptr;

// Points standard error back where it was; returns what was written to it
// while held.
std::string ReleaseStandardError() {
  std::string written;
  if (state->saved_stderr < 0) return written;
  std::fflush(stderr);
  ::dup2(state->saved_stderr, 2);
  ::close(state->saved_stderr);
  state->saved_stderr = -1;
  if (::lseek(state->held_stderr, 0, SEEK_SET) == 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(state->held_stderr, buffer, sizeof buffer)) > 0) {
      written.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(state->held_stderr);
  state->held_stderr = -1;
  return written;
}

void WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(2, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

StartupMessages::StartupMessages(const std::string& program_name) {
  const auto slash = program_name.find_last_of('/');
  state = new State{nullptr, slash == std::string::npos ? program_name : program_name.substr(slash + 1), {}};
  if (state->program.empty()) state->program = "tcp-server";
  state->previous = qInstallMessageHandler(&StartupMessages::Handle);
  // Standard error into a file in memory while held; left alone where
  // that cannot be had.
  const int held = ::memfd_create("startup-stderr", MFD_CLOEXEC);
  const int saved = held < 0 ? -1 : ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (held >= 0 && saved >= 0 && ::dup2(held, 2) == 2) {
    state->held_stderr = held;
    state->saved_stderr = saved;
  } else {
    if (held >= 0) ::close(held);
    if (saved >= 0) ::close(saved);
  }
}

StartupMessages::~StartupMessages() {
  qInstallMessageHandler(state->previous);
  WriteAll(ReleaseStandardError());
  std::vector<Held> held = std::move(state->held);
  delete std::exchange(state, nullptr);
  for (const Held& h : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, h.category.c_str());
    qt_message_output(h.type, context, h.message);
  }
}

std::string StartupMessages::FailureLine(const std::string& program, const char* display, const char* wayland,
                                         const std::vector<QString>& held, const QString& fatal) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool default_platform =
      platform == nullptr || *platform == '\0' || std::string_view(platform).starts_with("xcb");
  const bool no_display = default_platform && (display == nullptr || *display == '\0') &&
                          (wayland == nullptr || *wayland == '\0');
  std::string reason;
  if (no_display) {
    reason = "no display to show the window on (DISPLAY is not set)";
  } else {
    // The toolkit says which display it could not reach in a message
    // before the fatal one; otherwise its fatal message's first line.
    QString why = fatal.section(u'\n', 0, 0).trimmed();
    for (const QString& message : held) {
      if (message.contains(QLatin1String("connect to display"), Qt::CaseInsensitive) ||
          message.contains(QLatin1String("platform plugin"), Qt::CaseInsensitive)) {
        why = message.section(u'\n', 0, 0).trimmed();
        break;
      }
    }
    if (why.endsWith(u'.')) why.chop(1);
    reason = "cannot show the window: " + why.toStdString();
  }
  return program + ": " + reason + ".";
}

void StartupMessages::Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    state->held.push_back({type, context.category != nullptr ? context.category : "", message});
    return;
  }
  std::vector<QString> held;
  for (const Held& h : state->held) held.push_back(h.message);
  const std::string line = FailureLine(state->program, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                       held, message) + "\n";
  ReleaseStandardError();  // the libraries' complaints say no more than the line
  WriteAll(line);
  // The toolkit is half built: nothing of it may run on the way out.
  std::_Exit(1);
}

}  // namespace shell
