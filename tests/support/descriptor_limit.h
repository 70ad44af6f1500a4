// Descriptors exhausted for the test process: while a DescriptorLimit lives,
// every new socket, file or pipe fails (EMFILE), as when a process has used
// up its limit; descriptors already open keep working. On Linux the soft
// RLIMIT_NOFILE is lowered to the lowest free descriptor number; Windows has
// no such per-process limit a test can lower, so there it does nothing.
// Made and ended on one thread; other threads feel it while it lives.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace testing_support {

// UBSan's vptr check makes a pipe to test whether a vtable can be read; with
// no descriptor left it fails, and the check reports a sound object as having
// an invalid vptr. So the UBSan build cannot exhaust descriptors; the
// ThreadSanitizer build runs such tests instead.
#ifdef VARNEL_UBSAN
inline constexpr bool kVptrChecksNeedDescriptors = true;
#else
inline constexpr bool kVptrChecksNeedDescriptors = false;
#endif

// The descriptors (handles on Windows) the test process has open now.
int OpenDescriptorCount();

// The pids of the processes the test process keeps descriptors of: their
// /proc files and their pidfds (of processes not yet reaped), one entry per
// descriptor. None where a process is not watched through descriptors
// (Windows).
std::optional<std::vector<std::uint32_t>> WatchedProcessIds();

class DescriptorLimit {
 public:
  // False where descriptors cannot be exhausted this way (the Windows build).
  static bool Available();

  DescriptorLimit();
  ~DescriptorLimit();  // the limit as it was
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  unsigned long long saved_ = 0;
};

}  // namespace testing_support
