// How the process's allocator is set up for a service that runs for months. Called once by the
// entry point, before any other thread starts.
#pragma once

namespace platform::memory {

// Large blocks (a screenshot's pixels, 8 MB at 1920x1080) go back to the
// system when they are freed, and the threads share a few heaps instead of
// one each. On Linux glibc otherwise raises its mmap threshold to the size of
// the first such block freed, serves the next from the heap and keeps it, and
// gives every thread that allocates an arena of its own. Windows' heap
// already returns blocks of that size: nothing to do there.
void SetUpForService();

}  // namespace platform::memory
