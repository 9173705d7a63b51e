/*
 * Shared helpers for the benchmark programs: command-line options, summaries of per-run figures,
 * memory and TCP counters read from /proc, loopback socket helpers, process spawning and stopping,
 * and a parent/child record exchange. Figures are plain doubles in which NaN counts as missing.
 * Present drops those values, MedianOf, Worst and Ratios summarise what is left, and Cell,
 * RatioSummary and Table::Render turn the results into text. A variant runs in its own process:
 * RunVariantProcessBytes re-executes /proc/self/exe with --child=NAME and reads a mark, a size and
 * a record from the child's stdout, which the child writes with ReportToParent. Blocking waits
 * take a Clock deadline so that they give up rather than hang.
 */
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/socket_ops.h"

extern char** environ;

namespace bench {
namespace {

// Exits with status 2, so callers treat a call as never returning.
[[noreturn]] void Usage(const char* program, std::string_view variants) {
  std::cerr << "usage: " << program << " [--scale=small|full] [--repeat=N] [--only=NAME[,NAME...]]\n"
            << "variants: " << variants << "\n";
  std::exit(2);
}

}  // namespace

// Each argument is split at its first '='. An argument that matches no branch, or a bad value,
// ends the program through Usage.
Options ParseOptions(int argc, char** argv, std::string_view variants,
                     const std::vector<std::string_view>& value_names) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    // Without '=', name is the whole argument and value is empty.
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : arg.substr(equals + 1);
    if (arg == "--scale=small") {
      options.small = true;
    } else if (arg == "--scale=full") {
      options.small = false;
    } else if (name == "--repeat") {
      const auto result = std::from_chars(value.data(), value.data() + value.size(), options.repeat);
      // The whole value must parse as an integer of at least 1, so "--repeat=3x" fails because the
      // parse stops before the end.
      if (result.ec != std::errc() || result.ptr != value.data() + value.size() || options.repeat < 1) {
        Usage(argv[0], variants);
      }
    } else if (name == "--only") {
      std::string_view names = value;
      while (!names.empty()) {
        // find gives npos when there is no further comma, and the clamp takes the rest as the last
        // name.
        const std::size_t comma = std::min(names.find(','), names.size());
        options.only.emplace_back(names.substr(0, comma));
        // Empty pieces are kept: "a,,b" yields "a", "" and "b", while "--only=" adds nothing.
        names.remove_prefix(std::min(comma + 1, names.size()));
      }
    } else if (name == "--child" && !value.empty()) {
      options.child = std::string(value);
    } else if (equals != std::string_view::npos && name.starts_with("--") &&
               std::find(value_names.begin(), value_names.end(), name.substr(2)) != value_names.end()) {
      // Only names listed in value_names are accepted, and a repeated name keeps its last value.
      options.values[std::string(name.substr(2))] = std::string(value);
    } else {
      Usage(argv[0], variants);
    }
  }
  return options;
}

bool Options::Runs(std::string_view variant) const {
  // An empty list means that every variant runs.
  return only.empty() || std::find(only.begin(), only.end(), variant) != only.end();
}

