// The plug-in's log as the tool prints it. Every line starts as the host
// renders an entry, "[LEVEL] text"; plain functions, no state.

#pragma once

#include <Host/HostServices.h>

#include <string>
#include <vector>

namespace OdbcStorageTool
{
  // "[LEVEL] text", the whole message as logged.
  std::string FormatLine(const TolvaneHost::LogEntry& entry);

  // The plug-in's lines, one "[LEVEL] text" each, continuation lines indented;
  // info lines only when asked for; a line logged again is counted, not repeated.
  std::vector<std::string> FormatLog(const std::vector<TolvaneHost::LogEntry>& log, bool withInfo);
}
