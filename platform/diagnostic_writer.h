#pragma once

#include <cstdint>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// Messages for a descriptor that nobody may be reading: a pipe whose reader
// has stopped (or gone), a terminal stopped with Ctrl+S. The one thread that
// runs the window must never wait on it, and a reader gone must cost a
// message, not the process: each message is written at once or dropped and
// counted, and the count is said before the next message that goes out.
class DiagnosticWriter {
 public:
  // Writes to fd (which stays its owner's). Where fd is a pipe or a
  // terminal, it writes through a description of the same file that is its
  // own, so that making it non-blocking changes nothing for the other
  // processes that share fd's (a shell's terminal above all).
  explicit DiagnosticWriter(int fd);
  DiagnosticWriter(const DiagnosticWriter&) = delete;
  DiagnosticWriter& operator=(const DiagnosticWriter&) = delete;

  // Writes message, or drops it when the reader does not take it now (a
  // message cut short counts as dropped). Returns whether it went out whole.
  bool Write(std::string_view message);
  // Messages dropped since the last count that went out.
  std::uint64_t Dropped() const { return dropped_; }
  // The descriptor written to: fd's own, or the description of its own.
  int Fd() const { return own_.Valid() ? own_.Get() : fd_; }

 private:
  enum class Way { kWrite, kSend, kPollFirst };
  bool WriteWhole(std::string_view bytes);

  int fd_;
  UniqueFd own_;
  Way way_ = Way::kWrite;
  std::uint64_t dropped_ = 0;
};

// Once, at start, before anything writes to standard error: SIGPIPE is
// ignored (a reader gone is a failed write, not the end of the program), and
// standard error itself moves onto a non-blocking description of its own
// where it is a pipe or a terminal, so that what the libraries below us
// write there cannot block either. Returns the writer for the program's own
// messages; it lives until the program ends.
DiagnosticWriter& UnblockStandardError();

}  // namespace platform
