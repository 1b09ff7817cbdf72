/*
 * Tallies error messages in a map keyed by text, so the lines come out sorted by message; without
 * errors the result is empty.
 */
#include "HostLog.h"

#include <map>

namespace TolvaneTestSupport
{
  std::string DistinctErrors(const TolvaneHost::HostServices& services)
  {
    std::map<std::string, unsigned int> counts;
    for (const std::string& message : services.GetLogMessages(TolvaneHost::LogLevel::Error))
    {
      counts[message]++;
    }
    std::string text;
    for (const auto& count : counts)
    {
      text += "  " + std::to_string(count.second) + " x " + count.first + "\n";
    }
    return text;
  }
}
