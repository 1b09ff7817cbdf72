/*
 * Keeps log entries in memory while a recorder is installed as the logger's output, so that tests
 * can count, search or print them. Construction installs it and destruction hands the output to a
 * standard error writer that passes on just errors and warnings.
 */
#include "LogRecorder.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace TolvaneTestSupport
{
  namespace
  {
    class StandardErrorOutput : public Tolvane::Logging::ILogOutput
    {
    public:
      void Write(Tolvane::Logging::LogLevel level, const std::string& message) override
      {
        if (level == Tolvane::Logging::LogLevel_ERROR || level == Tolvane::Logging::LogLevel_WARNING)
        {
          std::cerr << Tolvane::Logging::EnumerationToString(level) << " " << message << std::endl;
        }
      }
    };
  } // namespace


  Tolvane::Logging::ILogOutput& StandardErrorLog()
  {
    // Built on first use and alive until the program exits, so the logger can hold its address
    // after a recorder is gone.
    static StandardErrorOutput output;
    return output;
  }


  std::ostream& operator<<(std::ostream& stream, const LogEntry& entry)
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
    // The logger was given this object's address, so it must be replaced before the entries are
    // destroyed.
    Tolvane::Logging::SetOutput(&StandardErrorLog());
  }


  void LogRecorder::Write(Tolvane::Logging::LogLevel level, const std::string& message)
  {
    entries_.push_back(LogEntry{ level, message });
  }


  size_t LogRecorder::Count(Tolvane::Logging::LogLevel level, const std::string& text) const
  {
    // Matches level and whole text, unlike the prefix search below.
    return std::count(entries_.begin(), entries_.end(), LogEntry{ level, text });
  }


  std::string LogRecorder::FindFirst(Tolvane::Logging::LogLevel level, const std::string& prefix) const
  {
    for (const LogEntry& entry : entries_)
    {
      // A text shorter than the prefix does not match; an empty prefix matches the first entry of
      // the level.
      if (entry.level == level && entry.text.compare(0, prefix.size(), prefix) == 0)
      {
        return entry.text;
      }
    }
    return std::string();
  }


  std::string LogRecorder::GetText() const
  {
    std::ostringstream text;
    for (const LogEntry& entry : entries_)
    {
      text << Tolvane::Logging::EnumerationToString(entry.level) << " " << entry.text << "\n";
    }
    return text.str();
  }
} // namespace TolvaneTestSupport
