/*
 * Starts a thread that waits on finished_ for the destructor to set done_ and, if the timeout
 * passes first, reports the hang and ends the process.
 */
#include "Watchdog.h"

#include <iostream>

#include <unistd.h>

namespace TolvaneTestSupport
{
  Watchdog::Watchdog(std::chrono::seconds timeout, const std::string& what) :
    done_(false),
    thread_(&Watchdog::Watch, this, timeout, what)
  {
  }


  Watchdog::~Watchdog()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }


  void Watchdog::Watch(std::chrono::seconds timeout, const std::string& what)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!finished_.wait_for(lock, timeout, [this] { return done_; }))
    {
      std::cerr << "Hung: " << what << " did not finish within " << timeout.count() << " s" << std::endl;
      // _exit runs no destructors, which could block on the hung test.
      _exit(124);
    }
  }
}
