#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenClosedStandardDescriptors() {
  int opened = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd itself: those below it are open by now.
    int got = -1;
    do {
      got = ::open("/dev/null", O_RDWR);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return opened;
    if (got != fd) {
      // Only if something else freed a lower number meanwhile; keep fd's.
      ::dup2(got, fd);
      ::close(got);
    }
    ++opened;
  }
  return opened;
}

}  // namespace platform
