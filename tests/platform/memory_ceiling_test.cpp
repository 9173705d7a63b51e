/*
 * Tests the memory ceiling code in three ways: `CgroupMemoryLimit` against cgroup file trees
 * written under a temporary root, `PlanMemory` on hand-made bounds, and `MemoryBounds` on the live
 * process. The tree cases show that the limit search walks up from the process's cgroup, takes the
 * tightest limit it finds, and compares v1 and v2 hierarchies when both are mounted. The
 * `PlanMemory` cases check how the room left under the tightest bound, after its reserve, is split
 * between the log and a copy. The last two tests run `MemoryBounds` for real: once in a forked
 * child with a lowered `RLIMIT_AS`, and once on this machine, printing the figures.
 */
#include "platform/memory_ceiling.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Case two expects this value in every v1 limit file to yield no bound at all.
constexpr const char* kUnlimitedV1 = "9223372036854771712\n";

// The mountinfo lines of the layouts met in practice.
constexpr const char* kHybridMounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// Unlike the hybrid layout, a single cgroup2 mount serves as the whole hierarchy, so v2 paths sit
// directly under /sys/fs/cgroup.
constexpr const char* kUnifiedMounts =
    "25 30 0:22 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// A container's view: the mount shows its own cgroup at the mount point.
constexpr const char* kContainerMounts =
    "700 690 0:32 /docker/abc /sys/fs/cgroup/memory ro,nosuid master:15 - cgroup cgroup rw,memory\n";
// A mount point with a space, escaped as mountinfo does.
constexpr const char* kEscapedMounts =
    "35 31 0:32 / /mnt/cg\\040mem rw,relatime - cgroup cgroup rw,memory,hugetlb\n";

struct CeilingCase {
  const char* name;
  std::map<std::string, std::string> files;  // path under the fixture's root -> contents
  // std::nullopt means `CgroupMemoryLimit` must find no bound; source is then unchecked.
  std::optional<std::uint64_t> limit;
  const char* source;  // expected start of the bound's source
};

