// The program's entry: the application object, the main window, the message
// loop. It reads no settings, environment or arguments of its own (Qt itself
// still honours its standard ones, such as -platform); it only asks Qt for
// X11 before Wayland where both are there.

#include <QApplication>
#include <algorithm>
#include <optional>

#include "platform/diagnostic_writer.h"
#include "platform/error_report.h"
#include "platform/fd_limit.h"
#include "platform/memory_ceiling.h"
#include "platform/message_text.h"
#include "platform/standard_descriptors.h"
#include "shell/diagnostics.h"
#include "shell/message_box_display.h"
#include "shell/qt_event_loop.h"
#include "shell/startup_messages.h"
#include "shell/tcp.h"
#include "shell/toolkit_translations.h"
#include "shell/window_icon.h"

int main(int argc, char** argv) {
  // First of all, so that no descriptor of ours (the X connection above all)
  // takes the number of a closed standard one.
  platform::OpenClosedStandardDescriptors();
  // Nothing written to standard error may block the window's thread or, its
  // reader gone, end the program; the toolkit's messages are counted when
  // they must be dropped.
  shell::SendToolkitMessagesTo(platform::UnblockStandardError());
  // Thousands of clients need thousands of descriptors.
  platform::RaiseDescriptorLimit();
  // The title comes from the executable's own name, before Qt edits argv.
  const platform::ByteString executable = argc > 0 ? argv[0] : "";

  // Where X11 is there beside Wayland (Xwayland), X11 first: only there does
  // the window get its designed place on the screen, and Qt's Wayland
  // plugin starts OpenGL, about 50 MB of it, just to draw a title bar. A
  // platform named with QT_QPA_PLATFORM or -platform still wins; with no
  // X11, Wayland it is.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
  }
  // Without a window system: one line on standard error and status 1.
  std::optional<shell::StartupMessages> starting(std::in_place, executable);
  QApplication application(argc, argv);
  starting.reset();
  // The toolkit's buttons and menus in the user's language.
  shell::InstallToolkitTranslations();
  shell::MessageBoxDisplay display;
  // A file name is in the locale's encoding, which QApplication has just set.
  platform::ErrorReport report(platform::ApplicationTitle(platform::Utf8FromLocale(executable)), display);
  shell::QtEventLoop loop(report);
  {
    shell::TForm1 Form1(loop);
    display.SetOwner(&Form1);
    Form1.show();
    // The icon once the window is mapped: on X11 every size of it is decoded,
    // converted and sent as the window is created, none of which the first
    // frame needs, and a window manager takes a later icon as it takes the
    // first (it watches the property). Dialogs opened later get it too.
    QApplication::setWindowIcon(shell::WindowIcon());
    // Measured with the window built, so that what the toolkit took at start
    // counts as used.
    const platform::MemoryPlan plan = platform::PlanMemory(platform::MemoryBounds());
    if (plan.bound.limit > 0) {
      Form1.Memo3->SetMemoryBudget(console::LogBudget(plan.log_bytes, plan.notice_margin));
      Form1.Memo3->SetCopyLimit(std::min(plan.copy_chars, log_view::SelectionExport::kMostChars));
    }
    QApplication::exec();
  }  // the window, the listener and every connection close here
  return 0;
}
