#include "platform/memory_ceiling.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

namespace platform {
namespace {

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A limit file's value: a number of bytes, or none for "max" and for the
// "unlimited" of v1 (the largest page-aligned 63-bit value).
std::optional<std::uint64_t> LimitValue(const std::string& text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0 || value >= (std::uint64_t{1} << 62)) return std::nullopt;
  return value;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Mount points in mountinfo escape space, tab, newline and backslash as
// octal.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      const auto octal = [](char c) { return c >= '0' && c <= '7'; };
      if (std::all_of(digits.begin(), digits.end(), octal)) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct Mount {
  std::string root;   // the cgroup that the mount shows at its mount point
  std::string point;  // where it is mounted
};

// The mount of the v1 memory controller (v2 false) or of the unified
// hierarchy (v2 true).
std::optional<Mount> FindMount(const std::string& mountinfo, bool v2) {
  for (const std::string_view line : Split(mountinfo, '\n')) {
    // id parent major:minor root point options [optional...] - type source super
    const auto dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> fields = Split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = Split(line.substr(dash + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    if (v2 ? tail[0] != "cgroup2" : tail[0] != "cgroup") continue;
    if (!v2) {
      const std::vector<std::string_view> options = Split(tail[2], ',');
      if (std::find(options.begin(), options.end(), "memory") == options.end()) continue;
    }
    return Mount{Unescape(fields[3]), Unescape(fields[4])};
  }
  return std::nullopt;
}

// This process's cgroup in the v1 memory hierarchy (v2 false) or the
// unified one.
std::optional<std::string> FindCgroup(const std::string& proc_cgroup, bool v2) {
  for (const std::string_view line : Split(proc_cgroup, '\n')) {
    // hierarchy-id:controllers:path
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (v2 ? (id == "0" && controllers.empty()) : [&] {
          const std::vector<std::string_view> names = Split(controllers, ',');
          return std::find(names.begin(), names.end(), "memory") != names.end();
        }()) {
      return std::string(path);
    }
  }
  return std::nullopt;
}

// The tightest limit from the process's cgroup up to the mount's root.
std::optional<MemoryBound> HierarchyLimit(const std::string& root, const std::string& proc_cgroup,
                                          const std::string& mountinfo, bool v2) {
  const std::optional<Mount> mount = FindMount(mountinfo, v2);
  const std::optional<std::string> cgroup = FindCgroup(proc_cgroup, v2);
  if (!mount || !cgroup) return std::nullopt;
  // The part of the path below what the mount shows. A cgroup outside it
  // (a namespace that hides the rest) is read from the mount point itself.
  std::string below;
  const std::string& shown = mount->root == "/" ? std::string() : mount->root;
  if (cgroup->compare(0, shown.size(), shown) == 0) below = cgroup->substr(shown.size());
  std::optional<MemoryBound> tightest;
  const char* file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
  while (true) {
    const std::string dir = root + mount->point + below;
    if (const auto text = ReadText(dir + file)) {
      if (const auto limit = LimitValue(*text); limit && (!tightest || *limit < tightest->limit)) {
        tightest = MemoryBound{*limit, 0, std::string(v2 ? "memory cgroup v2 " : "memory cgroup v1 ") +
                                              mount->point + (below.empty() ? "" : below)};
      }
    }
    if (below.empty() || below == "/") break;
    below.erase(below.find_last_of('/'));
  }
  return tightest;
}

std::uint64_t PageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

// Fields of /proc/self/statm, in bytes: 0 the address space, 1 resident.
std::uint64_t StatmBytes(int field) {
  std::ifstream in("/proc/self/statm");
  std::uint64_t value = 0;
  for (int i = 0; i <= field && in >> value; ++i) {
  }
  return value * PageSize();
}

// A "Name:   123 kB" line of /proc/self/status, in bytes.
std::uint64_t StatusBytes(std::string_view name) {
  const std::optional<std::string> text = ReadText("/proc/self/status");
  if (!text) return 0;
  for (const std::string_view line : Split(*text, '\n')) {
    if (line.substr(0, name.size()) != name || line.size() <= name.size() || line[name.size()] != ':') continue;
    return LimitValue(std::string(line.substr(line.find_first_of("0123456789")))).value_or(0) * 1024;
  }
  return 0;
}

std::optional<std::uint64_t> SoftLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

std::optional<MemoryBound> CgroupMemoryLimit(const std::string& root) {
  const std::optional<std::string> proc_cgroup = ReadText(root + "/proc/self/cgroup");
  const std::optional<std::string> mountinfo = ReadText(root + "/proc/self/mountinfo");
  if (!proc_cgroup || !mountinfo) return std::nullopt;
  std::optional<MemoryBound> v1 = HierarchyLimit(root, *proc_cgroup, *mountinfo, false);
  std::optional<MemoryBound> v2 = HierarchyLimit(root, *proc_cgroup, *mountinfo, true);
  if (v1 && v2) return v1->limit <= v2->limit ? v1 : v2;
  return v1 ? v1 : v2;
}

std::vector<MemoryBound> MemoryBounds() {
  std::vector<MemoryBound> bounds;
  const std::uint64_t resident = StatmBytes(1);
  if (std::optional<MemoryBound> cgroup = CgroupMemoryLimit()) {
    // What the rest of the cgroup holds is not counted: only this process.
    cgroup->in_use = resident;
    bounds.push_back(*cgroup);
  }
  if (const auto as = SoftLimit(RLIMIT_AS)) bounds.push_back({*as, StatmBytes(0), "RLIMIT_AS", true});
  if (const auto data = SoftLimit(RLIMIT_DATA)) bounds.push_back({*data, StatusBytes("VmData"), "RLIMIT_DATA"});
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pages > 0) {
    bounds.push_back({static_cast<std::uint64_t>(pages) * PageSize() / 2, resident, "half the machine's memory"});
  }
  return bounds;
}

MemoryPlan PlanMemory(const std::vector<MemoryBound>& bounds) {
  MemoryPlan plan;
  if (bounds.empty()) {
    plan.log_bytes = std::numeric_limits<std::uint64_t>::max();
    plan.copy_chars = std::numeric_limits<std::uint64_t>::max();
    return plan;
  }
  // The tightest is the one that leaves the least room after its reserve.
  std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
  for (const MemoryBound& bound : bounds) {
    const std::uint64_t reserve = bound.address_space ? kAddressSpaceReserve : kResidentReserve;
    const std::uint64_t room = bound.Room() > reserve ? bound.Room() - reserve : 0;
    if (room < least) {
      least = room;
      plan.bound = bound;
      plan.reserve = reserve;
    }
  }
  // A copy is written out as UTF-8, up to three bytes a character.
  const std::uint64_t copy_share = least / 4 * kCopyShareQuarters;
  plan.log_bytes = least - copy_share;
  plan.copy_chars = copy_share / 3;
  // Room for some ten thousand connects and disconnects at least, and at
  // most what a sixty-fourth of the log would give.
  plan.notice_margin = std::clamp<std::uint64_t>(plan.log_bytes / 64, std::uint64_t{1} << 20, std::uint64_t{16} << 20);
  plan.notice_margin = std::min(plan.notice_margin, plan.log_bytes);
  return plan;
}

}  // namespace platform
