#pragma once

// What the benchmark programs share beyond the tests' support library:
// options, clocks, the console's log in the program's log store, helper
// processes, and the result table.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/views.h"
#include "platform/error_report.h"
#include "platform/server_socket.h"
#include "platform/unique_fd.h"
#include "shell/log_view/log_store.h"
#include "tests/support/console_rig.h"
#include "tests/support/hex_decode.h"
#include "tests/support/loopback.h"
#include "tests/support/process_usage.h"

namespace bench {

// From the support library that the tests use too.
using testing_support::CapturingDisplay;
using testing_support::CpuSeconds;
using testing_support::DecodeHexLine;
using testing_support::FreePort;
using testing_support::ResetPeakRss;
using testing_support::StatusKiB;
using testing_support::ThreadUsage;
using testing_support::VmRssKiB;

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Options {
  bool small = false;      // --scale=small: tiny sizes, only to keep the programs working
  int repeat = 0;          // --repeat=N; 0 takes the program's default for the scale
  std::vector<std::string> only;  // --only=NAME[,NAME...]: run these variants alone (for profiling)
  // --child=NAME: this process is the one a parent started to run that
  // variant (see RunVariantProcess).
  std::optional<std::string> child;
  // A program's own --NAME=VALUE options, by name.
  std::map<std::string, std::string, std::less<>> values;

  bool Runs(std::string_view variant) const;
  std::optional<std::string> Value(std::string_view name) const;
};

// Parses --scale=small|full, --repeat=N, --only=NAME[,NAME...], --child=NAME
// and --NAME=VALUE for each of the program's own value_names. Prints usage and
// exits with status 2 on anything else.
Options ParseOptions(int argc, char** argv, std::string_view variants,
                     const std::vector<std::string_view>& value_names = {});

// ------------------------------------------------ figures of several runs

// A run's figure that is missing: the run failed or did not run.
inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// The figures that are not missing.
std::vector<double> Present(const std::vector<double>& values);
// Their median, or their largest; kNone when none is present.
double MedianOf(const std::vector<double>& values);
double Worst(const std::vector<double>& values);
// Mine over theirs, run by run (the two were measured moments apart); kNone
// where either is missing.
std::vector<double> Ratios(const std::vector<double>& mine, const std::vector<double>& theirs);
// A figure with its decimals, "-" when missing.
std::string Cell(double value, int decimals);
// "median (lowest to highest)" of the ratios present; "-" when none is.
std::string RatioSummary(const std::vector<double>& ratios);
// Every run's ratio, "-" where it is missing.
std::string EachRun(const std::vector<double>& ratios);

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

// A counter of the kernel's TcpExt statistics (ListenOverflows, ...), or -1.
long TcpExtCounter(std::string_view name);

// A listening socket on 127.0.0.1 with an ephemeral port (non-blocking).
platform::UniqueFd ListenLoopback(int* port);

// The pending error of a socket (SO_ERROR), 0 when there is none: whether a
// nonblocking connect completed.
int PendingError(int fd);

// Accepts count connections on a bare loop's listener, in the order they
// come, waiting until the deadline at most (fewer when it passes).
std::vector<platform::UniqueFd> AcceptAll(int listener, std::size_t count, Clock::time_point deadline);
// What a bare poll loop watches of them: each for reading.
std::vector<pollfd> ReadPollFds(const std::vector<platform::UniqueFd>& connections);
// The port a connected socket's peer sends from.
std::uint16_t RemotePort(int fd);

// Deterministic pseudo-random bytes (splitmix64): the same seed gives the
// same bytes.
std::string RandomBytes(std::size_t size, std::uint64_t seed);

// Writes all of data to fd (blocking); false on an error.
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads exactly size bytes from fd, waiting until the deadline at most.
bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline);

// The full path of a program found on PATH.
std::optional<std::string> FindProgram(const std::string& name);

// Median of a non-empty list.
double Median(std::vector<double> values);

// Fixed-point text of a value.
std::string Fixed(double value, int decimals);

// The console's log kept in the program's own log store, as the window's log
// view keeps it (a block's hex line derived from the block's bytes when it is
// shown), with nothing drawn. HexLines::kStoredAsText keeps the hex line's
// text instead, the way a text widget would.
class StoreLog final : public console::LogView {
 public:
  enum class HexLines { kDerived, kStoredAsText };

  explicit StoreLog(HexLines mode = HexLines::kDerived) : mode_(mode) {}

  const log_view::LogStore& Store() const { return store_; }
  std::size_t Count() const { return store_.size(); }
  // The entry's text as the log shows it.
  platform::ByteString Text(std::size_t index) const;

 protected:
  void DoAdd(const platform::ByteString& entry) override { store_.Add(entry); }
  void DoAddHexLine(const platform::ByteString& block) override;
  char* DoBlockRoom(std::size_t most) override;
  void DoAddBlock(std::size_t size) override;
  void DoClear() override { store_.Clear(); }

 private:
  HexLines mode_;
  log_view::LogStore store_;
};

