#include "DatabaseManagerPool.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  DatabaseManagerPool::DatabaseManagerPool(Factories factories)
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

      managers_.push_back(std::make_unique<DatabaseManager>(factory.get()));
      factory.release(); // owned by its manager from now on
      free_.push_back(managers_.back().get());
    }
  }


  DatabaseManagerPool::Lease::Lease(DatabaseManagerPool& pool) :
    pool_(pool),
    manager_(pool.Acquire())
  {
  }


  DatabaseManagerPool::Lease::~Lease()
  {
    pool_.Release(manager_);
  }


  size_t DatabaseManagerPool::CountWaiting()
  {
    boost::mutex::scoped_lock lock(mutex_);
    return waiters_.size();
  }


  DatabaseManager& DatabaseManagerPool::Acquire()
  {
    boost::mutex::scoped_lock lock(mutex_);

    if (!free_.empty())
    {
      DatabaseManager* manager = free_.front();
      free_.pop_front();
      return *manager;
    }

    Waiter waiter;
    waiters_.push_back(&waiter);
    while (waiter.manager == nullptr)
    {
      waiter.granted.wait(lock);
    }
    return *waiter.manager;
  }


  void DatabaseManagerPool::Release(DatabaseManager& manager)
  {
    boost::mutex::scoped_lock lock(mutex_);

    if (waiters_.empty())
    {
      free_.push_back(&manager);
      return;
    }

    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->manager = &manager;
    first->granted.notify_one();
  }
}
