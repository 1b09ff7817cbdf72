/*
 * Reads and resets this process's memory counters through the kernel's text files under
 * /proc/self.
 */
#include "ProcessMemory.h"

#include <fstream>
#include <stdexcept>

namespace TolvaneBenchmarks
{
  uint64_t StatusKiB(const std::string& field)
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
      // The colon makes the whole name match, not a prefix of it.
      if (line.compare(0, field.size() + 1, field + ":") == 0)
      {
        // stoull skips the padding and stops before the unit.
        return std::stoull(line.substr(field.size() + 1));
      }
    }
    throw std::runtime_error("No " + field + " in /proc/self/status");
  }


  void ResetPeakResidentMemory()
  {
    std::ofstream clear("/proc/self/clear_refs");
    // Flushed here so that a refused write shows in the check below.
    clear << "5" << std::flush;
    if (!clear)
    {
      throw std::runtime_error("Cannot reset the peak resident memory through /proc/self/clear_refs");
    }
  }
} // namespace TolvaneBenchmarks
