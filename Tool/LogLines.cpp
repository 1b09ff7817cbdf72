/*
 * Renders log entries as text: FormatLog merges equal entries, drops those not asked for and
 * splits each message into lines, of which only the first gets the level through FormatLine.
 */
#include "LogLines.h"

#include "PluginLogFragments.h"

#include <algorithm>
#include <sstream>

namespace OdbcStorageTool
{
  using TolvaneHost::LogEntry;
  using TolvaneHost::LogLevel;

  std::string FormatLine(const LogEntry& entry)
  {
    std::ostringstream line;
    line << entry;
    return line.str();
  }


  std::vector<std::string> FormatLog(const std::vector<TolvaneHost::LogEntry>& log, bool withInfo)
  {
    // Each distinct entry once, where it first came, with how often it came
    std::vector<std::pair<const LogEntry*, size_t>> distinct;
    // The pairs point into log, which must not change meanwhile. Entries A, B, A give A with 2 and
    // B with 1, in that order.
    for (const LogEntry& entry : log)
    {
      auto same = std::find_if(distinct.begin(), distinct.end(),
                               [&](const std::pair<const LogEntry*, size_t>& seen) { return *seen.first == entry; });
      if (same == distinct.end())
      {
        distinct.emplace_back(&entry, 1);
      }
      else
      {
        same->second++;
      }
    }

    std::vector<std::string> lines;
    for (const auto& [entry, count] : distinct)
    {
      // The time bound is said at every start-up, at warning level: only with the info lines
      const bool startupNote =
          entry->message.rfind(PluginLog::TIME_BOUND, 0) == 0 || entry->message.rfind(PluginLog::NO_TIME_BOUND, 0) == 0;
      if ((entry->level == LogLevel::Info || startupNote) && !withInfo)
      {
        continue;
      }

      std::istringstream text(entry->message);
      std::string line;
      // An empty message still yields one line here, so lines.back() below has an element. A
      // repeated message of two lines carries its count on the second.
      std::getline(text, line);
      lines.push_back(FormatLine({ entry->level, line }));
      while (std::getline(text, line))
      {
        lines.push_back("    " + line);
      }
      if (count > 1)
      {
        lines.back() += " (logged " + std::to_string(count) + " times)";
      }
    }
    return lines;
  }
}
