// A fixed set of database managers, each on a connection factory of its own,
// lent to one thread at a time and in turn. A thread that finds none free
// waits in a queue and is served in its order of arrival. Thread-safe; owns the managers and,
// through them, the factories and connections.

#pragma once

#include <Framework/Common/DatabaseManager.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <deque>
#include <memory>
#include <vector>

namespace TolvaneDatabases
{
  class DatabaseManagerPool
  {
  public:
    typedef std::vector<std::unique_ptr<IDatabaseFactory>> Factories;

    // One manager per factory; at least one factory, none null.
    explicit DatabaseManagerPool(Factories factories);

    DatabaseManagerPool(const DatabaseManagerPool&) = delete;
    DatabaseManagerPool& operator=(const DatabaseManagerPool&) = delete;

    // A manager for the lifetime of the lease, taken when one is free and
    // every thread that came earlier has been served.
    class Lease
    {
    public:
      explicit Lease(DatabaseManagerPool& pool);
      ~Lease();

      Lease(const Lease&) = delete;
      Lease& operator=(const Lease&) = delete;

      DatabaseManager& GetManager() const
      {
        return manager_;
      }

    private:
      DatabaseManagerPool& pool_;
      DatabaseManager& manager_;
    };

    size_t GetSize() const
    {
      return managers_.size();
    }

    // Threads waiting for a manager at this moment.
    size_t CountWaiting();

  private:
    // A waiting thread; the releasing thread hands it a manager directly, so
    // that no later arrival can take it first.
    struct Waiter
    {
      boost::condition_variable granted;
      DatabaseManager* manager = nullptr;
    };

    DatabaseManager& Acquire();

    void Release(DatabaseManager& manager);

    std::vector<std::unique_ptr<DatabaseManager>> managers_;
    boost::mutex mutex_;                // guards free_ and waiters_
    std::deque<DatabaseManager*> free_; // lent in turn, so that none stays idle long enough for the server to drop it
    std::deque<Waiter*> waiters_;       // in order of arrival; never waiting while free_ has one
  };
}