std::optional<std::string> Options::Value(std::string_view name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Keeps the non-NaN values in their original order.
std::vector<double> Present(const std::vector<double>& values) {
  std::vector<double> out;
  for (const double v : values) {
    if (!std::isnan(v)) out.push_back(v);
  }
  return out;
}

double MedianOf(const std::vector<double>& values) {
  const std::vector<double> present = Present(values);
  // kNone stands in for a result when no run produced a value.
  return present.empty() ? kNone : Median(present);
}

double Worst(const std::vector<double>& values) {
  const std::vector<double> present = Present(values);
  return present.empty() ? kNone : *std::max_element(present.begin(), present.end());
}

// Pairs entries by run index up to the shorter length. A pair gives kNone if either side is
// missing or theirs is not positive, so mine {2, NaN} and theirs {1, 4} give {2, kNone}.
std::vector<double> Ratios(const std::vector<double>& mine, const std::vector<double>& theirs) {
  std::vector<double> out;
  for (std::size_t r = 0; r < mine.size() && r < theirs.size(); ++r) {
    out.push_back(!std::isnan(mine[r]) && !std::isnan(theirs[r]) && theirs[r] > 0 ? mine[r] / theirs[r] : kNone);
  }
  return out;
}

std::string Cell(double value, int decimals) { return std::isnan(value) ? "-" : Fixed(value, decimals); }

std::string RatioSummary(const std::vector<double>& ratios) {
  const std::vector<double> present = Present(ratios);
  if (present.empty()) return "-";
  const auto [low, high] = std::minmax_element(present.begin(), present.end());
  std::string text = Fixed(Median(present), 2);
  if (present.size() > 1) text += " (" + Fixed(*low, 2) + " to " + Fixed(*high, 2) + ")";
  return text;
}

// Space-separated, with a missing run shown as "-".
std::string EachRun(const std::vector<double>& ratios) {
  std::string text;
  for (const double r : ratios) {
    if (!text.empty()) text += " ";
    text += Cell(r, 2);
  }
  return text;
}

void PeakRss::Start() {
  // The baseline is taken before the reset, so that GrowthKiB measures the rise of the peak above
  // it.
  before_ = VmRssKiB();
  reset_ = ResetPeakRss();
}

// VmHWM is the peak since the reset. Any failed reading or a failed reset gives kNone rather than
// a misleading difference.
double PeakRss::GrowthKiB() const {
  const long peak = StatusKiB("VmHWM");
  if (!reset_ || before_ < 0 || peak < 0) return kNone;
  return static_cast<double>(peak - before_);
}

// Anonymous pages become resident only when first touched, and MAP_NORESERVE skips the swap
// reservation. A size of 0 or a failed mmap gives nullptr.
void* MapUntouched(std::size_t size) {
  if (size == 0) return nullptr;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void Unmap(void* data, std::size_t size) {
  if (data != nullptr) ::munmap(data, size);
}

// Returns -1 if the file cannot be read or the name is absent.
long TcpExtCounter(std::string_view name) {
  // Two lines per group: the names, then the values in the same order.
  std::ifstream netstat("/proc/net/netstat");
  std::string names;
  std::string values;
  // Lines are read two at a time so that each names line stays paired with its values line.
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (!names.starts_with("TcpExt:")) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    std::string key;
    std::string value;
    // The two token streams advance in step, so the key and the value at the same position belong
    // together.
    while (n >> key && v >> value) {
      if (key == name) return std::strtol(value.c_str(), nullptr, 10);
    }
  }
  return -1;
}

// Port 0 lets the kernel choose the port, which is then read back. On failure the result is an
// empty UniqueFd and *port is left untouched.
platform::UniqueFd ListenLoopback(int* port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const sockaddr_in address = testing_support::LoopbackAddress(0);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), 4096) != 0) {
    return platform::UniqueFd();
  }
  *port = platform::sockets::LocalPort(fd.Get());
  return fd;
}

// SO_ERROR reports the result of a non-blocking connect. If getsockopt itself fails, its errno is
// returned instead.
int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Accept is tried after every poll, whether or not poll reported anything. The result can hold
// fewer than count sockets when the deadline passes first.
std::vector<platform::UniqueFd> AcceptAll(int listener, std::size_t count, Clock::time_point deadline) {
  std::vector<platform::UniqueFd> accepted;
  while (accepted.size() < count && Clock::now() < deadline) {
    pollfd p{listener, POLLIN, 0};
    ::poll(&p, 1, 100);
    const int fd = platform::sockets::Accept(listener);
    if (fd >= 0) accepted.emplace_back(fd);
  }
  return accepted;
}

std::vector<pollfd> ReadPollFds(const std::vector<platform::UniqueFd>& connections) {
  std::vector<pollfd> fds;
  for (const platform::UniqueFd& fd : connections) fds.push_back(pollfd{fd.Get(), POLLIN, 0});
  return fds;
}

std::uint16_t RemotePort(int fd) {
  // Zero-initialised, so an unconnected fd gives port 0.
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
  return ntohs(peer.sin_port);
}

