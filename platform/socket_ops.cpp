#include "platform/socket_ops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace platform::sockets {

UniqueFd OpenListener(int port, const char** failed_api) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    *failed_api = "socket";
    return fd;
  }
  // Lets Close and then Open take the port again at once while old
  // connections sit in TIME_WAIT; a port another socket listens on still fails.
  const int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Urgent bytes arrive in the stream like any other byte (accepted sockets
  // inherit this). Otherwise the socket polls readable while FIONREAD stops
  // at the urgent mark and reports nothing to read.
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *failed_api = "bind";
    const int error = errno;
    fd.Reset();
    errno = error;
    return fd;
  }
  // The kernel caps the backlog at net.core.somaxconn.
  if (::listen(fd.Get(), INT_MAX) != 0) {
    *failed_api = "listen";
    const int error = errno;
    fd.Reset();
    errno = error;
    return fd;
  }
  return fd;
}

int Accept(int listen_fd) { return ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

ssize_t Receive(int fd, void* buffer, std::size_t length) { return ::recv(fd, buffer, length, 0); }

ssize_t Peek(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
}

ssize_t Send(int fd, const void* data, std::size_t length) { return ::send(fd, data, length, MSG_NOSIGNAL); }

int Available(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return -1;
  return count;
}

int LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace platform::sockets
