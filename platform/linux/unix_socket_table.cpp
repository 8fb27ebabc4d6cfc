/*
 * Asks the kernel's socket diagnostics about unix sockets over netlink and turns each answer into
 * a UnixSocket. A question goes out either as one dump of every socket or as batches of exact
 * lookups by inode, and both kinds of answer pass through unixSocketIn and parseRecord.
 * UnixSocketTable chooses between the two by how much it has asked already, and keeps what it
 * learns, absences included, so that later calls are answered from memory.
 */
#include "platform/linux/unix_socket_table.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/linux/socket_diagnostics.h"

namespace micwho::platform {
namespace {

// Sent as raw bytes. Its size is a multiple of four, so several in a row form a valid run of
// netlink messages without padding between them.
struct Request {
  nlmsghdr header;
  unix_diag_req request;
};

constexpr std::uint32_t kShown =
    UDIAG_SHOW_NAME | UDIAG_SHOW_VFS | UDIAG_SHOW_PEER | UDIAG_SHOW_UID;

// Netlink attributes start on four-byte boundaries.
constexpr std::size_t aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// The caller must have checked that the record holds a whole unix_diag_msg, as unixSocketIn does.
// Attributes that are missing or too short leave the socket's defaults.
UnixSocket parseRecord(std::string_view record) {
  unix_diag_msg message;
  std::memcpy(&message, record.data() + NLMSG_HDRLEN, sizeof message);
  UnixSocket socket;
  socket.inode = message.udiag_ino;
  socket.type = message.udiag_type;
  // Unix sockets report their state with TCP's numbers.
  socket.listening = message.udiag_state == TCP_LISTEN;
  const char* at = record.data() + NLMSG_HDRLEN + aligned(sizeof message);
  const char* end = record.data() + record.size();
  while (static_cast<std::size_t>(end - at) >= sizeof(nlattr)) {
    nlattr attribute;
    std::memcpy(&attribute, at, sizeof attribute);
    // A length below the header's would make the subtraction below wrap around, and one beyond the
    // record would read past its end. What was parsed before it is kept.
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
          // Widened before the shift, which would be undefined on 32 bits: device 1 and inode 5
          // give 0x100000005.
          socket.boundFile = (std::uint64_t{file.udiag_vfs_dev} << 32) | file.udiag_vfs_ino;
        }
        break;
      case UNIX_DIAG_PEER:
        if (length >= sizeof socket.peer) std::memcpy(&socket.peer, payload, sizeof socket.peer);
        break;
      case UNIX_DIAG_UID:
        if (length >= sizeof(std::uint32_t)) {
          std::uint32_t uid = 0;
          std::memcpy(&uid, payload, sizeof uid);
          socket.uid = uid;
        }
        break;
      default: break;
    }
    // The last attribute may lack its padding. With 13 bytes left and a length of 13, the aligned
    // step of 16 is cut to 13, so `at` stops at `end` and the loop's unsigned difference cannot
    // wrap.
    at += std::min(aligned(attribute.nla_len), static_cast<std::size_t>(end - at));
  }
  return socket;
}

}  // namespace

std::string listenerPathOf(std::string_view name) {
  // "/run/a\0" becomes "/run/a"; without a zero, find gives npos and the whole name stays.
  if (!name.empty() && name.front() != '\0') name = name.substr(0, name.find('\0'));
  return std::string(name);
}

std::optional<UnixSocket> unixSocketIn(const NetlinkMessage& message) {
  if (message.header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      message.bytes.size() < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
    return std::nullopt;
  }
  return parseRecord(message.bytes);
}

std::optional<std::vector<UnixSocket>> allUnixSockets() {
  Request message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0U;
  message.request.udiag_show = kShown;
  std::vector<UnixSocket> sockets;
  const bool answered = exchangeWithSocketDiagnostics(
      std::string_view(reinterpret_cast<const char*>(&message), sizeof message), kUntilDone,
      [&](const NetlinkMessage& answer) {
        if (std::optional<UnixSocket> socket = unixSocketIn(answer)) {
          sockets.push_back(std::move(*socket));
        }
      });
  // A listing that broke off is dropped whole, so a partial one is never taken for complete.
  if (!answered) return std::nullopt;
  // UnixSocketTable::find searches this list by bisection and relies on the order.
  std::sort(sockets.begin(), sockets.end(),
            [](const UnixSocket& a, const UnixSocket& b) { return a.inode < b.inode; });
  return sockets;
}

