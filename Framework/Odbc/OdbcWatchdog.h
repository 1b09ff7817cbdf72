// Ends a call on the database that is still running when the deadline of its
// host call has passed and the driver's own time-outs would have fired, for
// what no driver setting sees: a lock held elsewhere, a stuck or stopped
// session. The statement is cancelled first (SQLCancel); a call that its
// cancel has not ended within a grace, or that no cancel reaches (a commit),
// has its connection's socket cut, which ends the driver's wait as a lost
// link. The executing thread then reports the database unavailable, so that
// its connection is replaced. Two threads: one keeps the time and cuts, which
// never waits; the other sends the cancels, each of which may wait for a
// stopped server. One watchdog per process, owned by the storage area from
// its start to its end, which joins the threads; Watch is used by any thread.

#pragma once

#include "OdbcConnectionSocket.h"

#include <Core/Deadline.h>

#include <sql.h>

#include <chrono>
#include <condition_variable>
#include <deque>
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

      // Waits for a cancel or a cut in progress: the handle may be freed
      // afterwards. (A cancel request to a stopped server waits for it.)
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
        Stage_Cancelled, // at its bound: its cancel sent, or due; its cut due
        Stage_Cut
      };

      OdbcWatchdog* watchdog_; // null: not watched
      SQLHSTMT statement_;
      const OdbcConnectionSocket& socket_;
      Tolvane::Deadline deadline_;
      Stage stage_;     // guarded by the watchdog's mutex, as the two flags
      bool cancelling_; // SQLCancel runs on the statement
      bool cutting_;
      bool ended_;
    };

  private:
    // The thread that keeps the time
    void Run();

    // The thread that sends the cancels
    void Cancel();

    void Add(Watch& watch, Tolvane::Deadline::Clock::time_point at);

    void Remove(Watch& watch);

    // Outside the mutex
    static void Cut(Watch& watch);

    std::mutex mutex_; // guards watches_, cancels_, wakeAt_, stopping_ and the watches' stages and flags
    std::condition_variable changed_;
    std::multimap<Tolvane::Deadline::Clock::time_point, Watch*> watches_; // by the moment of their next step
    std::deque<Watch*> cancels_;                                          // due, in their order
    Tolvane::Deadline::Clock::time_point wakeAt_;                         // of the timekeeper, when it waits
    bool stopping_;
    std::thread timekeeper_;
    std::thread canceller_;
  };
}
