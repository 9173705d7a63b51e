/*
 * Reads and raises the process's limit on open descriptors and finds the lowest free descriptor
 * number.
 */
#include "platform/fd_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // When raising fails, the old soft limit is returned; an unlimited one gives -1.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

long DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

// A limit of 1024 gives 128, cut to 64; a limit of 100 gives 12, raised to 16.
long DescriptorReserve(long limit) { return std::clamp(limit / 8, 16L, 64L); }

int LowestFreeDescriptor(int open_fd) {
  const int copy = ::fcntl(open_fd, F_DUPFD_CLOEXEC, 0);
  if (copy >= 0) ::close(copy);
  return copy;
}

}  // namespace platform
