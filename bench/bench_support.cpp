#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <csignal>
#include <iostream>
#include <sstream>

#include "console/hex_line.h"
#include "platform/socket_ops.h"

namespace bench {
namespace {

[[noreturn]] void Usage(const char* program, std::string_view variants) {
  std::cerr << "usage: " << program << " [--scale=small|full] [--repeat=N] [--only=NAME[,NAME...]]\n"
            << "variants: " << variants << "\n";
  std::exit(2);
}

}  // namespace

Options ParseOptions(int argc, char** argv, std::string_view variants) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--scale=small") {
      options.small = true;
    } else if (arg == "--scale=full") {
      options.small = false;
    } else if (arg.starts_with("--repeat=")) {
      const std::string_view digits = arg.substr(9);
      const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), options.repeat);
      if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || options.repeat < 1) {
        Usage(argv[0], variants);
      }
    } else if (arg.starts_with("--only=")) {
      std::string_view names = arg.substr(7);
      while (!names.empty()) {
        const std::size_t comma = std::min(names.find(','), names.size());
        options.only.emplace_back(names.substr(0, comma));
        names.remove_prefix(std::min(comma + 1, names.size()));
      }
    } else {
      Usage(argv[0], variants);
    }
  }
  return options;
}

bool Options::Runs(std::string_view variant) const {
  return only.empty() || std::find(only.begin(), only.end(), variant) != only.end();
}

long StatusKiB(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

long VmRssKiB() { return StatusKiB("VmRSS"); }

bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

long TcpExtCounter(std::string_view name) {
  // Two lines per group: the names, then the values in the same order.
  std::ifstream netstat("/proc/net/netstat");
  std::string names;
  std::string values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (!names.starts_with("TcpExt:")) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    std::string key;
    std::string value;
    while (n >> key && v >> value) {
      if (key == name) return std::strtol(value.c_str(), nullptr, 10);
    }
  }
  return -1;
}

int FreePort() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return platform::sockets::LocalPort(fd.Get());
}

platform::UniqueFd ListenLoopback(int* port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), 4096) != 0) {
    return platform::UniqueFd();
  }
  *port = platform::sockets::LocalPort(fd.Get());
  return fd;
}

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

bool DecodeHexLine(std::string_view line, std::string& out) {
  static const auto kValue = [] {
    std::array<signed char, 256> value{};
    value.fill(-1);
    for (int d = 0; d < 10; ++d) value[static_cast<std::size_t>('0' + d)] = static_cast<signed char>(d);
    // The hex line uses upper case only.
    for (int d = 0; d < 6; ++d) value[static_cast<std::size_t>('A' + d)] = static_cast<signed char>(10 + d);
    return value;
  }();
  if (line.size() % 3 != 0) return false;
  const std::size_t from = out.size();
  out.resize(from + line.size() / 3);
  char* to = out.data() + from;
  for (std::size_t i = 0; i < line.size(); i += 3) {
    const int high = kValue[static_cast<unsigned char>(line[i])];
    const int low = kValue[static_cast<unsigned char>(line[i + 1])];
    if (high < 0 || low < 0 || line[i + 2] != ' ') return false;
    *to++ = static_cast<char>(high * 16 + low);
  }
  return true;
}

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

std::string_view MemoryLog::Store(std::string_view bytes) {
  if (bytes.size() > room_) {
    const std::size_t size = std::max(kChunk, bytes.size());
    if (size == kChunk && !spare_.empty()) {
      chunks_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    } else {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    }
    free_ = chunks_.back().get();
    room_ = size;
  }
  if (!bytes.empty()) std::memcpy(free_, bytes.data(), bytes.size());
  const std::string_view stored(free_, bytes.size());
  free_ += bytes.size();
  room_ -= bytes.size();
  stored_ += bytes.size();
  return stored;
}

void MemoryLog::Add(const platform::ByteString& entry) { entries_.push_back(Stored{Store(entry), false}); }

void MemoryLog::AddHexLine(const platform::ByteString& block) {
  if (mode_ == HexLines::kStoredAsText) {
    LogView::AddHexLine(block);
    return;
  }
  if (!entries_.empty() && !entries_.back().hex && entries_.back().bytes == block) {
    entries_.push_back(Stored{entries_.back().bytes, true});
  } else {
    entries_.push_back(Stored{Store(block), true});
  }
}

platform::ByteString MemoryLog::Text(std::size_t index) const {
  const Stored& entry = entries_[index];
  return entry.hex ? console::HexLine(entry.bytes) : platform::ByteString(entry.bytes);
}

void MemoryLog::Reserve(std::size_t bytes) {
  for (std::size_t held = 0; held < bytes; held += kChunk) {
    spare_.push_back(std::make_unique<char[]>(kChunk));  // zeroed: every page touched
  }
  entries_.reserve(bytes / 1024);
}

void MemoryLog::Clear() {
  entries_.clear();
  spare_.clear();
  chunks_.clear();
  free_ = nullptr;
  room_ = 0;
  stored_ = 0;
}

void CountingDisplay::Show(const platform::ByteString& title, const platform::ByteString& text) {
  ++count;
  std::cerr << "error report (" << title << "): " << text << "\n";
}

std::string Table::Render() const {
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
      out += " " + cell + std::string(width[i] - cell.size(), ' ') + " |";
    }
    out += "\n";
  };
  line(header_);
  out += "|";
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
  commands_.Reset();
  ::waitpid(pid_, nullptr, 0);
}

std::optional<std::vector<char>> RunInChildBytes(const std::function<std::vector<char>()>& f,
                                                 Clock::time_point deadline) {
  int result[2];
  if (::pipe(result) != 0) return std::nullopt;
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    const std::vector<char> mine = f();
    const std::uint64_t size = mine.size();
    WriteAll(result[1], &size, sizeof size);
    WriteAll(result[1], mine.data(), mine.size());
    ::_exit(0);
  }
  ::close(result[1]);
  platform::UniqueFd reader(result[0]);
  std::optional<std::vector<char>> out;
  std::uint64_t size = 0;
  if (pid > 0 && ReadAll(reader.Get(), &size, sizeof size, deadline)) {
    std::vector<char> bytes(size);
    if (ReadAll(reader.Get(), bytes.data(), bytes.size(), deadline)) out = std::move(bytes);
  }
  if (pid > 0) {
    if (!out) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return out;
}

}  // namespace bench
