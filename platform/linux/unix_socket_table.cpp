#include "platform/linux/unix_socket_table.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/posix/file_descriptor.h"

namespace micwho::platform {
namespace {

bool sendDumpRequest(int fd) {
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = 1U << TCP_ESTABLISHED;
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_VFS | UDIAG_SHOW_PEER;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

// Netlink messages and attributes start on four-byte boundaries.
constexpr std::size_t aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// One message of the answer, its header included.
UnixSocket parseRecord(std::string_view record) {
  unix_diag_msg message;
  std::memcpy(&message, record.data() + NLMSG_HDRLEN, sizeof message);
  UnixSocket socket;
  socket.inode = message.udiag_ino;
  const char* at = record.data() + NLMSG_HDRLEN + aligned(sizeof message);
  const char* end = record.data() + record.size();
  while (static_cast<std::size_t>(end - at) >= sizeof(nlattr)) {
    nlattr attribute;
    std::memcpy(&attribute, at, sizeof attribute);
    if (attribute.nla_len < sizeof attribute ||
        attribute.nla_len > static_cast<std::size_t>(end - at)) {
      break;
    }
    const char* payload = at + aligned(sizeof attribute);
    const std::size_t length = attribute.nla_len - aligned(sizeof attribute);
    switch (attribute.nla_type) {
      case UNIX_DIAG_NAME:
        // An abstract name starts with a zero byte; it is kept as it is.
        socket.name.assign(payload, length);
        break;
      case UNIX_DIAG_VFS:
        if (length >= sizeof(unix_diag_vfs)) {
          unix_diag_vfs file;
          std::memcpy(&file, payload, sizeof file);
          socket.boundFile = (std::uint64_t{file.udiag_vfs_dev} << 32) | file.udiag_vfs_ino;
        }
        break;
      case UNIX_DIAG_PEER:
        if (length >= sizeof socket.peer) std::memcpy(&socket.peer, payload, sizeof socket.peer);
        break;
      default: break;
    }
    at += std::min(aligned(attribute.nla_len), static_cast<std::size_t>(end - at));
  }
  return socket;
}

}  // namespace

// Each message is copied out before it is read, so that no byte is read
// where the answer does not reach, however its lengths lie.
DumpAnswer parseUnixDiagAnswer(std::string_view bytes, std::vector<UnixSocket>& sockets) {
  while (bytes.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > bytes.size()) break;
    if (header.nlmsg_type == NLMSG_DONE) return DumpAnswer::done;
    if (header.nlmsg_type == NLMSG_ERROR) return DumpAnswer::failed;
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header.nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
      sockets.push_back(parseRecord(bytes.substr(0, header.nlmsg_len)));
    }
    bytes.remove_prefix(std::min<std::size_t>(aligned(header.nlmsg_len), bytes.size()));
  }
  return DumpAnswer::more;
}

std::optional<std::vector<UnixSocket>> connectedUnixSockets() {
  const FileDescriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0 || !sendDumpRequest(fd.get())) return std::nullopt;

  std::vector<UnixSocket> sockets;
  std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t received = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return std::nullopt;
    switch (parseUnixDiagAnswer(std::string_view(buffer.data(), static_cast<std::size_t>(received)),
                                sockets)) {
      case DumpAnswer::done: return sockets;
      case DumpAnswer::failed: return std::nullopt;
      case DumpAnswer::more: break;
    }
  }
}

}  // namespace micwho::platform