const std::vector<CeilingCase>& CeilingCases() {
  static const std::vector<CeilingCase> cases = {
      {"v1, the limit two levels up",
       {{"/proc/self/cgroup", "4:memory:/a/b/c\n1:cpu:/\n0::/\n"},
        {"/proc/self/mountinfo", kHybridMounts},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kUnlimitedV1},
        {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "419430400\n"},
        {"/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "1073741824\n"},
        {"/sys/fs/cgroup/memory/a/b/c/memory.limit_in_bytes", kUnlimitedV1}},
       419430400,
       "memory cgroup v1 /sys/fs/cgroup/memory/a"},
      {"v1 unlimited everywhere, v2 without the memory controller",
       {{"/proc/self/cgroup", "4:memory:/a\n0::/\n"},
        {"/proc/self/mountinfo", kHybridMounts},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kUnlimitedV1},
        {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", kUnlimitedV1}},
       std::nullopt,
       ""},
      {"v2, its own cgroup tighter than its parent's",
       {{"/proc/self/cgroup", "0::/user.slice/app.scope\n"},
        {"/proc/self/mountinfo", kUnifiedMounts},
        {"/sys/fs/cgroup/user.slice/memory.max", "2147483648\n"},
        {"/sys/fs/cgroup/user.slice/app.scope/memory.max", "536870912\n"}},
       536870912,
       "memory cgroup v2 /sys/fs/cgroup/user.slice/app.scope"},
      {"v2, max everywhere",
       {{"/proc/self/cgroup", "0::/user.slice\n"},
        {"/proc/self/mountinfo", kUnifiedMounts},
        {"/sys/fs/cgroup/user.slice/memory.max", "max\n"}},
       std::nullopt,
       ""},
      {"hybrid: v2 tighter than v1",
       {{"/proc/self/cgroup", "4:memory:/a\n0::/b\n"},
        {"/proc/self/mountinfo", kHybridMounts},
        {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "900000000\n"},
        {"/sys/fs/cgroup/unified/b/memory.max", "800002048\n"}},
       800002048,
       "memory cgroup v2 /sys/fs/cgroup/unified/b"},
      {"container: the mount point is the process's cgroup",
       {{"/proc/self/cgroup", "9:memory:/docker/abc\n"},
        {"/proc/self/mountinfo", kContainerMounts},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"}},
       268435456,
       "memory cgroup v1 /sys/fs/cgroup/memory"},
      {"memory with another controller, an escaped mount point",
       {{"/proc/self/cgroup", "5:memory,hugetlb:/x\n"},
        {"/proc/self/mountinfo", kEscapedMounts},
        {"/mnt/cg mem/x/memory.limit_in_bytes", "123457536\n"}},
       123457536,
       "memory cgroup v1 /mnt/cg mem/x"},
      {"no cgroup files at all", {}, std::nullopt, ""},
      {"a limit file that holds no number",
       {{"/proc/self/cgroup", "4:memory:/a\n"},
        {"/proc/self/mountinfo", kHybridMounts},
        {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "garbage\n"}},
       std::nullopt,
       ""},
  };
  return cases;
}

TEST(CgroupMemoryLimit, FindsTheTightestLimitUpTheHierarchyInFixtureTrees) {
  const fs::path base = fs::temp_directory_path() / ("cgroup-fixtures-" + std::to_string(::getpid()));
  for (const CeilingCase& c : CeilingCases()) {
    SCOPED_TRACE(c.name);
    // c refers into the same static vector, so the pointer difference is the case's index, giving
    // each case a separate directory such as base/0, base/1.
    const fs::path root = base / std::to_string(&c - CeilingCases().data());
    for (const auto& [path, contents] : c.files) {
      // The fixture paths begin with '/', and appending an absolute path with operator/ would
      // replace root, so the strings are joined instead.
      const fs::path file = root.string() + path;
      fs::create_directories(file.parent_path());
      std::ofstream(file) << contents;
    }
    const std::optional<platform::MemoryBound> found = platform::CgroupMemoryLimit(root.string());
    // A presence mismatch stops the whole test; a case with no expected bound skips the value
    // checks.
    ASSERT_EQ(found.has_value(), c.limit.has_value());
    if (!found) continue;
    EXPECT_EQ(found->limit, *c.limit);
    EXPECT_EQ(found->source, c.source);
  }
  fs::remove_all(base);
}

TEST(PlanMemory, TheTightestRoomAfterItsReserveIsSharedBetweenLogAndCopy) {
  using platform::MemoryBound;
  constexpr std::uint64_t MiB = 1 << 20;
  struct PlanCase {
    const char* name;
    std::vector<MemoryBound> bounds;
    const char* tightest;
    std::uint64_t room;  // after the reserve
  };
  // First case: the cgroup's room is 400,000,000 - 52,428,800 - kResidentReserve, which is far
  // below the machine's, so the cgroup is the tightest bound. Second case: the address-space bound
  // leaves 500 MiB before its larger reserve, while the cgroup leaves 660 MiB, so the
  // address-space bound wins.
  const std::vector<PlanCase> cases = {
      {"a 400 MB cgroup under a big machine",
       {{400'000'000, 50 * MiB, "cgroup", false}, {12'000 * MiB, 50 * MiB, "machine", false}},
       "cgroup",
       400'000'000 - 50 * MiB - platform::kResidentReserve},
      {"the address space: its reserve is larger",
       {{800 * MiB, 300 * MiB, "RLIMIT_AS", true}, {700 * MiB, 40 * MiB, "cgroup", false}},
       "RLIMIT_AS",
       800 * MiB - 300 * MiB - platform::kAddressSpaceReserve},
      {"a bound already used up leaves nothing",
       {{100 * MiB, 90 * MiB, "RLIMIT_DATA", false}, {12'000 * MiB, 50 * MiB, "machine", false}},
       "RLIMIT_DATA",
       0},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::MemoryPlan plan = platform::PlanMemory(c.bounds);
    EXPECT_EQ(plan.bound.source, c.tightest);
    // The log and a copy written out (three bytes a character) share the room.
    EXPECT_LE(plan.log_bytes + 3 * plan.copy_chars, c.room);
    // Together with the line above, this lets the log plus three bytes per copy character fall
    // short of the room by at most three bytes.
    EXPECT_GE(plan.log_bytes + 3 * plan.copy_chars + 3, c.room);
    // The log gets at least half the room.
    EXPECT_GE(plan.log_bytes, c.room / 2);
    EXPECT_LE(plan.notice_margin, plan.log_bytes);
    if (c.room > 0) {
      // The margin kept for notices is at least 1 MiB, or the whole log if the log is smaller.
      EXPECT_GE(plan.notice_margin, std::min<std::uint64_t>(MiB, plan.log_bytes));
    }
  }
  const platform::MemoryPlan none = platform::PlanMemory({});
  // With no bounds at all, the log is unbounded.
  EXPECT_EQ(none.log_bytes, UINT64_MAX);
}

TEST(MemoryBounds, AnAddressSpaceLimitCountsWhatTheProcessAlreadyHas) {
#if defined(__SANITIZE_ADDRESS__)
  // The skip matters only when building with AddressSanitizer.
  GTEST_SKIP() << "the sanitizer's shadow memory takes terabytes of address space";
#endif
  // In a child, which can lower its limit for good.
  const pid_t child = ::fork();
  // The child lowers both the soft and hard `RLIMIT_AS`, so the parent's limit stays untouched.
  // The child's exit status reports the result: 1 if `setrlimit` failed, 2 if the bound's figures
  // are wrong, 3 if no `RLIMIT_AS` bound was listed.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 64 GiB is 68,719,476,736 bytes, far above what a test process maps, so in_use must come out
    // strictly between zero and the limit.
    const rlimit limit{std::uint64_t{64} << 30, std::uint64_t{64} << 30};
    // `_exit` keeps the child from running the test framework's exit handlers, which belong to the
    // parent.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(1);
    for (const platform::MemoryBound& bound : platform::MemoryBounds()) {
      if (bound.source != "RLIMIT_AS") continue;
      ::_exit(bound.address_space && bound.limit == (std::uint64_t{64} << 30) && bound.in_use > 0 &&
                      bound.in_use < bound.limit
                  ? 0
                  : 2);
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

TEST(MemoryBounds, ThisMachinesBudgetComesFromItsTightestBound) {
  const std::vector<platform::MemoryBound> bounds = platform::MemoryBounds();
  // The machine's memory always bounds it.
  ASSERT_FALSE(bounds.empty());
  // The machine-memory bound is expected as the last entry.
  EXPECT_EQ(bounds.back().source, "half the machine's memory");
  const platform::MemoryPlan plan = platform::PlanMemory(bounds);
  for (const platform::MemoryBound& bound : bounds) {
    std::printf("[ figures  ] bound %-45s limit %8.1f MiB, in use %7.1f MiB\n", bound.source.c_str(),
                static_cast<double>(bound.limit) / (1 << 20), static_cast<double>(bound.in_use) / (1 << 20));
    // Whichever bound is tightest, the log never exceeds the room of any listed bound.
    EXPECT_LE(plan.log_bytes, bound.Room());
  }
  std::printf("[ figures  ] from %s: the log may hold %.1f MiB (%.1f MiB kept for notices), a copy %.1f Mi chars; "
              "reserve %.0f MiB\n",
              plan.bound.source.c_str(), static_cast<double>(plan.log_bytes) / (1 << 20),
              static_cast<double>(plan.notice_margin) / (1 << 20), static_cast<double>(plan.copy_chars) / (1 << 20),
              static_cast<double>(plan.reserve) / (1 << 20));
}

}  // namespace
