#pragma once

#include <functional>
#include <string_view>

#include "platform/process_services.h"

namespace micwho::platform {

// Writes all of bytes to the stream called `name` ("standard output"), each
// request through writeOnce, which hands the system what it takes now and
// answers like write(2). Where it takes nothing, awaitRoom waits for the
// reader to make room, or tells why the wait ended early.
WriteResult writeWhole(std::string_view bytes, const char* name,
                       const std::function<long(std::string_view)>& writeOnce,
                       const std::function<Wake()>& awaitRoom);

}  // namespace micwho::platform
