#pragma once

// Every variant of a benchmark in a process of its own, reporting one plain
// record to the parent.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench/harness/figures.h"

namespace bench {

// ------------------------------------------- a variant in its own process
//
// Every variant runs in a process of its own, so that its peaks and limits
// are its own and nothing another variant left in the allocator or the
// page cache of the heap counts for or against it. The parent starts this
// same program again with --child=NAME and the scale; the child, told so by
// Options::child, runs that variant and hands back one plain record.

// The parent's side: runs variant `name` and returns its record, or nullopt
// (with the reason in problem) when it did not report by the deadline (it is
// then killed), reported something else or ended badly.
// args go to the child besides --child and the scale.
std::optional<std::vector<char>> RunVariantProcessBytes(std::string_view name, bool small,
                                                        Clock::time_point deadline, std::string& problem,
                                                        const std::vector<std::string>& args = {});

template <class T>
std::optional<T> RunVariantProcess(std::string_view name, bool small, Clock::time_point deadline,
                                   std::string& problem, const std::vector<std::string>& args = {}) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto bytes = RunVariantProcessBytes(name, small, deadline, problem, args);
  if (!bytes) return std::nullopt;
  if (bytes->size() != sizeof(T)) {
    problem = "its process reported garbage";
    return std::nullopt;
  }
  T value;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

// The child's side: hands the record to the parent; returns the process's
// exit status. Nothing else may write to standard output in the child.
int ReportToParent(const void* record, std::size_t size);

template <class T>
int ReportToParent(const T& record) {
  static_assert(std::is_trivially_copyable_v<T>);
  return ReportToParent(&record, sizeof record);
}

}  // namespace bench
