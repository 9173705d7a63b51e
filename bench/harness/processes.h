#pragma once

// Other processes a benchmark starts: programs (an Xvfb among them) and
// forked helpers with pipes to talk to them.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/harness/figures.h"
#include "platform/unique_fd.h"

namespace bench {

// The full path of a program found on PATH.
std::optional<std::string> FindProgram(const std::string& name);

// A process started from a program file, with the environment env (this
// process's own when empty); its standard input from /dev/null when
// no_input, its standard output to stdout_fd when that is given, and both
// output streams to /dev/null when quiet. Descriptors that are not
// close-on-exec are inherited. Returns the process id, or -1.
struct SpawnOptions {
  std::vector<std::string> env;
  bool no_input = false;
  int stdout_fd = -1;
  bool quiet = false;
};
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options = {});

// Sends signal to a process and waits for it to end; after grace, kills it.
void StopProcess(pid_t pid, int signal = SIGTERM, Clock::duration grace = std::chrono::seconds(5));

// An Xvfb of the benchmark's own (the program file given), on a display
// number it picks itself; Display() is empty when it did not start within
// ten seconds. Destroying it stops the server.
class Xvfb {
 public:
  explicit Xvfb(const std::string& program);
  ~Xvfb() { StopProcess(pid_); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A helper process forked with a command pipe to it and a reply pipe from
// it. The child runs body(commands, replies) and exits; destroying this
// closes the command pipe, which tells the child to finish, and waits for it.
class ForkedProcess {
 public:
  explicit ForkedProcess(const std::function<void(int commands, int replies)>& body);
  ~ForkedProcess();
  ForkedProcess(const ForkedProcess&) = delete;
  ForkedProcess& operator=(const ForkedProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int Commands() const { return commands_.Get(); }
  int Replies() const { return replies_.Get(); }

 private:
  int pid_ = -1;
  platform::UniqueFd commands_;
  platform::UniqueFd replies_;
};

}  // namespace bench
