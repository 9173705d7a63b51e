#pragma once

#include <string_view>

namespace testing_support {

// Descriptors this process holds now (from /proc/self/fd).
int OpenDescriptors();

// User plus system CPU time this process has used so far.
double CpuSeconds();

// What the calling thread has used so far: CPU time and minor page faults.
struct ThreadUsage {
  double cpu = 0;
  long faults = 0;
  static ThreadUsage Now();
  ThreadUsage operator-(const ThreadUsage& before) const { return {cpu - before.cpu, faults - before.faults}; }
};

// A field of the status of this process (or of process pid) in KiB
// ("VmRSS", "VmHWM", ...), or -1.
long StatusKiB(std::string_view key, int pid = 0);

// Resident set size of this process in KiB (VmRSS), or -1.
inline long VmRssKiB() { return StatusKiB("VmRSS"); }

// Restarts the count of the peak resident set size (VmHWM) from the present
// size; false where the kernel does not allow it.
bool ResetPeakRss();

}  // namespace testing_support
