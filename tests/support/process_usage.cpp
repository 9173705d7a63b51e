/*
 * Reads this process's resource use from the kernel, one function per measure. The descriptor
 * count comes from listing /proc/self/fd, process CPU time from the process CPU-time clock, and
 * the calling thread's CPU time and minor faults from getrusage. Status fields come from scanning
 * the /proc status file line by line. ThreadUsage values are meant to be taken before and after
 * some work and subtracted.
 */
#include "tests/support/process_usage.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {
namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  // The directory iterator holds its own descriptor open on /proc/self/fd while listing, so that
  // entry is subtracted.
  return count - 1;  // the directory being listed
}

double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

ThreadUsage ThreadUsage::Now() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return ThreadUsage{Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_minflt};
}

long StatusKiB(std::string_view key, int pid) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the key at once, so a key never matches a longer field that starts
    // with it. For "VmRSS:    1234 kB", strtol skips the spaces and stops at " kB", giving 1234.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  // Also reached when the file cannot be opened, such as for a pid that is gone, because getline
  // fails at once.
  return -1;
}

bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  // Flushing first makes a write the kernel refuses show up in the stream state.
  return static_cast<bool>(clear);
}

}  // namespace testing_support