std::vector<std::optional<UnixSocket>> unixSocketsByInode(
    const std::vector<std::uint32_t>& inodes) {
  std::vector<std::optional<UnixSocket>> found(inodes.size());
  // The kernel queues every answer on micwho's netlink socket before micwho
  // reads one, and drops those its receive buffer cannot hold: a server with
  // hundreds of clients is asked about a batch at a time.
  constexpr std::size_t kBatch = 64;
  for (std::size_t first = 0; first < inodes.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, inodes.size() - first);
    std::vector<Request> requests(count);
    for (std::size_t i = 0; i < count; ++i) {
      Request& message = requests[i];
      message.header.nlmsg_len = sizeof message;
      message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
      message.header.nlmsg_flags = NLM_F_REQUEST;
      // The sequence number is the index into `found`, across batches: the fourth request of the
      // second batch carries 67. Answers thus find their place even when others are missing.
      message.header.nlmsg_seq = static_cast<std::uint32_t>(first + i);
      message.request.sdiag_family = AF_UNIX;
      message.request.udiag_ino = inodes[first + i];
      message.request.udiag_show = kShown;
      // No cookie: the inode alone names the socket.
      message.request.udiag_cookie[0] = message.request.udiag_cookie[1] = ~0U;
    }
    exchangeWithSocketDiagnostics(std::string_view(reinterpret_cast<const char*>(requests.data()),
                                                   requests.size() * sizeof(Request)),
                                  count, [&](const NetlinkMessage& answer) {
                                    std::optional<UnixSocket> socket = unixSocketIn(answer);
                                    // The number comes from the answer, so it is checked before it
                                    // serves as an index.
                                    if (socket && answer.header.nlmsg_seq < found.size()) {
                                      found[answer.header.nlmsg_seq] = std::move(socket);
                                    }
                                  });
  }
  return found;
}

const std::vector<UnixSocket>* UnixSocketTable::all() {
  if (!listed_) {
    // Set before asking, so a refusal is remembered too and the listing is tried once per table.
    listed_ = true;
    all_ = allUnixSockets();
  }
  return all_ ? &*all_ : nullptr;
}

// Works in three steps: collect the inodes not yet known, settle them from the listing or by exact
// lookups, then answer everything from known_.
std::vector<const UnixSocket*> UnixSocketTable::find(const std::vector<std::uint32_t>& inodes) {
  // No socket has inode 0: a connection's far end that is gone.
  std::vector<std::uint32_t> unknown;
  for (const std::uint32_t inode : inodes) {
    if (inode != 0 && known_.count(inode) == 0 &&
        std::find(unknown.begin(), unknown.end(), inode) == unknown.end()) {
      unknown.push_back(inode);
    }
  }
  // With the default of 16, ten earlier lookups and six new inodes reach the threshold and bring
  // the listing. Once it exists, even a single new inode is sought there first. If it failed,
  // all() is null and every unknown inode goes on to the exact lookups.
  if (!unknown.empty() && (listed_ || lookedUp_ + unknown.size() >= listedFrom_) &&
      all() != nullptr) {
    std::vector<std::uint32_t> unlisted;
    for (const std::uint32_t inode : unknown) {
      const auto listed = std::lower_bound(
          all_->begin(), all_->end(), inode,
          [](const UnixSocket& socket, std::uint32_t wanted) { return socket.inode < wanted; });
      if (listed != all_->end() && listed->inode == inode) {
        known_.emplace(inode, *listed);
      } else {
        unlisted.push_back(inode);
      }
    }
    unknown = std::move(unlisted);
  }
  std::vector<std::optional<UnixSocket>> answers = unixSocketsByInode(unknown);
  lookedUp_ += unknown.size();
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    // An absent answer is stored as well, so a socket that was gone is not asked about again.
    known_.emplace(unknown[i], std::move(answers[i]));
  }
  std::vector<const UnixSocket*> found;
  for (const std::uint32_t inode : inodes) {
    const auto known = known_.find(inode);
    // The pointers lead into the map's nodes, which later insertions do not move; they hold as
    // long as the table does.
    found.push_back(known != known_.end() && known->second ? &*known->second : nullptr);
  }
  return found;
}

const UnixSocket* UnixSocketTable::find(std::uint32_t inode) {
  // One inode asked gives exactly one element, so front() is valid even when the socket is
  // unknown.
  return find(std::vector<std::uint32_t>{inode}).front();
}

}  // namespace micwho::platform
