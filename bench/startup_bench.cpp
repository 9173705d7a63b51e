// Start-up: the time from the exec of tcp-server until its window is mapped
// on the X server, the CPU time its threads took until then, and the
// program's resident memory once it has been idle for a second after that.
// On a loaded machine the time waits for cores as much as it works; the CPU
// time does not, so the two together tell work from waiting.
//
// The X server is an Xvfb of the benchmark's own (no window manager, so the
// program's window is a child of the root window and its MapNotify reaches a
// client that listens on the root). The benchmark watches the root window
// over its own X connection and takes the time the moment the MapNotify of a
// window with the expected title arrives: no polling, no helper processes.
//
// The baseline, in the same run and alternating with it: empty_window, a Qt
// Widgets program that only shows an empty window of the same size.
//
// A desktop session has a D-Bus session bus, which every Qt program
// connects to for assistive technology at its first accessibility event
// (the program's first caption, before its window maps; the empty window's
// showing, after). Without one, that connection forks dbus-launch to look
// for a bus, milliseconds that no desktop pays. So where the benchmark's
// environment has no bus, it starts one of its own for the runs, as a
// session has (--session-bus=no: none).

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

extern char** environ;

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr auto kShowLimit = 20s;  // a window that takes longer counts as never shown
constexpr auto kIdle = 1s;

// A program of the run, its output thrown away.
pid_t SpawnQuiet(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) {
  bench::SpawnOptions how;
  how.env = env;
  how.quiet = true;
  return bench::Spawn(program, args, how);
}

void Stop(pid_t pid) { bench::StopProcess(pid, SIGTERM, 2s); }

// A session bus of our own (dbus-daemon --session): its address, and its
// process to end.
struct SessionBus {
  std::string address;
  pid_t pid = -1;
};

std::optional<SessionBus> StartSessionBus() {
  const std::optional<std::string> daemon = bench::FindProgram("dbus-daemon");
  if (!daemon) return std::nullopt;
  const std::string command = *daemon + " --session --fork --print-address=1 --print-pid=1";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  char line[512];
  SessionBus bus;
  if (std::fgets(line, sizeof line, out) != nullptr) bus.address = std::string(line, std::strcspn(line, "\n"));
  if (std::fgets(line, sizeof line, out) != nullptr) bus.pid = static_cast<pid_t>(std::atol(line));
  ::pclose(out);
  if (bus.address.empty() || bus.pid <= 0) return std::nullopt;
  return bus;
}

// Our own connection to the X server, listening for windows mapped on the
// root window.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    ok_ = true;
  }
  ~MapWatcher() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool Ok() const { return ok_; }

  // Waits for a window titled `title` to be mapped; the moment its
  // MapNotify arrived, or nothing by the deadline.
  std::optional<Clock::time_point> AwaitMapped(const std::string& title, Clock::time_point deadline) {
    const int fd = xcb_get_file_descriptor(connection_);
    while (Clock::now() < deadline) {
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (event == nullptr) {
        if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        continue;
      }
      const auto when = Clock::now();
      const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
      const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
      std::free(event);
      if (mapped && Title(window) == title) return when;
    }
    return std::nullopt;
  }

 private:
  std::string Title(xcb_window_t window) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    if (reply == nullptr) return {};
    const std::string title(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return title;
  }

  xcb_connection_t* connection_ = nullptr;
  bool ok_ = false;
};

// The CPU time every thread of pid has had so far, in ms
// (/proc/PID/task/*/schedstat: nanoseconds on a CPU). Threads that have
// ended are not counted.
double CpuMs(pid_t pid) {
  double ns = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return ns / 1e6;
}

struct Program {
  std::string label;
  std::string path;
  std::string title;
  std::vector<double> shown_ms;
  std::vector<double> cpu_ms;
  std::vector<double> idle_mb;
};

// One start of a program: how long until its window was mapped, and its
// resident memory after a second of idling.
bool Measure(Program& program, MapWatcher& watcher, const std::vector<std::string>& env) {
  const auto start = Clock::now();
  const pid_t pid = SpawnQuiet(program.path, {}, env);
  if (pid < 0) {
    std::cout << "  " << program.label << ": FAILED: cannot start " << program.path << "\n";
    return false;
  }
  const std::optional<Clock::time_point> mapped = watcher.AwaitMapped(program.title, start + kShowLimit);
  if (!mapped) {
    std::cout << "  " << program.label << ": FAILED: no window titled \"" << program.title << "\" within "
              << std::chrono::duration_cast<std::chrono::seconds>(kShowLimit).count() << " s\n";
    Stop(pid);
    return false;
  }
  const double shown = bench::Seconds(*mapped - start) * 1e3;
  const double cpu = CpuMs(pid);  // read at once: the program goes on to draw
  std::this_thread::sleep_for(kIdle);
  const long rss_kib = bench::StatusKiB("VmRSS", pid);
  Stop(pid);
  if (rss_kib < 0) {
    std::cout << "  " << program.label << ": FAILED: the program ended while idle\n";
    return false;
  }
  program.shown_ms.push_back(shown);
  program.cpu_ms.push_back(cpu);
  program.idle_mb.push_back(static_cast<double>(rss_kib) * 1024.0 / 1e6);
  std::cout << "  " << program.label << ": window shown after " << bench::Fixed(shown, 1) << " ms (CPU "
            << bench::Fixed(cpu, 1) << " ms); idle RSS "
            << bench::Fixed(program.idle_mb.back(), 1) << " MB\n";
  return true;
}

double Largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, "(none)", {"before", "session-bus"});
  const int repeat = options.repeat > 0 ? options.repeat : (options.small ? 2 : 10);

  const std::optional<std::string> xvfb = bench::FindProgram("Xvfb");
  if (!xvfb) {
    std::cout << "Start-up: SKIPPED: Xvfb is not installed (Debian package xvfb).\n";
    return 0;
  }
  bench::Xvfb server(*xvfb);
  if (server.Display().empty()) {
    std::cout << "Start-up: FAILED: Xvfb did not start.\n";
    return 1;
  }
  MapWatcher watcher(server.Display());
  if (!watcher.Ok()) {
    std::cout << "Start-up: FAILED: cannot connect to Xvfb on " << server.Display() << ".\n";
    return 1;
  }

  // The programs see the benchmark's environment, but on our Xvfb and with
  // Qt's own platform choice.
  char runtime[] = "/tmp/bench-startup-XXXXXX";
  const bool own_runtime = ::mkdtemp(runtime) != nullptr;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
        entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("DISPLAY=" + server.Display());
  if (own_runtime) env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  std::optional<SessionBus> bus;
  const bool has_bus = std::any_of(env.begin(), env.end(), [](const std::string& entry) {
    return entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
  });
  if (!has_bus && options.Value("session-bus").value_or("yes") != "no") {
    bus = StartSessionBus();
    if (bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address);
  }
  const std::string bus_said = has_bus ? "the session bus of the environment"
                               : bus   ? "a session bus of its own"
                                       : "no session bus";

  // --before=PATH: another build of the program (the one before a change),
  // measured in the same runs against the same baseline.
  std::vector<Program> programs{{"tcp-server", TCP_SERVER_PATH, "TCP Server", {}, {}, {}}};
  if (const std::optional<std::string> before = options.Value("before")) {
    programs.push_back({"tcp-server (before)", *before, "TCP Server", {}, {}, {}});
  }
  Program baseline{"empty Qt window", EMPTY_WINDOW_PATH, "Empty window", {}, {}, {}};
  std::cout << "Start-up: exec until the window is mapped on Xvfb " << server.Display() << " (1280x1024x24, no "
            << "window manager), then RSS after " << std::chrono::duration_cast<std::chrono::milliseconds>(kIdle).count()
            << " ms idle; " << repeat << " run(s) of each, alternating; " << bus_said << ".\n";
  bool failed = false;
  for (int run = 1; run <= repeat; ++run) {
    // Each run starts with the next program in turn, the baseline included.
    std::vector<Program*> order;
    for (Program& p : programs) order.push_back(&p);
    order.push_back(&baseline);
    std::rotate(order.begin(), order.begin() + (run - 1) % static_cast<int>(order.size()), order.end());
    std::cout << "run " << run << (order.front() == &baseline ? " (baseline first)" : "") << ":\n";
    for (Program* p : order) failed |= !Measure(*p, watcher, env);
  }
  if (own_runtime) ::rmdir(runtime);
  if (bus) ::kill(bus->pid, SIGTERM);

  for (const Program& program : programs) {
    if (program.shown_ms.empty() || baseline.shown_ms.empty()) continue;
    bench::Table table({"figure", program.label, "empty Qt window (same run)", "ratio", "ratio per run: median (range)",
                        "target"});
    // The runs' own ratios, where every run of both succeeded.
    auto per_run = [&](const std::vector<double>& mine, const std::vector<double>& theirs) {
      return mine.size() == theirs.size() ? bench::RatioSummary(bench::Ratios(mine, theirs)) : std::string("-");
    };
    auto row = [&](const std::string& figure, double a, double b, const std::string& runs, const std::string& target) {
      table.Row({figure, bench::Fixed(a, 1), bench::Fixed(b, 1), bench::Fixed(a / b, 2), runs, target});
    };
    row("window shown, ms (median)", bench::Median(program.shown_ms), bench::Median(baseline.shown_ms),
        per_run(program.shown_ms, baseline.shown_ms), "<= 300");
    row("window shown, ms (slowest run)", Largest(program.shown_ms), Largest(baseline.shown_ms), "-", "<= 300");
    row("CPU until shown, ms (median)", bench::Median(program.cpu_ms), bench::Median(baseline.cpu_ms),
        per_run(program.cpu_ms, baseline.cpu_ms), "-");
    row("idle RSS, MB (median)", bench::Median(program.idle_mb), bench::Median(baseline.idle_mb),
        per_run(program.idle_mb, baseline.idle_mb), "<= 50");
    std::cout << "\n" << table.Render();
  }
  return failed ? 1 : 0;
}