// Deterministic: the same size and seed always give the same bytes. Each step fills 8 bytes and
// the last step copies only what remains, so size 10 takes 8 bytes and then 2.
std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    std::memcpy(bytes.data() + i, &z, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// Partial writes continue from where they stopped, and EINTR retries. A write of zero bytes is
// treated as failure so that the loop cannot spin.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Each wait lasts at most a second and never past the deadline. A poll timeout loops back to
// recheck the deadline, and end of file (read returns 0) fails.
bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd w{fd, POLLIN, 0};
    if (::poll(&w, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Searches the PATH entries in order, defaulting to "/usr/bin:/bin" when PATH is unset. An empty
// entry, including one after a trailing colon, yields the candidate "/" + name.
std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

// Takes its argument by value so that sorting leaves the caller's vector alone. The callers in
// this file only pass non-empty vectors. For example, {3, 1, 2, 4} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// In kStoredAsText mode this defers to LogView's own handling, and otherwise it goes to store_.
// All three Do methods branch on the same mode, so the room handed out and the block committed
// come from the same target.
void StoreLog::DoAddHexLine(const platform::ByteString& block) {
  if (mode_ == HexLines::kStoredAsText) {
    LogView::DoAddHexLine(block);
  } else {
    store_.AddHexLine(block);
  }
}

char* StoreLog::DoBlockRoom(std::size_t most) {
  return mode_ == HexLines::kStoredAsText ? LogView::DoBlockRoom(most) : store_.BlockRoom(most);
}

void StoreLog::DoAddBlock(std::size_t size) {
  if (mode_ == HexLines::kStoredAsText) {
    LogView::DoAddBlock(size);
  } else {
    store_.AddBlock(size);
  }
}

platform::ByteString StoreLog::Text(std::size_t index) const {
  // The result is copied into a ByteString before scratch goes out of scope.
  std::string scratch;
  return platform::ByteString(store_.Text(index, scratch));
}

// argv[0] is the program itself. The char pointers point into the copies all and env, which
// outlive the posix_spawn call. There is no PATH search, so program must be a path. An empty env
// inherits environ, and the function returns -1 on failure.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = options.env;
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.no_input) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // quiet takes precedence over stdout_fd.
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (options.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
  }
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                   options.env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// The loop runs at least once, even with a zero grace period. A process still alive when the grace
// ends gets SIGKILL and a blocking wait, so that it is always reaped.
void StopProcess(pid_t pid, int signal, Clock::duration grace) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  const auto deadline = Clock::now() + grace;
  do {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < deadline);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The write end of the pipe is handed to Xvfb by number, so it must stay open across the spawn.
// The parent then closes its own copy so that the read end sees end of file if Xvfb exits.
// display_ stays empty if the pipe fails or no number arrives within 10 seconds.
Xvfb::Xvfb(const std::string& program) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  SpawnOptions quiet;
  quiet.quiet = true;
  pid_ = Spawn(program, {"-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
               quiet);
  ::close(ready[1]);
  // Xvfb writes its display number once it takes connections.
  std::string number;
  char c;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // A newline ends the number, and end of file or a read error also stops the loop.
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (!number.empty()) display_ = ":" + number;
}

// A finished entry is replaced by the last one, so k is not advanced after a removal. Sockets
// still pending at the deadline count as failed: with 5 pending, 3 done, 1 refused and 1 silent,
// completed rises by 3 and failed by 2.
void AwaitConnects(std::vector<pollfd> pending, Clock::time_point deadline, int& completed, int& failed) {
  while (!pending.empty() && Clock::now() < deadline) {
    if (::poll(pending.data(), pending.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < pending.size();) {
      if (pending[k].revents == 0) {
        ++k;
        continue;
      }
      if (PendingError(pending[k].fd) == 0) {
        ++completed;
      } else {
        ++failed;
      }
      pending[k] = pending.back();
      pending.pop_back();
    }
  }
  failed += static_cast<int>(pending.size());
}

// issuing measures how long it took to start all the connects, and connecting measures the time
// until they finished or the wait ran out. A socket that fails to bind or connect is still kept in
// burst.fds.
ConnectBurst ConnectAtOnce(int port, int count, int sources, Clock::duration wait) {
  const sockaddr_in address = testing_support::LoopbackAddress(port);
  ConnectBurst burst;
  burst.fds.reserve(static_cast<std::size_t>(count));
  std::vector<pollfd> pending;
  pending.reserve(static_cast<std::size_t>(count));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ++burst.failed;
      continue;
    }
    burst.fds.push_back(fd);
    bool bound = true;
    if (sources > 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(i % sources));
      bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0;
    }
    if (!bound ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
      ++burst.failed;
      continue;
    }
    pending.push_back(pollfd{fd, POLLOUT, 0});
  }
  burst.issuing = Clock::now() - start;
  AwaitConnects(std::move(pending), Clock::now() + wait, burst.completed, burst.failed);
  burst.connecting = Clock::now() - start;
  return burst;
}