// Which connection each read event comes from, found beside the console's
// handlers without changing them. Connections are numbered in the order
// they are accepted, and around each read event on_read(number, read) runs,
// where read() runs the console's own handler; number is kUnknownConnection
// for a connection accepted before the tracker was made. A template, so that
// the read path takes no indirect call more than the console's own.
inline constexpr std::uint32_t kUnknownConnection = UINT32_MAX;

template <class OnRead>
class ReadTracker {
 public:
  ReadTracker(platform::TServerSocket& server, OnRead on_read) : on_read_(std::move(on_read)) {
    using platform::TCustomWinSocket;
    using platform::TObject;
    auto connect = std::move(server.OnClientConnect);
    server.OnClientConnect = [this, connect](TObject* sender, TCustomWinSocket* socket) {
      numbers_[socket] = static_cast<std::uint32_t>(remote_ports_.size());
      remote_ports_.push_back(RemotePort(socket->SocketHandle()));
      connect(sender, socket);
    };
    auto disconnect = std::move(server.OnClientDisconnect);
    server.OnClientDisconnect = [this, disconnect](TObject* sender, TCustomWinSocket* socket) {
      numbers_.erase(socket);
      ++disconnects_;
      disconnect(sender, socket);
    };
    auto read = std::move(server.OnClientRead);
    server.OnClientRead = [this, read](TObject* sender, TCustomWinSocket* socket) {
      const auto number = numbers_.find(socket);
      on_read_(number == numbers_.end() ? kUnknownConnection : number->second, [&] { read(sender, socket); });
    };
  }
  ReadTracker(const ReadTracker&) = delete;
  ReadTracker& operator=(const ReadTracker&) = delete;

  std::size_t Accepted() const { return remote_ports_.size(); }
  std::size_t Disconnects() const { return disconnects_; }
  // The port each connection's peer sends from, by number.
  const std::vector<std::uint16_t>& RemotePorts() const { return remote_ports_; }

 private:
  OnRead on_read_;
  std::unordered_map<const platform::TCustomWinSocket*, std::uint32_t> numbers_;
  std::vector<std::uint16_t> remote_ports_;
  std::size_t disconnects_ = 0;
};

// A process started from a program file, with the environment env (this
// process's own when empty); its standard input from /dev/null when
// no_input, its standard output to stdout_fd when that is given, and both
// output streams to /dev/null when quiet. Descriptors that are not
// close-on-exec are inherited. Returns the process id, or -1.
struct SpawnOptions {
  std::vector<std::string> env;
  bool no_input = false;
  int stdout_fd = -1;
  bool quiet = false;
};
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options = {});

// Sends signal to a process and waits for it to end; after grace, kills it.
void StopProcess(pid_t pid, int signal = SIGTERM, Clock::duration grace = std::chrono::seconds(5));

// An Xvfb of the benchmark's own (the program file given), on a display
// number it picks itself; Display() is empty when it did not start within
// ten seconds. Destroying it stops the server.
class Xvfb {
 public:
  explicit Xvfb(const std::string& program);
  ~Xvfb() { StopProcess(pid_); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Connections opened all at once with non-blocking connects.
struct ConnectBurst {
  std::vector<int> fds;  // every socket made, the failed ones too; the caller closes them
  int completed = 0;     // handshakes that completed
  int failed = 0;        // sockets or connects that failed, or did not complete in time
  Clock::duration issuing{};     // from the first connect call until the last one returned
  Clock::duration connecting{};  // from the first connect call until the last handshake completed
};

// Opens count connections to port on 127.0.0.1 at once and waits, for wait
// at most, until every handshake has completed or failed. With sources > 0
// they come from that many loopback addresses (127.0.0.2 up), the port
// picked at connect time: from one address, more connections to one port
// than about half the ephemeral range make every connect call search the
// range. With 0, from 127.0.0.1.
ConnectBurst ConnectAtOnce(int port, int count, int sources, Clock::duration wait);

// Waits until every nonblocking connect in pending (each polled for POLLOUT)
// has completed, its socket writable without an error, or failed, counting
// each in completed or failed; those still pending at the deadline count as
// failed.
void AwaitConnects(std::vector<pollfd> pending, Clock::time_point deadline, int& completed, int& failed);

// A table in Markdown, columns padded so that it reads in a terminal too.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  bool Empty() const { return rows_.empty(); }
  std::string Render() const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// A helper process forked with a command pipe to it and a reply pipe from
// it. The child runs body(commands, replies) and exits; destroying this
// closes the command pipe, which tells the child to finish, and waits for it.
class ForkedProcess {
 public:
  explicit ForkedProcess(const std::function<void(int commands, int replies)>& body);
  ~ForkedProcess();
  ForkedProcess(const ForkedProcess&) = delete;
  ForkedProcess& operator=(const ForkedProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int Commands() const { return commands_.Get(); }
  int Replies() const { return replies_.Get(); }

 private:
  int pid_ = -1;
  platform::UniqueFd commands_;
  platform::UniqueFd replies_;
};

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
