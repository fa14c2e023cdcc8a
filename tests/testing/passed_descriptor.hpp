#pragma once

// One descriptor passed over a Unix stream socket with one byte (SCM_RIGHTS), between a test and
// a program it started. C library only: fixtures that link nothing of ours use it too.

#include <sys/socket.h>

#include <cstring>

namespace tolvo::testing {

// The message that carries one descriptor; `fd` is read from or written to its control part.
struct PassedDescriptor {
  char byte = 'd';
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};

  PassedDescriptor() {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  PassedDescriptor(const PassedDescriptor&) = delete;
  PassedDescriptor& operator=(const PassedDescriptor&) = delete;
};

// Whether `fd` went over `socket`.
inline bool send_descriptor(int socket, int fd) {
  PassedDescriptor passed;
  cmsghdr* header = CMSG_FIRSTHDR(&passed.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(socket, &passed.message, 0) == 1;
}

// The descriptor that came over `socket` (close-on-exec), or -1.
inline int receive_descriptor(int socket) {
  PassedDescriptor passed;
  if (::recvmsg(socket, &passed.message, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&passed.message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

}  // namespace tolvo::testing
