// Captures the log entries, TRACE included, while no host context is
// installed. One at a time; restores the initial levels when destroyed.

#pragma once

#include <Core/Logging.h>

#include <ostream>
#include <string>
#include <vector>

namespace TolvaneDatabases
{
  struct LogEntry
  {
    Tolvane::Logging::LogLevel  level;
    std::string                 text;

    // Needed by std::count and by comparisons of whole entry lists; level and text must both match
    // exactly.
    bool operator== (const LogEntry& other) const
    {
      return level == other.level && text == other.text;
    }
  };

  // Lets GoogleTest print the entries readably when a comparison fails.
  std::ostream& operator<< (std::ostream& stream,
                            const LogEntry& entry);

  class LogRecorder : public Tolvane::Logging::ILogOutput
  {
  public:
    LogRecorder();

    ~LogRecorder() override;

    void Write(Tolvane::Logging::LogLevel level,
               const std::string& message) override;

    // The reference follows later writes and Clear(), so copy the vector to keep a snapshot.
    const std::vector<LogEntry>& GetEntries() const
    {
      return entries_;
    }

    // Compares the whole text, so a mere fragment of a message is not counted.
    size_t Count(Tolvane::Logging::LogLevel level,
                 const std::string& text) const;

    bool Contains(Tolvane::Logging::LogLevel level,
                  const std::string& text) const
    {
      return Count(level, text) != 0;
    }

    void Clear()
    {
      entries_.clear();
    }

  private:
    std::vector<LogEntry>  entries_;
  };
}
