#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace micwho::platform {

// One message of a netlink answer: its header, copied out, and its bytes,
// header included, every one of them inside what was received.
struct NetlinkMessage {
  nlmsghdr header;
  std::string_view bytes;
};

// The messages of one received answer, however their lengths lie: one that
// claims less than its header or runs past the bytes received ends the list.
std::vector<NetlinkMessage> netlinkMessages(std::string_view received);

// One exchange with the kernel's socket diagnostics (NETLINK_SOCK_DIAG): the
// requests go out in one message buffer and every answer is handed to
// onAnswer, until `answers` have come (exact lookups answer once each, a
// found socket or an error) or, for a dump, until the kernel says it is done.
// False when the kernel could not be asked or its answer was cut short.
bool exchangeWithSocketDiagnostics(std::string_view requests, std::size_t answers,
                                   const std::function<void(const NetlinkMessage&)>& onAnswer);

// What exact lookups ask for when they want every answer, dumps included.
inline constexpr std::size_t kUntilDone = 0;

}  // namespace micwho::platform
