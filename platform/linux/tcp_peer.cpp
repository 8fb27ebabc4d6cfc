#include "platform/linux/tcp_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <cstring>
#include <string_view>

#include "platform/linux/socket_diagnostics.h"

namespace micwho::platform {
namespace {

// Port and address of an IPv4 or IPv6 socket address, in network order, as
// the diagnostics take them.
bool place(const sockaddr_storage& address, __be16& port, __be32 (&words)[4]) {
  if (address.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    port = v4.sin_port;
    std::memcpy(&words[0], &v4.sin_addr, sizeof v4.sin_addr);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    port = v6.sin6_port;
    std::memcpy(words, &v6.sin6_addr, sizeof v6.sin6_addr);
    return true;
  }
  return false;
}

}  // namespace

std::optional<LocalTCPEnd> localTCPPeer(const sockaddr_storage& local,
                                        const sockaddr_storage& remote) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(remote.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The client's socket has the client's address as its source.
  inet_diag_sockid& id = message.request.id;
  if (local.ss_family != remote.ss_family || !place(remote, id.idiag_sport, id.idiag_src) ||
      !place(local, id.idiag_dport, id.idiag_dst)) {
    return std::nullopt;
  }
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  std::optional<LocalTCPEnd> found;
  exchangeWithSocketDiagnostics(
      std::string_view(reinterpret_cast<const char*>(&message), sizeof message), 1,
      [&](const NetlinkMessage& reply) {
        if (reply.header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            reply.bytes.size() < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          return;
        }
        inet_diag_msg answer;
        std::memcpy(&answer, reply.bytes.data() + NLMSG_HDRLEN, sizeof answer);
        // A socket that has no file any more (closed, in TIME_WAIT) has inode 0.
        if (answer.idiag_inode != 0) found = LocalTCPEnd{answer.idiag_inode, answer.idiag_uid};
      });
  return found;
}

}  // namespace micwho::platform
