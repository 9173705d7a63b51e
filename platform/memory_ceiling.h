#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One bound on the memory the program may use, and what it already uses
// against that bound.
struct MemoryBound {
  std::uint64_t limit = 0;
  std::uint64_t in_use = 0;
  std::string source;  // for the operator and the tests: where it was found
  bool address_space = false;  // counts address space, not memory touched
  std::uint64_t Room() const { return limit > in_use ? limit - in_use : 0; }
};

// The tightest memory cgroup limit over this process: the limit of its own
// cgroup and of every cgroup above it, in a cgroup v1 memory hierarchy and
// in the unified (v2) hierarchy, whichever are mounted. Every path is read
// under root ("" for the real system; a test's fixture tree otherwise):
// root/proc/self/cgroup, root/proc/self/mountinfo and the limit files
// (memory.limit_in_bytes in v1, memory.max in v2) under the mount points.
std::optional<MemoryBound> CgroupMemoryLimit(const std::string& root = "");

// Every bound that applies now: the memory cgroup's limit, RLIMIT_AS and
// RLIMIT_DATA (against the address space and the data the process already
// has), and the machine's memory (of which a desktop program should take at
// most half: the rest is everybody else's, and the kernel's out-of-memory
// killer picks the biggest process).
std::vector<MemoryBound> MemoryBounds();

// How the memory the tightest bound leaves is shared out.
struct MemoryPlan {
  std::uint64_t log_bytes = 0;     // what the log may hold in all
  std::uint64_t notice_margin = 0;  // of it, kept for connect and disconnect lines
  std::uint64_t copy_chars = 0;    // the most characters one copy of the log may hold
  MemoryBound bound;               // the tightest bound
  std::uint64_t reserve = 0;       // left to the toolkit and the X connection
};

// For the address space (RLIMIT_AS), whose reserve must also cover the
// stacks and heap arenas of the toolkit's threads.
constexpr std::uint64_t kAddressSpaceReserve = std::uint64_t{256} << 20;
// For the other bounds: message boxes, the window's backing store on a
// large screen, glyph caches, the X connection's buffers, the sockets'
// read buffers.
constexpr std::uint64_t kResidentReserve = std::uint64_t{128} << 20;
// A copy of the log is written out at once when another program pastes
// it, beside the log: its share of the room.
constexpr int kCopyShareQuarters = 1;

// The plan for the tightest of bounds; no bounds, no limit (log_bytes and
// copy_chars are then the largest values).
MemoryPlan PlanMemory(const std::vector<MemoryBound>& bounds);

}  // namespace platform
