#pragma once

// Handing a descriptor to another process over a unix socket (SCM_RIGHTS),
// as the recorders in the live tests hand over their connections.
#include <sys/socket.h>

#include <cstring>

namespace micwho::testing {

// One byte, with room for one descriptor beside it.
struct OneByteMessage {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};

  OneByteMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
  }
  OneByteMessage(const OneByteMessage&) = delete;
  OneByteMessage& operator=(const OneByteMessage&) = delete;
};

// False when it could not be sent.
inline bool sendDescriptor(int over, int fd) {
  OneByteMessage sent;
  cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return fd >= 0 && sendmsg(over, &sent.message, 0) == 1;
}

// The descriptor received, or -1.
inline int receiveDescriptor(int over) {
  OneByteMessage received;
  if (recvmsg(over, &received.message, 0) != 1 || CMSG_FIRSTHDR(&received.message) == nullptr) {
    return -1;
  }
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&received.message)), sizeof fd);
  return fd;
}

}  // namespace micwho::testing
