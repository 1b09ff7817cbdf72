// Shows, while the plug-in waits for its database, what it waits for: the
// driver's cause once, then each failed attempt of the plug-in's cycle with
// the time to the next. It reads the plug-in's log lines as they arrive (the
// plug-in says no more than that while it waits). Not thread-safe; the
// plug-in logs on the tool's one thread.

#pragma once

#include "Console.h"

#include <Host/HostServices.h>

#include <set>
#include <string>

namespace OdbcStorageTool
{
  class DatabaseWaitReporter
  {
  public:
    // attempts and interval: of the plug-in's cycle, from the configuration
    DatabaseWaitReporter(Console& console, unsigned int attempts, unsigned int interval);

    DatabaseWaitReporter(const DatabaseWaitReporter&) = delete;
    DatabaseWaitReporter& operator=(const DatabaseWaitReporter&) = delete;

    // Where the cause is printed anyway (check's report), it is left out here.
    void SetShowsCause(bool showsCause)
    {
      showsCause_ = showsCause;
    }

    // A new storage call: its attempts count from 1 again.
    void StartCall()
    {
      failedAttempts_ = 0;
    }

    void OnLog(const TolvaneHost::LogEntry& entry);

    // The driver's words on the last failed connection, "" when none failed.
    const std::string& GetCause() const
    {
      return cause_;
    }

  private:
    Console& console_;
    unsigned int attempts_;
    unsigned int interval_;
    bool showsCause_;
    unsigned int failedAttempts_; // of the current call
    std::string cause_;
    std::set<std::string> causesShown_; // each printed once in the program's life
  };

  // The driver's diagnostics of a failed connection in this log line, or "".
  std::string FindConnectionCause(const std::string& message);
}
