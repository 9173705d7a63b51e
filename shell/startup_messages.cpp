#include "shell/startup_messages.h"

#include <cstdio>
#include <cstdlib>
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
};
State* state = nullptr;

}  // namespace

StartupMessages::StartupMessages(const std::string& program_name) {
  const auto slash = program_name.find_last_of('/');
  state = new State{nullptr, slash == std::string::npos ? program_name : program_name.substr(slash + 1), {}};
  if (state->program.empty()) state->program = "tcp-server";
  state->previous = qInstallMessageHandler(&StartupMessages::Handle);
}

StartupMessages::~StartupMessages() {
  qInstallMessageHandler(state->previous);
  std::vector<Held> held = std::move(state->held);
  delete std::exchange(state, nullptr);
  for (const Held& h : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, h.category.c_str());
    qt_message_output(h.type, context, h.message);
  }
}

std::string StartupMessages::FailureLine(const std::string& program, const char* display, const char* wayland,
                                         const std::vector<QString>& held, const QString& fatal) {
  const bool no_display = (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0');
  std::string reason;
  if (no_display) {
    reason = "no display to show the window on (DISPLAY is not set)";
  } else {
    // The toolkit says which display it could not reach in a message
    // before the fatal one; otherwise its fatal message's first line.
    QString why = fatal.section(u'\n', 0, 0).trimmed();
    for (const QString& message : held) {
      if (message.contains(QLatin1String("connect to display"), Qt::CaseInsensitive)) {
        why = message.trimmed();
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
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // The toolkit is half built: nothing of it may run on the way out.
  std::_Exit(1);
}

}  // namespace shell
