#pragma once

#include <chrono>
#include <functional>

namespace micwho::platform {

// Runs work on a thread of its own and waits at most `limit` for it to end.
// For reads that may reach a file system another process serves (FUSE in a
// sandbox's root), which can leave a thread waiting for good: such a thread
// is left behind, and once a few are, further work is not started at all.
// Whatever work hands back must be shared with it, since a thread left
// behind still writes when it ends. False when work did not end in time.
bool finishedWithin(std::chrono::milliseconds limit, std::function<void()> work);

}  // namespace micwho::platform
