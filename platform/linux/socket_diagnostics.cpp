#include "platform/linux/socket_diagnostics.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "platform/posix/file_descriptor.h"

namespace micwho::platform {

bool exchangeWithSocketDiagnostics(std::string_view requests, std::size_t answers,
                                   const std::function<void(const nlmsghdr&)>& onAnswer) {
  const FileDescriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return false;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), requests.data(), requests.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(requests.size())) {
    return false;
  }
  std::size_t answered = 0;
  alignas(nlmsghdr) std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t received = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    auto length = static_cast<std::uint32_t>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      // A dump that fails says so once; an exact lookup's error is its answer.
      if (header->nlmsg_type == NLMSG_ERROR && answers == kUntilDone) return false;
      onAnswer(*header);
      if (answers != kUntilDone && ++answered == answers) return true;
    }
  }
}

}  // namespace micwho::platform
