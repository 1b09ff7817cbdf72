// Ends a call on the database that is still running when the deadline of its
// host call has passed and the driver's own time-outs would have fired, for
// what no driver setting sees: a lock held elsewhere, a stuck or stopped
// session. The statement is cancelled first (SQLCancel); a call that its
// cancel has not ended within a grace, or that no cancel reaches (a commit),
// has its connection's socket cut, which ends the driver's wait as a lost
// link. The executing thread then reports the database unavailable, so that
// its connection is replaced. One watchdog per process, owned by the storage
// area from its start to its end, which joins the thread; Watch is used by any thread.

#pragma once

#include "OdbcConnectionSocket.h"

#include <Core/Deadline.h>

#include <sql.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace TolvaneDatabases
{
  class OdbcWatchdog
  {
  public:
    // After the cancel, before the cut.
    static constexpr std::chrono::seconds GRACE{ 1 };

    OdbcWatchdog();
    ~OdbcWatchdog();

    OdbcWatchdog(const OdbcWatchdog&) = delete;
    OdbcWatchdog& operator=(const OdbcWatchdog&) = delete;

    // Watches one call on a connection against the calling thread's current
    // deadline: a statement's execution, or with a null statement a call that
    // only a cut can end. Nothing when the deadline is unbounded, no watchdog
    // runs, or there is neither a statement to cancel nor a socket to cut.
    class Watch
    {
    public:
      // The socket outlives the watch.
      Watch(SQLHSTMT statement, const OdbcConnectionSocket& socket);

      // Waits for a cancellation or a cut in progress: the handle may be freed afterwards.
      ~Watch();

      Watch(const Watch&) = delete;
      Watch& operator=(const Watch&) = delete;

      // Throws ErrorCode_DatabaseUnavailable, once the watch has ended, if the
      // call was cancelled or its connection cut: it may have stopped at any point.
      void End();

    private:
      friend class OdbcWatchdog;

      enum Stage
      {
        Stage_Running,
        Stage_Cancelled, // cancelled at its bound, or due for a cut
        Stage_Cut
      };

      OdbcWatchdog* watchdog_; // null: not watched
      SQLHSTMT statement_;
      const OdbcConnectionSocket& socket_;
      Tolvane::Deadline deadline_;
      Stage stage_; // guarded by the watchdog's mutex
      bool acting_; // guarded by the watchdog's mutex: the thread cancels or cuts it now
      bool ended_;
    };

  private:
    void Run();

    void Add(Watch& watch, Tolvane::Deadline::Clock::time_point at);

    void Remove(Watch& watch);

    // Outside the mutex: a cancel request to a stopped server can take long
    void Act(Watch& watch, Watch::Stage stage);

    std::mutex mutex_; // guards watches_, wakeAt_, stopping_ and the watches' stages and flags
    std::condition_variable changed_;
    std::multimap<Tolvane::Deadline::Clock::time_point, Watch*> watches_; // by the moment of their next step
    Tolvane::Deadline::Clock::time_point wakeAt_;                         // of the thread, when it waits
    bool stopping_;
    std::thread thread_;
  };
}
