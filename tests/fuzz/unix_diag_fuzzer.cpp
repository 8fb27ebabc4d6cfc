// Whatever the socket diagnostics answer, reading it stays inside the bytes
// received and gives no more sockets than records fit in them.
#include <linux/netlink.h>
#include <linux/unix_diag.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/linux/socket_diagnostics.h"
#include "platform/linux/unix_socket_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An allocation of exactly the answer's size, so that any read past its end
  // is seen.
  const std::unique_ptr<char[]> answer(new char[size]);
  if (size > 0) std::memcpy(answer.get(), data, size);
  std::size_t sockets = 0;
  for (const auto& message :
       micwho::platform::netlinkMessages(std::string_view(answer.get(), size))) {
    if (message.bytes.data() < answer.get() ||
        message.bytes.data() + message.bytes.size() > answer.get() + size) {
      std::abort();
    }
    const std::optional<micwho::platform::UnixSocket> socket =
        micwho::platform::unixSocketIn(message);
    if (!socket) continue;
    ++sockets;
    if (socket->name.size() > message.bytes.size()) std::abort();
  }
  if (sockets > size / NLMSG_LENGTH(sizeof(unix_diag_msg))) std::abort();
  return 0;
}
