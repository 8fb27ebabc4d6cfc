#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

struct nlmsghdr;

namespace micwho::platform {

// One exchange with the kernel's socket diagnostics (NETLINK_SOCK_DIAG): the
// requests go out in one message buffer and every answer is handed to
// onAnswer, until `answers` have come (exact lookups answer once each, a
// found socket or an error) or, for a dump, until the kernel says it is done.
// False when the kernel could not be asked or its answer was cut short.
bool exchangeWithSocketDiagnostics(std::string_view requests, std::size_t answers,
                                   const std::function<void(const nlmsghdr&)>& onAnswer);

// What exact lookups ask for when they want every answer, dumps included.
inline constexpr std::size_t kUntilDone = 0;

}  // namespace micwho::platform
