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
    thread_ = std::thread(&OdbcWatchdog::Run, this);
    running = this;
  }


  OdbcWatchdog::~OdbcWatchdog()
  {
    running = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }


  OdbcWatchdog::Watch::Watch(SQLHSTMT statement) :
    watchdog_(Tolvane::Deadline::Current().IsBounded() ? running.load() : nullptr),
    statement_(statement),
    deadline_(Tolvane::Deadline::Current()),
    cancelling_(false),
    cancelled_(false),
    ended_(false)
  {
    if (watchdog_ != nullptr)
    {
      // After the driver's own time-outs, which see a network gone: a cancel
      // request would wait for that network too, and the caller with it
      const unsigned int networkWait = Tolvane::Deadline::GetNetworkWaitSeconds(deadline_.GetSeconds());
      fireAt_ = std::max(deadline_.GetTime(), Tolvane::Deadline::Clock::now() + std::chrono::seconds(networkWait)) +
                std::chrono::seconds(2);
      watchdog_->Add(*this);
    }
  }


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

    watchdog_->Remove(*this);
    ended_ = true;
    if (cancelled_)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable,
                                      "The statement was cancelled at the bound of " +
                                          std::to_string(deadline_.GetSeconds()) + " s (OperationTimeout)",
                                      true);
    }
  }


  void OdbcWatchdog::Add(Watch& watch)
  {
    bool sooner = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watches_.emplace(watch.fireAt_, &watch);
      sooner = (watch.fireAt_ < wakeAt_);
    }

    // Never on an ordinary statement: its watch fires later than the thread's next look
    if (sooner)
    {
      changed_.notify_all();
    }
  }


  void OdbcWatchdog::Remove(Watch& watch)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !watch.cancelling_; });

    const auto entry =
        std::find_if(watches_.begin(), watches_.end(), [&](const auto& e) { return e.second == &watch; });
    if (entry != watches_.end())
    {
      watches_.erase(entry);
    }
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

      // Cancelled outside the lock, which a cancel request to a stopped server could hold for long
      const auto first = watches_.begin();
      Watch& watch = *first->second;
      watches_.erase(first);
      watch.cancelling_ = true;
      watch.cancelled_ = true;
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
