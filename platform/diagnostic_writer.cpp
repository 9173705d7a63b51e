#include "platform/diagnostic_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace platform {
namespace {

// A description of fd's file of our own, non-blocking; invalid where the
// file cannot be opened again (a pipe with no reader, no /proc).
UniqueFd ReopenNonBlocking(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int got = -1;
  do {
    got = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (got < 0 && errno == EINTR);
  return UniqueFd(got);
}

}  // namespace

DiagnosticWriter::DiagnosticWriter(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    way_ = Way::kSend;  // MSG_DONTWAIT: a socket cannot be opened again
    return;
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return;  // a file never waits on a reader
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) return;
  own_ = ReopenNonBlocking(fd);
  // Where that fails, a write waits only when poll said there was room;
  // a pipe takes up to PIPE_BUF bytes whole then.
  if (!own_.Valid()) way_ = Way::kPollFirst;
}

bool DiagnosticWriter::WriteWhole(std::string_view bytes) {
  const int fd = Fd();
  while (!bytes.empty()) {
    if (way_ == Way::kPollFirst) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return false;
    }
    const ssize_t wrote = way_ == Way::kSend ? ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                             : ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;  // full (EAGAIN), the reader gone (EPIPE), or another failure
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool DiagnosticWriter::Write(std::string_view message) {
  if (dropped_ > 0) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
    // "literal" + std::string in the package's fortified build.
    std::string note = "(";
    note += std::to_string(dropped_);
    note += dropped_ == 1 ? " message" : " messages";
    note += " dropped: standard error was not being read)\n";
    if (!WriteWhole(note)) {
      ++dropped_;
      return false;
    }
    dropped_ = 0;
  }
  if (WriteWhole(message)) return true;
  ++dropped_;
  return false;
}

DiagnosticWriter& UnblockStandardError() {
  static DiagnosticWriter* const writer = [] {
    std::signal(SIGPIPE, SIG_IGN);
    auto* made = new DiagnosticWriter(STDERR_FILENO);
    // Standard error itself on the writer's description: dup2 keeps it open
    // across exec, as standard error always was.
    if (made->Fd() != STDERR_FILENO) ::dup2(made->Fd(), STDERR_FILENO);
    return made;
  }();
  return *writer;
}

}  // namespace platform
