/*
 * Runs a benchmark variant in a child copy of this program and passes its record back over a pipe.
 * The parent starts /proc/self/exe with --child and a scale, with the child's standard output
 * going to the pipe. The child writes a mark, the record's size and then the record. The parent
 * rejects a wrong mark or a size of 1 MiB or more, and it kills a child that has not reported by
 * the deadline.
 */
#include "bench/harness/variant_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>

#include "bench/harness/processes.h"
#include "bench/harness/sockets.h"
#include "platform/unique_fd.h"

namespace bench {
namespace {

// What a child hands back: a mark, the record's size, the record.
constexpr std::uint64_t kRecordMark = 0x62656e6368726563;  // "benchrec"

}  // namespace

std::optional<std::vector<char>> RunVariantProcessBytes(std::string_view name, bool small,
                                                        Clock::time_point deadline, std::string& problem,
                                                        const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    problem = "no pipe";
    return std::nullopt;
  }
  platform::UniqueFd reader(out[0]);
  platform::UniqueFd writer(out[1]);
  SpawnOptions how;
  how.no_input = true;
  how.stdout_fd = writer.Get();
  std::vector<std::string> all = {"--child=" + std::string(name), small ? "--scale=small" : "--scale=full"};
  all.insert(all.end(), args.begin(), args.end());
  std::cout.flush();
  const pid_t pid = Spawn("/proc/self/exe", all, how);
  // The parent closes its own write end, so the reader sees end of file once the child's copy is
  // closed, instead of waiting until the deadline.
  writer.Reset();
  if (pid < 0) {
    problem = "cannot start this program again";
    return std::nullopt;
  }
  std::uint64_t header[2] = {};
  std::vector<char> record;
  // The size must be below 2^20 before anything is allocated, so a size of 1048576 is refused.
  bool reported = ReadAll(reader.Get(), header, sizeof header, deadline) && header[0] == kRecordMark &&
                  header[1] < (std::uint64_t{1} << 20);
  if (reported) {
    record.resize(header[1]);
    reported = ReadAll(reader.Get(), record.data(), record.size(), deadline);
  }
  if (!reported) {
    StopProcess(pid, SIGKILL);
    problem = "its process did not report";
    return std::nullopt;
  }
  // This wait has no deadline, because the child has already sent its whole record.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    problem = "its process ended badly after reporting";
    return std::nullopt;
  }
  return record;
}

int ReportToParent(const void* record, std::size_t size) {
  const std::uint64_t header[2] = {kRecordMark, size};
  return WriteAll(STDOUT_FILENO, header, sizeof header) && WriteAll(STDOUT_FILENO, record, size) ? 0 : 1;
}

}  // namespace bench
