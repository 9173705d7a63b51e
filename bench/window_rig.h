#pragma once

// The program's window built in the benchmark's own process, as main()
// builds it: the application, an error report that keeps what it would show,
// the Qt loop and TForm1. Only for the benchmarks that link the shell (the
// rest of bench_support stays free of Qt).

#include <QApplication>
#include <array>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "platform/error_report.h"
#include "shell/qt_event_loop.h"
#include "shell/tcp.h"

namespace bench {

struct WindowRig {
  // program names the application (its argv[0]); title heads its error reports.
  WindowRig(std::string program, const char* title)
      : name(std::move(program)), application(argc, argv.data()), report(title, errors), loop(report), form(loop) {}
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;

  int argc = 1;
  std::string name;
  std::array<char*, 2> argv{name.data(), nullptr};
  QApplication application;
  CapturingDisplay errors;  // what the program would have shown
  platform::ErrorReport report;
  shell::QtEventLoop loop;
  shell::TForm1 form;
};

}  // namespace bench
