// Records the library's log entries, TRACE included, while no host context is
// installed. One at a time; when it ends the levels go back to their defaults
// and errors and warnings go to the test's standard error.

#pragma once

#include <Core/Logging.h>

#include <ostream>
#include <string>
#include <vector>

namespace TolvaneTestSupport
{
  struct LogEntry
  {
    Tolvane::Logging::LogLevel level;
    std::string text;

    bool operator==(const LogEntry& other) const
    {
      return level == other.level && text == other.text;
    }
  };

  std::ostream& operator<<(std::ostream& stream, const LogEntry& entry);

  // Errors and warnings to the test's standard error: the output outside a recording.
  Tolvane::Logging::ILogOutput& StandardErrorLog();

  class LogRecorder : public Tolvane::Logging::ILogOutput
  {
  public:
    LogRecorder();

    ~LogRecorder() override;

    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    void Write(Tolvane::Logging::LogLevel level, const std::string& message) override;

    const std::vector<LogEntry>& GetEntries() const
    {
      return entries_;
    }

    size_t Count(Tolvane::Logging::LogLevel level, const std::string& text) const;

    bool Contains(Tolvane::Logging::LogLevel level, const std::string& text) const
    {
      return Count(level, text) != 0;
    }

    // The first entry of the level that begins with the prefix; empty if none.
    std::string FindFirst(Tolvane::Logging::LogLevel level, const std::string& prefix) const;

    // Every entry with its level, one per line.
    std::string GetText() const;

    void Clear()
    {
      entries_.clear();
    }

  private:
    std::vector<LogEntry> entries_;
  };
} // namespace TolvaneTestSupport
