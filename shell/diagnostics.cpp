/*
 * Installs a Qt message handler that formats each message as Qt would, adds a newline, converts it
 * to the local 8-bit encoding and passes it to the writer last set.
 */
#include "shell/diagnostics.h"

#include <QString>
#include <QtGlobal>
#include <mutex>

namespace shell {
namespace {

platform::DiagnosticWriter* target = nullptr;
std::mutex writing;  // the toolkit's threads report too

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray line = (qFormatLogMessage(type, context, message) + u'\n').toLocal8Bit();
  // Only the write is serialised; formatting happens outside the lock.
  const std::lock_guard lock(writing);
  if (target != nullptr) target->Write({line.constData(), static_cast<std::size_t>(line.size())});
}

}  // namespace

void SendToolkitMessagesTo(platform::DiagnosticWriter& writer) {
  {
    const std::lock_guard lock(writing);
    target = &writer;
  }
  qInstallMessageHandler(&Handle);
}

}  // namespace shell
