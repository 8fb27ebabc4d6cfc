#include "platform/linux/tcp_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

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

// A request about TCP sockets of one address family, in every state.
struct TCPRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

TCPRequest tcpRequest(std::uint8_t family, std::uint16_t flags) {
  TCPRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = flags;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  return message;
}

// One exchange of an inet_diag request, each socket it describes handed on.
template <typename Request, typename OnSocket>
void askAboutTCP(const Request& message, std::size_t answers, OnSocket onSocket) {
  exchangeWithSocketDiagnostics(
      std::string_view(reinterpret_cast<const char*>(&message), sizeof message), answers,
      [&](const NetlinkMessage& reply) {
        if (reply.header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            reply.bytes.size() < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          return;
        }
        inet_diag_msg answer;
        std::memcpy(&answer, reply.bytes.data() + NLMSG_HDRLEN, sizeof answer);
        onSocket(answer);
      });
}

// A TCP socket as a listing of the diagnostics gives it.
struct ListedTCPSocket {
  std::uint32_t inode = 0;
  std::uint32_t uid = 0;
  bool connected = false;
  inet_diag_sockid id{};
};

bool sameEnds(const inet_diag_sockid& a, const inet_diag_sockid& b) {
  return a.idiag_sport == b.idiag_dport && a.idiag_dport == b.idiag_sport &&
         std::memcmp(a.idiag_src, b.idiag_dst, sizeof a.idiag_src) == 0 &&
         std::memcmp(a.idiag_dst, b.idiag_src, sizeof a.idiag_dst) == 0;
}

std::vector<ListedTCPSocket> listTCPSockets(std::uint8_t family) {
  const TCPRequest message = tcpRequest(family, NLM_F_REQUEST | NLM_F_DUMP);
  std::vector<ListedTCPSocket> sockets;
  askAboutTCP(message, kUntilDone, [&](const inet_diag_msg& answer) {
    sockets.push_back(
        {answer.idiag_inode, answer.idiag_uid, answer.idiag_state == TCP_ESTABLISHED, answer.id});
  });
  return sockets;
}

// Each connected socket that `wanted` picks, with the socket at its other
// end where the listing has it.
template <typename Wanted>
std::map<std::uint32_t, AcceptedTCPConnection> tcpPeers(Wanted wanted) {
  std::map<std::uint32_t, AcceptedTCPConnection> peers;
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    const std::vector<ListedTCPSocket> sockets = listTCPSockets(family);
    for (const ListedTCPSocket& socket : sockets) {
      if (!socket.connected || socket.inode == 0 || !wanted(socket)) continue;
      AcceptedTCPConnection& connection = peers[socket.inode];
      connection.port = ntohs(socket.id.idiag_sport);
      // A socket that has no file any more (closed, in TIME_WAIT) has inode 0.
      const auto other = std::find_if(sockets.begin(), sockets.end(), [&](const auto& s) {
        return s.inode != 0 && s.inode != socket.inode && sameEnds(s.id, socket.id);
      });
      if (other != sockets.end()) connection.client = LocalTCPEnd{other->inode, other->uid};
    }
  }
  return peers;
}

}  // namespace

std::optional<TCPAddresses> addressesOf(int fd) {
  TCPAddresses addresses;
  socklen_t localLength = sizeof addresses.local;
  socklen_t remoteLength = sizeof addresses.remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addresses.local), &localLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&addresses.remote), &remoteLength) != 0) {
    return std::nullopt;
  }
  return addresses;
}

std::map<std::uint32_t, AcceptedTCPConnection> tcpPeersByInode(
    const std::vector<std::uint32_t>& inodes) {
  if (inodes.empty()) return {};
  return tcpPeers([&](const ListedTCPSocket& socket) {
    return std::find(inodes.begin(), inodes.end(), socket.inode) != inodes.end();
  });
}

std::map<std::uint32_t, AcceptedTCPConnection> tcpPeersOnPorts(
    const std::vector<std::uint16_t>& ports, std::uint32_t uid) {
  if (ports.empty()) return {};
  return tcpPeers([&](const ListedTCPSocket& socket) {
    return socket.uid == uid &&
           std::find(ports.begin(), ports.end(), ntohs(socket.id.idiag_sport)) != ports.end();
  });
}

std::optional<LocalTCPEnd> localTCPPeer(const sockaddr_storage& local,
                                        const sockaddr_storage& remote) {
  TCPRequest message = tcpRequest(static_cast<std::uint8_t>(remote.ss_family), NLM_F_REQUEST);
  // The client's socket has the client's address as its source.
  inet_diag_sockid& id = message.request.id;
  if (local.ss_family != remote.ss_family || !place(remote, id.idiag_sport, id.idiag_src) ||
      !place(local, id.idiag_dport, id.idiag_dst)) {
    return std::nullopt;
  }
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  std::optional<LocalTCPEnd> found;
  askAboutTCP(message, 1, [&](const inet_diag_msg& answer) {
    // A socket that has no file any more (closed, in TIME_WAIT) has inode 0.
    if (answer.idiag_inode != 0) found = LocalTCPEnd{answer.idiag_inode, answer.idiag_uid};
  });
  return found;
}

}  // namespace micwho::platform
