/*
 * Lends database managers from a fixed set: Acquire takes the slot that has been free the longest
 * or queues the thread, and Release hands the slot to the first waiter or puts it at the end of
 * the free queue. One mutex guards both queues and the count of network failures. A slot remembers
 * that count from its last loan, so a failure costs one increment, and the next borrower closes
 * the connection.
 */
#include "DatabaseManagerPool.h"

#include <Core/Deadline.h>
#include <Core/TolvaneException.h>

#include <algorithm>

namespace TolvaneDatabases
{
  DatabaseManagerPool::DatabaseManagerPool(Factories factories) :
    networkFailures_(0)
  {
    if (factories.empty())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }

    for (std::unique_ptr<IDatabaseFactory>& factory : factories)
    {
      if (!factory)
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_NullPointer);
      }

      // Slots are allocated one by one, so the pointers in free_ and in leases stay valid when
      // slots_ moves its elements.
      slots_.push_back(std::unique_ptr<Slot>(new Slot{ std::make_unique<DatabaseManager>(factory.get()), 0 }));
      factory.release(); // owned by its manager from now on
      free_.push_back(slots_.back().get());
    }
  }


  DatabaseManagerPool::Lease::Lease(DatabaseManagerPool& pool) :
    pool_(pool),
    slot_(pool.Acquire())
  {
  }


  DatabaseManagerPool::Lease::~Lease()
  {
    pool_.Release(slot_);
  }


  DatabaseManager& DatabaseManagerPool::Lease::GetManager() const
  {
    return *slot_.manager;
  }


  size_t DatabaseManagerPool::GetSize()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return slots_.size();
  }


  size_t DatabaseManagerPool::CountWaiting()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return waiters_.size();
  }


  void DatabaseManagerPool::SuspectOpenConnections()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    networkFailures_++;
  }


  size_t DatabaseManagerPool::KeepOpenManagers()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A lent slot erased here would leave its lease with a dangling reference.
    if (free_.size() != slots_.size())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    const auto closed = [](const std::unique_ptr<Slot>& slot) { return !slot->manager->IsOpen(); };
    const size_t open = slots_.size() - std::count_if(slots_.begin(), slots_.end(), closed);
    // With 1 of 4 managers open, 1 is kept; with none open, all 4 stay, so the pool never becomes
    // empty.
    if (open > 0)
    {
      slots_.erase(std::remove_if(slots_.begin(), slots_.end(), closed), slots_.end());
      free_.clear();
      for (const std::unique_ptr<Slot>& slot : slots_)
      {
        free_.push_back(slot.get());
      }
    }
    return slots_.size();
  }


  DatabaseManagerPool::Slot& DatabaseManagerPool::Acquire()
  {
    std::unique_lock<std::mutex> lock(mutex_);

    Slot* slot = nullptr;
    if (free_.empty())
    {
      slot = &WaitForSlot(lock);
    }
    else
    {
      slot = free_.front();
      free_.pop_front();
    }

    // Differs when a failure was counted since the last loan, as 0 against 1; storing the new
    // count closes the manager once, however many failures came in between.
    const bool suspect = (slot->checkedAt != networkFailures_);
    slot->checkedAt = networkFailures_;
    lock.unlock();

    if (suspect)
    {
      slot->manager->Close();
    }
    return *slot;
  }


  DatabaseManagerPool::Slot& DatabaseManagerPool::WaitForSlot(std::unique_lock<std::mutex>& lock)
  {
    const Tolvane::Deadline& deadline = Tolvane::Deadline::Current();

    Waiter waiter;
    waiters_.push_back(&waiter);
    // The slot pointer, not the wake-up, ends the wait, so a spurious wake-up only waits again,
    // and a slot granted just at the time-out is still taken.
    while (waiter.slot == nullptr)
    {
      if (!deadline.IsBounded())
      {
        waiter.granted.wait(lock);
      }
      else if (waiter.granted.wait_until(lock, deadline.GetQueueTime()) == std::cv_status::timeout &&
               waiter.slot == nullptr)
      {
        // The waiter lives on this stack, so its pointer must leave the queue before the exception
        // does.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
        throw Tolvane::TolvaneException(
            Tolvane::ErrorCode_DatabaseUnavailable,
            "No connection to the database was free in time: of the bound of " + std::to_string(deadline.GetSeconds()) +
                " s (OperationTimeout), " +
                std::to_string(Tolvane::Deadline::GetNetworkWaitSeconds(deadline.GetSeconds()) + 1) +
                " s are left for the database to answer",
            true);
      }
    }
    return *waiter.slot;
  }


  void DatabaseManagerPool::Release(Slot& slot)
  {
    std::unique_lock<std::mutex> lock(mutex_);

    if (waiters_.empty())
    {
      free_.push_back(&slot);
      return;
    }

    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->slot = &slot;
    // Notified under the lock: the waiter's thread cannot return and destroy the condition
    // variable before this call is over.
    first->granted.notify_one();
  }
}
