#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

bool IsDevNull(int fd) {
  struct stat null_stat {};
  struct stat fd_stat {};
  return ::stat("/dev/null", &null_stat) == 0 && ::fstat(fd, &fd_stat) == 0 && S_ISCHR(fd_stat.st_mode) &&
         fd_stat.st_rdev == null_stat.st_rdev;
}

// What a child process started with `closed` shut finds after the call; 0
// when all is well, otherwise the number of the first check that failed.
int ChildFinds(const std::vector<int>& closed) {
  for (const int fd : closed) ::close(fd);
  if (platform::OpenClosedStandardDescriptors() != static_cast<int>(closed.size())) return 10;
  for (const int fd : closed) {
    if (!IsDevNull(fd)) return 20 + fd;
    // Readable and writable, as a terminal would be.
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) return 30 + fd;
  }
  // The first descriptor opened afterwards is above them.
  const int next = ::open("/dev/null", O_RDONLY);
  if (next < 3) return 40;
  // Called again, it finds nothing to do.
  if (platform::OpenClosedStandardDescriptors() != 0) return 50;
  return 0;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullBeforeAnythingElseTakesTheirNumbers) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string name;
    for (const int fd : closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(ChildFinds(closed));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(StandardDescriptors, OpenOnesAreLeftAlone) {
  // Standard error on a pipe stays that pipe.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], 2) != 2) ::_exit(1);
    struct stat before {};
    ::fstat(2, &before);
    if (platform::OpenClosedStandardDescriptors() != 0) ::_exit(2);
    struct stat after {};
    ::fstat(2, &after);
    ::_exit(before.st_ino == after.st_ino && S_ISFIFO(after.st_mode) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
