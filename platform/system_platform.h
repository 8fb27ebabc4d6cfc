#pragma once

#include "platform/platform.h"

namespace micwho::platform {

// The services of the system this binary was built for; each backend defines
// it once. Created on first use and kept for the life of the process.
Platform systemPlatform();

}  // namespace micwho::platform
