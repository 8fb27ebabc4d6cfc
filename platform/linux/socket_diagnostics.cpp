/*
 * Sends ready-made netlink requests over a socket opened for that one exchange and hands each
 * message that comes back to a callback. netlinkMessages cuts every datagram into messages whose
 * views point into the receive buffer, so a callback must copy what it wants to keep before the
 * next recv overwrites it.
 */
#include "platform/linux/socket_diagnostics.h"

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/posix/file_descriptor.h"

namespace micwho::platform {

std::vector<NetlinkMessage> netlinkMessages(std::string_view received) {
  std::vector<NetlinkMessage> messages;
  while (received.size() >= sizeof(nlmsghdr)) {
    NetlinkMessage message{};
    std::memcpy(&message.header, received.data(), sizeof message.header);
    const std::size_t length = message.header.nlmsg_len;
    // A length of 0 would keep the loop on the same message for ever, and one past the end would
    // describe bytes that did not arrive.
    if (length < sizeof(nlmsghdr) || length > received.size()) break;
    message.bytes = received.substr(0, length);
    messages.push_back(message);
    // The last message's padding may be missing.
    received.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(length), received.size()));
  }
  return messages;
}

bool exchangeWithSocketDiagnostics(std::string_view requests, std::size_t answers,
                                   const std::function<void(const NetlinkMessage&)>& onAnswer) {
  const FileDescriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return false;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), requests.data(), requests.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(requests.size())) {
    return false;
  }
  std::size_t answered = 0;
  std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t received = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    for (const NetlinkMessage& message :
         netlinkMessages(std::string_view(buffer.data(), static_cast<std::size_t>(received)))) {
      if (message.header.nlmsg_type == NLMSG_DONE) return true;
      // A dump that fails says so once; an exact lookup's error is its answer.
      if (message.header.nlmsg_type == NLMSG_ERROR && answers == kUntilDone) return false;
      onAnswer(message);
      // Errors count as answers here: of three lookups with one failing, the third message still
      // ends the exchange. A count of 0 means kUntilDone, so a caller with no lookups to make
      // would wait as if for a dump.
      if (answers != kUntilDone && ++answered == answers) return true;
    }
  }
}

}  // namespace micwho::platform
