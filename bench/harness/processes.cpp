/*
 * Starts and stops other processes: programs found on PATH and run with posix_spawn, an Xvfb that
 * reports its display number through a pipe, and forked helpers that talk over two pipes.
 * StopProcess signals a process, waits, and kills it after the grace period, and Xvfb's destructor
 * relies on it. ForkedProcess instead ends its child by closing the command pipe and then waiting.
 */
#include "bench/harness/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

// This process's environment, passed to posix_spawn when no env is given.
extern char** environ;

namespace bench {

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t begin = 0;
  // Using <= also tries an empty last entry, as after a trailing colon, which yields "/name".
  // "/a:/b" tries "/a/name" and then "/b/name".
  while (begin <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options) {
  // argv[0] is the program path itself. The strings are copied so that data() gives the writable
  // char* posix_spawn takes, valid until the call returns.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = options.env;
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child before the program starts. quiet takes precedence over
  // stdout_fd.
  if (options.no_input) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (options.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
  }
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                   options.env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno; any nonzero result becomes -1.
  return failed == 0 ? pid : -1;
}

void StopProcess(pid_t pid, int signal, Clock::duration grace) {
  // A pid of 0 or less is ignored, so the -1 from a failed Spawn does nothing here.
  if (pid <= 0) return;
  ::kill(pid, signal);
  const auto deadline = Clock::now() + grace;
  // The do-while checks at least once even with zero grace, polling every 10 ms. After the grace
  // period, SIGKILL and a blocking wait reap the process.
  do {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < deadline);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

Xvfb::Xvfb(const std::string& program) {
  int ready[2];
  // If the pipe fails, pid_ stays -1 and the display stays empty.
  if (::pipe(ready) != 0) return;
  SpawnOptions quiet;
  quiet.quiet = true;
  // Xvfb gets the write end's descriptor number and must inherit it. The parent then closes its
  // own copy, so a read of 0 means Xvfb has exited.
  pid_ = Spawn(program, {"-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
               quiet);
  ::close(ready[1]);
  // Xvfb writes its display number once it takes connections.
  std::string number;
  char c;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // Reading stops at a newline, at end of file or on an error; "1\n" becomes the display ":1".
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (!number.empty()) display_ = ":" + number;
}

ForkedProcess::ForkedProcess(const std::function<void(int commands, int replies)>& body) {
  int commands[2];
  int replies[2];
  if (::pipe(commands) != 0) return;
  if (::pipe(replies) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return;
  }
  // Flushing first keeps text buffered before the fork out of the child's copy of the buffer,
  // where the child's own output could write it a second time.
  std::cout.flush();
  pid_ = ::fork();
  // The child closes the ends it does not use, so the parent closing commands gives the child end
  // of file. _exit leaves the parent's exit handlers and destructors unrun in the child.
  if (pid_ == 0) {
    ::close(commands[1]);
    ::close(replies[0]);
    body(commands[0], replies[1]);
    ::_exit(0);
  }
  ::close(commands[0]);
  ::close(replies[1]);
  commands_.Reset(commands[1]);
  replies_.Reset(replies[0]);
}

ForkedProcess::~ForkedProcess() {
  if (pid_ <= 0) return;
  // The command end is closed before waiting, so a child blocked reading commands sees end of file
  // and exits instead of leaving waitpid hanging.
  commands_.Reset();
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace bench
