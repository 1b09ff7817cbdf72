/*
 * Routes the log into a vector for the lifetime of the recorder: the constructor installs it as
 * the output, Write appends, and the destructor uninstalls it.
 */
#include "LogRecorder.h"

#include <algorithm>

namespace TolvaneDatabases
{
  std::ostream& operator<< (std::ostream& stream,
                            const LogEntry& entry)
  {
    return stream << Tolvane::Logging::EnumerationToString(entry.level) << " \"" << entry.text << "\"";
  }


  LogRecorder::LogRecorder()
  {
    Tolvane::Logging::SetOutput(this);
    Tolvane::Logging::EnableTraceLevel(true);
  }


  LogRecorder::~LogRecorder()
  {
    Tolvane::Logging::EnableInfoLevel(false);
    // Drops the pointer to this object, so that no later entry is written to a destroyed recorder.
    Tolvane::Logging::SetOutput(nullptr);
  }


  void LogRecorder::Write(Tolvane::Logging::LogLevel level,
                          const std::string& message)
  {
    entries_.push_back(LogEntry{ level, message });
  }


  size_t LogRecorder::Count(Tolvane::Logging::LogLevel level,
                            const std::string& text) const
  {
    return std::count(entries_.begin(), entries_.end(), LogEntry{ level, text });
  }
}
