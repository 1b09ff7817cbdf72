// A lock that threads take in their order of arrival: none is overtaken,
// however many wait. Held through a Turn, on the stack of the thread that
// waited for it. Thread-safe; owned by whoever its threads share.

#pragma once

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>

namespace TolvaneDatabases
{
  class ArrivalOrderLock
  {
  public:
    ArrivalOrderLock() = default;

    ArrivalOrderLock(const ArrivalOrderLock&) = delete;
    ArrivalOrderLock& operator=(const ArrivalOrderLock&) = delete;

    // Waits for the lock when it is needed, and holds it until destroyed.
    class Turn
    {
    public:
      Turn(ArrivalOrderLock& lock, bool needed);
      ~Turn();

      Turn(const Turn&) = delete;
      Turn& operator=(const Turn&) = delete;

    private:
      ArrivalOrderLock* lock_; // null when not needed
    };

  private:
    void Take();

    void Pass();

    boost::mutex mutex_; // guards both counters
    boost::condition_variable passed_;
    uint64_t nextTicket_ = 0; // handed to the next thread that arrives
    uint64_t serving_ = 0;    // the ticket that holds the lock
  };
}
