#pragma once

// What a run costs in memory and CPU: the growth of the peak resident size,
// memory mapped in only as it is written, and the support library's usage
// probes.

#include <cstddef>
#include <type_traits>

#include "tests/support/process_usage.h"

namespace bench {

// From the support library that the tests use too.
using testing_support::CpuSeconds;
using testing_support::ResetPeakRss;
using testing_support::StatusKiB;
using testing_support::ThreadUsage;
using testing_support::VmRssKiB;

// How far this process's peak resident size grows from the moment Start()
// is called.
class PeakRss {
 public:
  void Start();
  // Whether the peak could be reset; without it the growth is unknown.
  bool Reset() const { return reset_; }
  long BeforeKiB() const { return before_; }
  // kNone when unknown.
  double GrowthKiB() const;

 private:
  long before_ = -1;
  bool reset_ = false;
};

// size bytes of anonymous memory mapped in page by page as it is first written, or nullptr; and giving it back.
void* MapUntouched(std::size_t size);
void Unmap(void* data, std::size_t size);

// An array of count T (trivial) in anonymous memory that is mapped in page
// by page as it is first written, the way a growing log's memory comes, so
// that its cost shows in the resident size only as far as it is used.
// Data() is nullptr when the mapping failed.
template <class T>
class UntouchedArray {
  static_assert(std::is_trivial_v<T>);

 public:
  explicit UntouchedArray(std::size_t count) : size_(count * sizeof(T)) {
    data_ = static_cast<T*>(MapUntouched(size_));
  }
  ~UntouchedArray() { Unmap(data_, size_); }
  UntouchedArray(const UntouchedArray&) = delete;
  UntouchedArray& operator=(const UntouchedArray&) = delete;

  T* Data() const { return data_; }

 private:
  std::size_t size_;
  T* data_ = nullptr;
};

}  // namespace bench
