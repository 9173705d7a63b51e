// Messages to a reader that does not read: a pipe nobody drains, a pipe
// whose reader is gone, a terminal nobody reads. No write waits, nothing
// kills the process, and what was dropped is counted before the next
// message that goes out.
#include "platform/diagnostic_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace {

using platform::DiagnosticWriter;
using platform::UniqueFd;

struct BlockingPipe {
  BlockingPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
  }
  std::string Drain() const {
    std::string got;
    char buffer[4096];
    const int flags = ::fcntl(read_end.Get(), F_GETFL);
    ::fcntl(read_end.Get(), F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = ::read(read_end.Get(), buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::fcntl(read_end.Get(), F_SETFL, flags);
    return got;
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

bool NonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Writes until the reader stops taking messages; returns how many went out.
int FillUp(DiagnosticWriter& writer, const std::string& message) {
  int written = 0;
  while (writer.Write(message)) {
    if (++written > 1'000'000) break;
  }
  return written;
}

TEST(DiagnosticWriter, AFullPipeDropsAndCountsThenTheCountGoesOutFirst) {
  BlockingPipe pipe;
  DiagnosticWriter writer(pipe.write_end.Get());
  EXPECT_FALSE(NonBlocking(pipe.write_end.Get())) << "the description shared with others was changed";
  const std::string message(65, 'w');
  const auto started = std::chrono::steady_clock::now();
  const int written = FillUp(writer, message + "\n");
  EXPECT_GT(written, 0);
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(writer.Write(message + "\n"));
  EXPECT_EQ(writer.Dropped(), 10u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  const std::string taken = pipe.Drain();
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(written) * 66) << "a message went out in part";
  EXPECT_TRUE(writer.Write("after\n"));
  EXPECT_EQ(writer.Dropped(), 0u);
  EXPECT_EQ(pipe.Drain(), "(10 messages dropped: standard error was not being read)\nafter\n");
}

TEST(DiagnosticWriter, ATerminalNobodyReadsDropsWithoutTouchingTheSharedDescription) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  UniqueFd master_fd(master), slave_fd(slave);
  DiagnosticWriter writer(slave);
  EXPECT_NE(writer.Fd(), slave) << "writes through a description of its own";
  EXPECT_FALSE(NonBlocking(slave));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_GT(FillUp(writer, std::string(64, 't') + "\n"), 0);
  EXPECT_FALSE(writer.Write("one more\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// In a child, as the program runs: standard error is a pipe, SIGPIPE has
// its default action. Returns the child's wait status.
template <class F>
int InChild(int stderr_fd, F&& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::alarm(20);  // a write that blocks ends the child with SIGALRM
    ::dup2(stderr_fd, STDERR_FILENO);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(DiagnosticWriter, StandardErrorNeitherBlocksNorKillsWhenNobodyReads) {
  for (const bool reader_gone : {false, true}) {
    SCOPED_TRACE(reader_gone ? "the reader gone" : "a full pipe");
    BlockingPipe pipe;
    if (reader_gone) pipe.read_end.Reset();
    const int status = InChild(pipe.write_end.Get(), [] {
      DiagnosticWriter& writer = platform::UnblockStandardError();
      const std::string message(65, 'm');
      for (int i = 0; i < 5000; ++i) {
        writer.Write(message + "\n");
        // What a library writes to standard error on its own.
        std::fprintf(stderr, "%s\n", message.c_str());
      }
      if (writer.Dropped() == 0) ::_exit(3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
    if (!reader_gone) {
      EXPECT_FALSE(pipe.Drain().empty()) << "nothing reached a reader with room";
    }
  }
}

TEST(DiagnosticWriter, AReaderThatReadsGetsEveryMessage) {
  BlockingPipe pipe;
  DiagnosticWriter writer(pipe.write_end.Get());
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "message " + std::to_string(i) + "\n";
    EXPECT_TRUE(writer.Write(line));
    expected += line;
    if (i % 50 == 49) {
      EXPECT_EQ(pipe.Drain(), std::exchange(expected, ""));
    }
  }
  EXPECT_EQ(writer.Dropped(), 0u);
}

}  // namespace
