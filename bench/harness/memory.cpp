/*
 * Measures peak resident growth and maps lazily backed memory. Start reads VmRSS and resets the
 * peak; GrowthKiB subtracts that reading from VmHWM, giving kNone if a read or the reset failed.
 */
#include "bench/harness/memory.h"

#include <sys/mman.h>

#include "bench/harness/figures.h"

namespace bench {

void PeakRss::Start() {
  before_ = VmRssKiB();
  reset_ = ResetPeakRss();
}

double PeakRss::GrowthKiB() const {
  const long peak = StatusKiB("VmHWM");
  if (!reset_ || before_ < 0 || peak < 0) return kNone;
  return static_cast<double>(peak - before_);
}

void* MapUntouched(std::size_t size) {
  if (size == 0) return nullptr;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void Unmap(void* data, std::size_t size) {
  if (data != nullptr) ::munmap(data, size);
}

}  // namespace bench
