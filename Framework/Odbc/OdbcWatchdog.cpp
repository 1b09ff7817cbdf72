/*
 * Bounds database calls that outlast their deadline, first by cancelling the statement, then by
 * cutting the connection's socket. A Watch placed around a call registers with the running
 * watchdog and is taken off when the call ends, where a cancel or cut becomes an exception. One
 * thread keeps time over the watches, earliest first, and does the cuts; a second sends the
 * cancels, since a cancel can block on a stopped server and must not delay a cut. One mutex and
 * one condition variable serve both threads and the callers, so each wait checks its own condition
 * again after waking.
 */
#include "OdbcWatchdog.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>

#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace TolvaneDatabases
{
  namespace
  {
    // Written at the start and the end of the storage area, when no host call runs
    std::atomic<OdbcWatchdog*> running(nullptr);
  }


  OdbcWatchdog::OdbcWatchdog() :
    wakeAt_(Tolvane::Deadline::Clock::time_point::min()),
    stopping_(false)
  {
    timekeeper_ = std::thread(&OdbcWatchdog::Run, this);
    canceller_ = std::thread(&OdbcWatchdog::Cancel, this);
    running = this;
  }


  OdbcWatchdog::~OdbcWatchdog()
  {
    // Cleared first, so that a new Watch finds no watchdog. The threads are joined before the
    // mutex and queues they use are destroyed.
    running = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    timekeeper_.join();
    canceller_.join();
  }


  OdbcWatchdog::Watch::Watch(SQLHSTMT statement, const OdbcConnectionSocket& socket) :
    watchdog_(Tolvane::Deadline::Current().IsBounded() && (statement != SQL_NULL_HSTMT || socket.IsKnown()) ?
                  running.load() :
                  nullptr),
    statement_(statement),
    socket_(socket),
    deadline_(Tolvane::Deadline::Current()),
    stage_(Stage_Running),
    cancelling_(false),
    cutting_(false),
    ended_(false)
  {
    if (watchdog_ != nullptr)
    {
      // After the driver's own time-outs, which see a network gone: a cancel
      // request would wait for that network too, and the caller with it
      const unsigned int networkWait = Tolvane::Deadline::GetNetworkWaitSeconds(deadline_.GetSeconds());
      // With the deadline 10 s away and a network wait of 4 s, the watch fires after 12 s; with a
      // network wait of 15 s, after 17 s.
      watchdog_->Add(
          *this, std::max(deadline_.GetTime(), Tolvane::Deadline::Clock::now() + std::chrono::seconds(networkWait)) +
                     std::chrono::seconds(2));
    }
  }


  // When the scope is left without End, as by an exception from the call, the watch is withdrawn
  // and nothing is thrown.
  OdbcWatchdog::Watch::~Watch()
  {
    if (!ended_ && watchdog_ != nullptr)
    {
      watchdog_->Remove(*this);
    }
  }


  void OdbcWatchdog::Watch::End()
  {
    if (watchdog_ == nullptr || ended_)
    {
      return;
    }

    // Once removed, the watch is out of both threads' reach, so its stage can be read without the
    // lock.
    watchdog_->Remove(*this);
    ended_ = true;
    const std::string bound = std::to_string(deadline_.GetSeconds());
    if (stage_ == Stage_Cut)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable,
                                      "The database did not end the call at the bound of " + bound +
                                          " s (OperationTimeout): its connection was cut",
                                      true);
    }
    // A commit or rollback passes through this stage with no cancel sent, so its own result
    // stands.
    if (stage_ == Stage_Cancelled && statement_ != SQL_NULL_HSTMT)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable,
                                      "The statement was cancelled at the bound of " + bound + " s (OperationTimeout)",
                                      true);
    }
  }


  void OdbcWatchdog::Add(Watch& watch, Tolvane::Deadline::Clock::time_point at)
  {
    bool sooner = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watches_.emplace(at, &watch);
      sooner = (at < wakeAt_);
    }

    // Never on an ordinary call: its watch fires later than the thread's next look
    if (sooner)
    {
      changed_.notify_all();
    }
  }


  void OdbcWatchdog::Remove(Watch& watch)
  {
    // Waits out a cancel or cut in progress, so that neither thread still uses the statement or
    // socket on return. The lock is then held through both erasures, so the watch cannot be picked
    // up in between.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !watch.cancelling_ && !watch.cutting_; });

    const auto entry =
        std::find_if(watches_.begin(), watches_.end(), [&](const auto& e) { return e.second == &watch; });
    if (entry != watches_.end())
    {
      watches_.erase(entry);
    }
    cancels_.erase(std::remove(cancels_.begin(), cancels_.end(), &watch), cancels_.end());
  }


  void OdbcWatchdog::Cut(Watch& watch)
  {
    if (watch.statement_ != SQL_NULL_HSTMT)
    {
      LOG(WARNING) << "Cutting the connection of a statement still running " << GRACE.count()
                   << " s after its cancel at the bound of " << watch.deadline_.GetSeconds() << " s (OperationTimeout)";
    }
    else
    {
      LOG(WARNING) << "Cutting the connection of a commit or rollback still running at the bound of "
                   << watch.deadline_.GetSeconds() << " s (OperationTimeout)";
    }
    (void)watch.socket_.Cut();
  }


  void OdbcWatchdog::Run()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_)
    {
      const Tolvane::Deadline::Clock::time_point now = Tolvane::Deadline::Clock::now();
      if (watches_.empty() || now < watches_.begin()->first)
      {
        // At least once a second, so that adding a watch needs no wake-up
        wakeAt_ = now + std::chrono::seconds(1);
        if (!watches_.empty())
        {
          wakeAt_ = std::min(wakeAt_, watches_.begin()->first);
        }
        changed_.wait_until(lock, wakeAt_);
        continue;
      }

      const auto first = watches_.begin();
      const Tolvane::Deadline::Clock::time_point due = first->first;
      Watch& watch = *first->second;
      watches_.erase(first);

      if (watch.stage_ == Watch::Stage_Running)
      {
        watch.stage_ = Watch::Stage_Cancelled;
        if (watch.statement_ != SQL_NULL_HSTMT)
        {
          cancels_.push_back(&watch);
          changed_.notify_all();
        }
        if (watch.socket_.IsKnown())
        {
          // Counted from the planned moment, not from now, so a late wake-up does not lengthen the
          // grace. Without a known socket the watch is not queued again, and the cancel is the
          // last step.
          watches_.emplace(due + GRACE, &watch);
        }
        continue;
      }

      // A cancel still queued behind one that waits for a stopped server is dropped: the cut ends the call
      cancels_.erase(std::remove(cancels_.begin(), cancels_.end(), &watch), cancels_.end());
      watch.stage_ = Watch::Stage_Cut;
      // Set before the lock is released: it holds back Remove, and so the end of the Watch, while
      // Cut works on it unlocked.
      watch.cutting_ = true;
      lock.unlock();
      Cut(watch);
      lock.lock();
      watch.cutting_ = false;
      changed_.notify_all();
    }
  }


  void OdbcWatchdog::Cancel()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_)
    {
      if (cancels_.empty())
      {
        changed_.wait(lock);
        continue;
      }

      Watch& watch = *cancels_.front();
      cancels_.pop_front();
      // Popped and flagged under one hold of the lock, so Remove finds the watch either still
      // queued or being cancelled, and the Watch outlasts the SQLCancel call.
      watch.cancelling_ = true;
      lock.unlock();

      LOG(WARNING) << "Cancelling a statement still running at the bound of " << watch.deadline_.GetSeconds()
                   << " s (OperationTimeout)";
      (void)SQLCancel(watch.statement_);

      lock.lock();
      watch.cancelling_ = false;
      changed_.notify_all();
    }
  }
}
