// Whatever the socket diagnostics answer, reading it stays inside the bytes
// received and gives no more sockets than records fit in them.
#include <linux/netlink.h>
#include <linux/unix_diag.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/unix_socket_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An allocation of exactly the answer's size, aligned as the receive
  // buffer is, so that any read past its end is seen.
  const std::unique_ptr<char[]> answer(new char[size]);
  if (size > 0) std::memcpy(answer.get(), data, size);
  std::vector<micwho::platform::UnixSocket> sockets;
  micwho::platform::parseUnixDiagAnswer(std::string_view(answer.get(), size), sockets);
  if (sockets.size() > size / NLMSG_LENGTH(sizeof(unix_diag_msg))) std::abort();
  for (const auto& socket : sockets) {
    if (socket.name.size() > size) std::abort();
  }
  return 0;
}
