#pragma once

#include <string_view>
#include <vector>

namespace micwho::platform {

// The descriptors that an epoll instance of this process watches, as the
// kernel lists them in its fdinfo: how micwho finds the connection that a
// library made and polls through a loop of its own. Empty when it cannot be
// read.
std::vector<int> descriptorsWatchedBy(int epollFD);

// The same, from the text of such an fdinfo.
std::vector<int> watchedDescriptorsIn(std::string_view fdinfo);

}  // namespace micwho::platform
