// Ends the test process with a message when a test outlives its time bound,
// so that a hang (a driver waiting for ever on a link) fails the test with an
// explanation instead of holding CI. Made and destroyed by the test thread.

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace TolvaneTestSupport
{
  class Watchdog
  {
  public:
    Watchdog(std::chrono::seconds timeout, const std::string& what);

    ~Watchdog();

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    void Watch(std::chrono::seconds timeout, const std::string& what);

    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_; // under mutex_
    std::thread thread_;
  };
}
