// The resident memory of this process, as /proc/self tells it: for the rows
// that show an operation's peak. No state of its own; any thread.

#pragma once

#include <cstdint>
#include <string>

namespace TolvaneBenchmarks
{
  // Kilobytes of one line of /proc/self/status ("VmRSS", "VmHWM")
  uint64_t StatusKiB(const std::string& field);

  // From here on VmHWM tells the peak since now
  void ResetPeakResidentMemory();
} // namespace TolvaneBenchmarks
