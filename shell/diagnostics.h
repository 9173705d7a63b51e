#pragma once

#include "platform/diagnostic_writer.h"

namespace shell {

// Hands every message of the toolkit (its warnings, those of the window
// system's plugin, and any other) to writer, formatted as Qt formats them
// (QT_MESSAGE_PATTERN included): no message can block the window's thread
// or end the program, however standard error is read. Any thread may
// report; writer must outlive the application.
void SendToolkitMessagesTo(platform::DiagnosticWriter& writer);

}  // namespace shell
