// Letting go of a directory watch's queue without waiting for it.
#pragma once

namespace platform {

// Closes an inotify descriptor; its watches are retired in the kernel's own
// time, not the caller's.
void ReleaseWatchQueue(int queue);

}  // namespace platform
