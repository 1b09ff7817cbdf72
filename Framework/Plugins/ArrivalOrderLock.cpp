/*
 * Grants the lock by ticket: Take draws the next number and sleeps until it is served, and Pass
 * serves the following one.
 */
#include "ArrivalOrderLock.h"

namespace TolvaneDatabases
{
  ArrivalOrderLock::Turn::Turn(ArrivalOrderLock& lock, bool needed) :
    lock_(needed ? &lock : nullptr)
  {
    if (lock_ != nullptr)
    {
      lock_->Take();
    }
  }


  ArrivalOrderLock::Turn::~Turn()
  {
    if (lock_ != nullptr)
    {
      lock_->Pass();
    }
  }


  void ArrivalOrderLock::Take()
  {
    boost::mutex::scoped_lock lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    while (serving_ != ticket)
    {
      passed_.wait(lock);
    }
  }


  void ArrivalOrderLock::Pass()
  {
    boost::mutex::scoped_lock lock(mutex_);
    serving_++;
    // Wakes every waiter, since just one ticket equals serving_; the others sleep again.
    passed_.notify_all();
  }
}
