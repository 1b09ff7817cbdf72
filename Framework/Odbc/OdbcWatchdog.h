// Cancels a statement that is still executing when the deadline of its host
// call has passed and the driver's own time-outs would have fired (SQLCancel,
// from a thread of its own), for what no driver setting sees: a lock held
// elsewhere, a stuck session of a live server. The
// executing thread then reports the database unavailable, so that its
// connection is replaced. One watchdog per process, owned by the storage area
// from its start to its end, which joins the thread; Watch is used by any thread.

#pragma once

#include <Core/Deadline.h>

#include <sql.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace TolvaneDatabases
{
  class OdbcWatchdog
  {
  public:
    OdbcWatchdog();
    ~OdbcWatchdog();

    OdbcWatchdog(const OdbcWatchdog&) = delete;
    OdbcWatchdog& operator=(const OdbcWatchdog&) = delete;

    // Watches one execution of a statement against the calling thread's
    // current deadline; nothing when it is unbounded or no watchdog runs.
    class Watch
    {
    public:
      explicit Watch(SQLHSTMT statement);

      // Waits for a cancellation in progress: the handle may be freed afterwards.
      ~Watch();

      Watch(const Watch&) = delete;
      Watch& operator=(const Watch&) = delete;

      // Throws ErrorCode_DatabaseUnavailable, once the watch has ended, if the
      // statement was cancelled: it may have been cut at any point.
      void End();

    private:
      friend class OdbcWatchdog;

      OdbcWatchdog* watchdog_; // null: not watched
      SQLHSTMT statement_;
      Tolvane::Deadline deadline_;
      Tolvane::Deadline::Clock::time_point fireAt_;
      bool cancelling_; // guarded by the watchdog's mutex
      bool cancelled_;
      bool ended_;
    };

  private:
    void Run();

    void Add(Watch& watch);

    void Remove(Watch& watch);

    std::mutex mutex_; // guards watches_, wakeAt_, stopping_ and the watches' flags
    std::condition_variable changed_;
    std::multimap<Tolvane::Deadline::Clock::time_point, Watch*> watches_; // by the moment to cancel
    Tolvane::Deadline::Clock::time_point wakeAt_;                         // of the thread, when it waits
    bool stopping_;
    std::thread thread_;
  };
}