std::string Table::Render() const {
  // Columns follow the header, each at least 3 wide. Cells beyond the header are ignored and short
  // rows are padded.
  std::vector<std::size_t> width(header_.size(), 3);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < width.size(); ++i) width[i] = std::max(width[i], cells[i].size());
  };
  measure(header_);
  for (const auto& row : rows_) measure(row);

  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    out += "|";
    for (std::size_t i = 0; i < width.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : std::string();
      // The subtraction cannot underflow, because measure has already widened each column to fit
      // its cells.
      out += " " + cell + std::string(width[i] - cell.size(), ' ') + " |";
    }
    out += "\n";
  };
  line(header_);
  out += "|";
  // Two extra dashes cover the space on each side of the cell.
  for (const std::size_t w : width) out += std::string(w + 2, '-') + "|";
  out += "\n";
  for (const auto& row : rows_) line(row);
  return out;
}

ForkedProcess::ForkedProcess(const std::function<void(int commands, int replies)>& body) {
  int commands[2];
  int replies[2];
  if (::pipe(commands) != 0) return;
  if (::pipe(replies) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return;
  }
  // Flushed first so that the child does not inherit, and print a second time, output still
  // buffered.
  std::cout.flush();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(commands[1]);
    ::close(replies[0]);
    body(commands[0], replies[1]);
    ::_exit(0);
  }
  ::close(commands[0]);
  ::close(replies[1]);
  commands_.Reset(commands[1]);
  replies_.Reset(replies[0]);
}

ForkedProcess::~ForkedProcess() {
  if (pid_ <= 0) return;
  // Closing the command pipe first gives the child end of file, so a child waiting for commands
  // can finish before waitpid blocks.
  commands_.Reset();
  ::waitpid(pid_, nullptr, 0);
}

namespace {

// What a child hands back: a mark, the record's size, the record.
constexpr std::uint64_t kRecordMark = 0x62656e6368726563;  // "benchrec"

}  // namespace

// The record size must be below 1 MiB and the mark must match. A child that does not report before
// the deadline is killed, and one that reports must still exit with status 0.
std::optional<std::vector<char>> RunVariantProcessBytes(std::string_view name, bool small,
                                                        Clock::time_point deadline, std::string& problem,
                                                        const std::vector<std::string>& args) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the copy that dup2 places on fd 1.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    problem = "no pipe";
    return std::nullopt;
  }
  platform::UniqueFd reader(out[0]);
  platform::UniqueFd writer(out[1]);
  SpawnOptions how;
  how.no_input = true;
  how.stdout_fd = writer.Get();
  std::vector<std::string> all = {"--child=" + std::string(name), small ? "--scale=small" : "--scale=full"};
  all.insert(all.end(), args.begin(), args.end());
  std::cout.flush();
  const pid_t pid = Spawn("/proc/self/exe", all, how);
  // After this reset only the child holds the write end, so its exit shows up as end of file.
  writer.Reset();
  if (pid < 0) {
    problem = "cannot start this program again";
    return std::nullopt;
  }
  std::uint64_t header[2] = {};
  std::vector<char> record;
  bool reported = ReadAll(reader.Get(), header, sizeof header, deadline) && header[0] == kRecordMark &&
                  header[1] < (std::uint64_t{1} << 20);
  if (reported) {
    record.resize(header[1]);
    reported = ReadAll(reader.Get(), record.data(), record.size(), deadline);
  }
  if (!reported) {
    StopProcess(pid, SIGKILL);
    problem = "its process did not report";
    return std::nullopt;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    problem = "its process ended badly after reporting";
    return std::nullopt;
  }
  return record;
}

int ReportToParent(const void* record, std::size_t size) {
  // The return value of 0 or 1 is meant to serve as a process exit status.
  const std::uint64_t header[2] = {kRecordMark, size};
  return WriteAll(STDOUT_FILENO, header, sizeof header) && WriteAll(STDOUT_FILENO, record, size) ? 0 : 1;
}

}  // namespace bench
