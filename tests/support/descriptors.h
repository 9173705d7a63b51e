#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace testing_support {

// The highest descriptor this process holds now (not counting the one that
// reads the list).
inline int HighestDescriptor() {
  int highest = -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return highest;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::stoi(entry->d_name);
    if (fd != ::dirfd(dir)) highest = std::max(highest, fd);
  }
  ::closedir(dir);
  return highest;
}

// Opens /dev/null until the limit stops it, at most count times.
inline std::vector<platform::UniqueFd> OpenUpTo(std::size_t count) {
  std::vector<platform::UniqueFd> opened;
  for (int fd; opened.size() < count && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) opened.emplace_back(fd);
  return opened;
}

// Sets the soft limit on open descriptors for as long as it lives, so that
// what the process holds above the limit stays open, and the limit binds
// every new descriptor.
class DescriptorLimitFor {
 public:
  DescriptorLimitFor() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  explicit DescriptorLimitFor(long limit) : DescriptorLimitFor() { Set(limit); }
  DescriptorLimitFor(const DescriptorLimitFor&) = delete;
  DescriptorLimitFor& operator=(const DescriptorLimitFor&) = delete;
  ~DescriptorLimitFor() { Restore(); }

  bool Set(long limit) {
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    return set_;
  }
  bool Ok() const { return set_; }
  void Restore() {
    if (set_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    set_ = false;
  }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// Runs the process out of descriptors for as long as it lives: the soft
// limit goes down to left_free above the highest open descriptor, every
// slot below it is filled, then left_free of them are handed back. Exactly
// left_free stay free whether or not the process had holes to begin with.
class ExhaustedDescriptors {
 public:
  explicit ExhaustedDescriptors(std::size_t left_free)
      : limit_(HighestDescriptor() + 1 + static_cast<long>(left_free)) {
    if (!limit_.Ok()) return;
    filler_ = OpenUpTo(SIZE_MAX);
    filler_.resize(filler_.size() - std::min(left_free, filler_.size()));
  }
  bool Ok() const { return limit_.Ok(); }
  void Restore() {
    filler_.clear();
    limit_.Restore();
  }

 private:
  DescriptorLimitFor limit_;
  std::vector<platform::UniqueFd> filler_;
};

}  // namespace testing_support
