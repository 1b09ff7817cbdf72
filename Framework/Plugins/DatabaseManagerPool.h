// A fixed set of database managers, each on a connection factory of its own,
// lent to one thread at a time and in turn. A thread that finds none free
// waits in a queue and is served in its order of arrival, until the deadline
// of its call. Thread-safe; owns the managers and, through them, the
// factories and connections.

#pragma once

#include <Framework/Common/DatabaseManager.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace TolvaneDatabases
{
  class DatabaseManagerPool
  {
    struct Slot;

  public:
    typedef std::vector<std::unique_ptr<IDatabaseFactory>> Factories;

    // One manager per factory; at least one factory, none null.
    explicit DatabaseManagerPool(Factories factories);

    DatabaseManagerPool(const DatabaseManagerPool&) = delete;
    DatabaseManagerPool& operator=(const DatabaseManagerPool&) = delete;

    // A manager for the lifetime of the lease, taken when one is free and
    // every thread that came earlier has been served. Throws
    // ErrorCode_DatabaseUnavailable when none is free by the queue time of
    // the calling thread's current deadline. A manager whose connection was
    // open when the network failed is closed before it is lent: it
    // reconnects instead of finding out through the network's own time-outs.
    class Lease
    {
    public:
      explicit Lease(DatabaseManagerPool& pool);
      ~Lease();

      Lease(const Lease&) = delete;
      Lease& operator=(const Lease&) = delete;

      DatabaseManager& GetManager() const;

    private:
      DatabaseManagerPool& pool_;
      Slot& slot_;
    };

    size_t GetSize();

    // Threads waiting for a manager at this moment.
    size_t CountWaiting();

    // The network failed: every connection open until now is closed before
    // it is lent again.
    void SuspectOpenConnections();

    // Drops the managers without an open connection, keeping at least one;
    // only while nothing is lent. Returns how many are kept.
    size_t KeepOpenManagers();

  private:
    friend class Lease;

    struct Slot
    {
      std::unique_ptr<DatabaseManager> manager;
      uint64_t checkedAt; // the count of network failures when it was last lent
    };

    // A waiting thread; the releasing thread hands it a slot directly, so
    // that no later arrival can take it first.
    struct Waiter
    {
      std::condition_variable granted;
      Slot* slot = nullptr;
    };

    Slot& Acquire();

    Slot& WaitForSlot(std::unique_lock<std::mutex>& lock);

    void Release(Slot& slot);

    std::vector<std::unique_ptr<Slot>> slots_;
    std::mutex mutex_;            // guards free_, waiters_, networkFailures_ and each slot's checkedAt
    std::deque<Slot*> free_;      // lent in turn, so that none stays idle long enough for the server to drop it
    std::deque<Waiter*> waiters_; // in order of arrival; never waiting while free_ has one
    uint64_t networkFailures_;
  };
}
