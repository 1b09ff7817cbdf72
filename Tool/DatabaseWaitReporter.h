// Shows, while the plug-in waits for its database, what it waits for: the
// driver's cause once, then each failed attempt of the plug-in's cycle with
// the time to the next. It reads the plug-in's log lines as they arrive (the
// plug-in says no more than that while it waits). Not thread-safe; the
// plug-in logs on the tool's one thread.

#pragma once

#include "Console.h"

#include <Host/HostServices.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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
      spoke_ = false;
    }

    // Whether it said something of the current call's wait. Safe from any thread.
    bool HasSpoken() const
    {
      return spoke_;
    }

    void OnLog(const TolvaneHost::LogEntry& entry);

    // The driver's words on the last failed connection, "" when none failed.
    const std::string& GetCause() const
    {
      return cause_;
    }

    // How long the plug-in waits at most, as it logged it: "120 s (OperationTimeout)",
    // "" before it said. Safe from any thread.
    std::string GetBound() const;

  private:
    Console& console_;
    unsigned int attempts_;
    unsigned int interval_;
    bool showsCause_;
    unsigned int failedAttempts_; // of the current call
    std::atomic<bool> spoke_;     // of the current call's wait
    std::string cause_;
    std::set<std::string> causesShown_; // each printed once in the program's life
    mutable std::mutex boundMutex_;
    std::string bound_; // guarded by boundMutex_
  };

  // While a start-up of the plug-in stays silent longer than a second, as
  // behind a server that never answers, says once on standard error that it
  // waits for the database and for how long at most. A thread of its own, which writes
  // that line alone, and only while the object lives.
  class SlowStartNotice
  {
  public:
    explicit SlowStartNotice(const DatabaseWaitReporter& reporter);

    SlowStartNotice(const SlowStartNotice&) = delete;
    SlowStartNotice& operator=(const SlowStartNotice&) = delete;

    ~SlowStartNotice();

  private:
    void Wait(const DatabaseWaitReporter& reporter);

    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_;          // guarded by mutex_
    std::thread thread_; // started last: it reads every member above
  };

  // The driver's diagnostics of a failed connection in this log line, or "".
  std::string FindConnectionCause(const std::string& message);
}
