#include "platform/epoll_set.h"

#include <cerrno>
#include <utility>

#include "platform/errors.h"

namespace platform {
namespace {

// A readiness report names its member by slot and by the slot's generation,
// so a report for a member removed earlier in the batch never reaches a
// member that took its slot.
std::uint64_t Token(EpollSet::Id id, std::uint32_t generation) {
  return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(id);
}

}  // namespace

EpollSet::EpollSet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!epoll_.Valid()) throw SocketApiError(errno, "epoll_create1");
}

EpollSet::~EpollSet() = default;

EpollSet::Id EpollSet::Add(int fd, Callback on_readable, Callback on_writable) {
  Id id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = members_.size();
    members_.emplace_back();
  }
  Member& member = members_[id];
  member.fd = fd;
  member.alive = true;
  member.read = true;
  member.write = false;
  member.hangup = false;
  member.registered = false;
  member.on_readable = std::move(on_readable);
  member.on_writable = std::move(on_writable);

  // A member still holding this number lost its descriptor to a close before
  // it was removed: the kernel dropped that registration with the file, and
  // removing the member later must not take this one's.
  const auto [it, inserted] = by_fd_.try_emplace(fd, id);
  if (!inserted) {
    members_[it->second].registered = false;
    members_[it->second].fd = -1;
    it->second = id;
  }
  try {
    Update(id);
  } catch (...) {
    Remove(id);
    throw;
  }
  return id;
}

void EpollSet::SetRead(Id id, bool enabled) {
  Member& member = members_[id];
  if (member.read == enabled) return;
  member.read = enabled;
  Update(id);
}

void EpollSet::SetWrite(Id id, bool enabled) {
  Member& member = members_[id];
  if (member.write == enabled) return;
  member.write = enabled;
  Update(id);
}

void EpollSet::SetHangUp(Id id, bool enabled) {
  Member& member = members_[id];
  if (member.hangup == enabled) return;
  member.hangup = enabled;
  Update(id);
}

// Brings the kernel's set in line with what the member wants. A member that
// wants nothing leaves the kernel's set: epoll reports hang-ups and errors
// whatever it is asked for, and a level-triggered report that nobody takes
// would wake the loop again and again.
void EpollSet::Update(Id id) {
  Member& member = members_[id];
  if (member.fd < 0) return;
  const std::uint32_t events = (member.read ? std::uint32_t{EPOLLIN} : 0U) | (member.write ? std::uint32_t{EPOLLOUT} : 0U) |
                               (member.hangup ? std::uint32_t{EPOLLRDHUP} : 0U);
  if (events == 0) {
    if (member.registered) {
      // Fails only when the descriptor is gone, which took the registration.
      ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, member.fd, nullptr);
      member.registered = false;
    }
    return;
  }
  epoll_event event{};
  event.events = events;
  event.data.u64 = Token(id, member.generation);
  int op = member.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(epoll_.Get(), op, member.fd, &event) != 0) {
    const int error = errno;
    // The registration the other way round: added behind our back (the same
    // descriptor was closed and reopened under a member we still thought
    // registered), or dropped with a descriptor that is open again.
    op = op == EPOLL_CTL_ADD && error == EEXIST ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if ((error != EEXIST && error != ENOENT) || ::epoll_ctl(epoll_.Get(), op, member.fd, &event) != 0) {
      throw SocketApiError(error, "epoll_ctl");
    }
  }
  member.registered = true;
}

void EpollSet::Remove(Id id) {
  Member& member = members_[id];
  if (!member.alive) return;
  if (member.registered) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, member.fd, nullptr);
  if (member.fd >= 0) by_fd_.erase(member.fd);
  member.alive = false;
  member.registered = false;
  member.read = false;
  member.write = false;
  member.hangup = false;
  member.fd = -1;
  ++member.generation;
  if (depth_ > 0) {
    // The callback running may be this member's own: leave it untouched
    // until the batch is over.
    released_.push_back(id);
  } else {
    Release(id);
  }
}

void EpollSet::Release(Id id) {
  members_[id].on_readable = nullptr;
  members_[id].on_writable = nullptr;
  free_.push_back(id);
}

std::size_t EpollSet::Dispatch(const Runner& run, int max_events, int wait_ms) {
  // A callback that runs the loop again starts a batch of its own; it must
  // not disturb the list of the batch it is part of.
  std::vector<epoll_event> nested;
  std::vector<epoll_event>& events = depth_ == 0 ? events_ : nested;
  events.resize(static_cast<std::size_t>(max_events > 0 ? max_events : 1));
  const int ready = ::epoll_wait(epoll_.Get(), events.data(), static_cast<int>(events.size()), wait_ms);
  if (ready <= 0) return 0;

  struct Batch {
    EpollSet& set;
    explicit Batch(EpollSet& s) : set(s) {
      ++set.depth_;
      ++set.batches_;
    }
    ~Batch() {
      if (--set.depth_ > 0) return;  // the outermost batch frees what was removed
      for (const Id id : set.released_) set.Release(id);
      set.released_.clear();
    }
  } batch(*this);
  const unsigned this_batch = batches_;

  for (std::size_t k = 0; k < static_cast<std::size_t>(ready); ++k) {
    const std::uint64_t token = events[k].data.u64;
    const Id id = static_cast<std::uint32_t>(token);
    const auto generation = static_cast<std::uint32_t>(token >> 32);
    const std::uint32_t happened = events[k].events;
    // Earlier callbacks of this batch may have removed this member or
    // changed what it wants.
    Member& member = members_[id];
    if (!member.alive || member.generation != generation) continue;
    const bool readable = (happened & (EPOLLIN | EPOLLHUP | EPOLLERR)) && member.read;
    const bool hung_up = (happened & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && member.hangup;
    if (readable || hung_up) run(member.on_readable);
    if (batches_ != this_batch) break;  // a nested batch has taken newer reports; the rest may be stale
    if (!member.alive || member.generation != generation) continue;
    if ((happened & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && member.write) run(member.on_writable);
    if (batches_ != this_batch) break;
  }
  return static_cast<std::size_t>(ready);
}

}  // namespace platform
