// The pool of database managers behind the storage backend: how many threads
// it serves at once, in which order the others wait, and that an operation
// keeps its connection through its repetitions. No database: the factories
// are never asked for a connection.

#include <Core/TolvaneException.h>
#include <Framework/Plugins/DatabaseManagerPool.h>
#include <Framework/Plugins/StorageBackend.h>
#include <Tests/Common/CatchTolvaneException.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace TolvaneDatabases;

namespace
{
  class UnusedFactory : public IDatabaseFactory
  {
  public:
    IDatabase* Open() override
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }
  };


  DatabaseManagerPool::Factories MakeFactories(size_t count)
  {
    DatabaseManagerPool::Factories factories;
    for (size_t i = 0; i < count; i++)
    {
      factories.push_back(std::make_unique<UnusedFactory>());
    }
    return factories;
  }


  void WaitForQueue(DatabaseManagerPool& pool, size_t waiting)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.CountWaiting() != waiting)
    {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never " << waiting << " threads waiting";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }


  // The order in which threads got their manager
  class ServiceOrder
  {
  public:
    void Note(int who)
    {
      std::lock_guard<std::mutex> lock(mutex_);
      order_.push_back(who);
    }

    std::vector<int> Get()
    {
      std::lock_guard<std::mutex> lock(mutex_);
      return order_;
    }

  private:
    std::mutex        mutex_;
    std::vector<int>  order_;
  };


  class PoolBackend : public StorageBackend
  {
  public:
    explicit PoolBackend(size_t size) :
      StorageBackend(MakeFactories(size), 3)
    {
    }

    bool HasReadRange() const override
    {
      return false;
    }
  };
}


TEST(DatabaseManagerPool, AtMostOneThreadPerManagerAndEachLeaseGetsAManagerOfItsOwn)
{
  DatabaseManagerPool pool(MakeFactories(3));
  EXPECT_EQ(3u, pool.GetSize());

  auto first = std::make_unique<DatabaseManagerPool::Lease>(pool);
  DatabaseManagerPool::Lease second(pool);
  DatabaseManagerPool::Lease third(pool);
  EXPECT_NE(&first->GetManager(), &second.GetManager());
  EXPECT_NE(&first->GetManager(), &third.GetManager());
  EXPECT_NE(&second.GetManager(), &third.GetManager());

  DatabaseManager* const released = &first->GetManager();
  std::future<DatabaseManager*> fourth = std::async(std::launch::async, [&] {
    return &DatabaseManagerPool::Lease(pool).GetManager();
  });
  WaitForQueue(pool, 1);
  EXPECT_EQ(std::future_status::timeout, fourth.wait_for(std::chrono::milliseconds(50)));

  first.reset();
  EXPECT_EQ(released, fourth.get());
  EXPECT_EQ(0u, pool.CountWaiting());
}


// A bare mutex lets the thread that just gave its connection back take it
// again before those that waited: here it must queue behind them.
TEST(DatabaseManagerPool, WithOneManagerThreadsAreServedInOrderOfArrival)
{
  const int WAITING = 8;
  DatabaseManagerPool pool(MakeFactories(1));
  ServiceOrder order;

  auto held = std::make_unique<DatabaseManagerPool::Lease>(pool);
  std::vector<std::future<void>> threads;
  for (int i = 0; i < WAITING; i++)
  {
    threads.push_back(std::async(std::launch::async, [&, i] {
      DatabaseManagerPool::Lease lease(pool);
      order.Note(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    WaitForQueue(pool, i + 1);
  }

  held.reset();
  {
    DatabaseManagerPool::Lease again(pool);
    order.Note(WAITING);
  }

  // Every waiter is served within its share of the holding times, none starves
  for (std::future<void>& thread : threads)
  {
    ASSERT_EQ(std::future_status::ready, thread.wait_for(std::chrono::seconds(10)));
  }

  std::vector<int> expected;
  for (int i = 0; i <= WAITING; i++)
  {
    expected.push_back(i);
  }
  EXPECT_EQ(expected, order.Get());
}


TEST(DatabaseManagerPool, RefusesAnEmptyPoolAndANullFactory)
{
  EXPECT_EQ(Tolvane::ErrorCode_ParameterOutOfRange,
            CatchTolvaneException([] { DatabaseManagerPool pool(MakeFactories(0)); }).GetErrorCode());

  DatabaseManagerPool::Factories withNull = MakeFactories(2);
  withNull[1].reset();
  EXPECT_EQ(Tolvane::ErrorCode_NullPointer,
            CatchTolvaneException([&] { DatabaseManagerPool pool(std::move(withNull)); }).GetErrorCode());
}


// While the operation sleeps before its repetition, another thread takes a
// connection: had the operation given its own back, the other would get it.
TEST(DatabaseManagerPool, AnOperationIsRepeatedOnTheConnectionItStartedOn)
{
  PoolBackend backend(2);

  class ConflictOnce : public StorageBackend::IDatabaseOperation
  {
  public:
    const char* GetName() const override
    {
      return "test operation";
    }

    void Execute(StorageBackend::IAccessor& accessor) override
    {
      managers.push_back(&dynamic_cast<StorageBackend::AccessorBase&>(accessor).GetManager());
      if (managers.size() == 1)
      {
        firstAttempt.set_value();
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseCannotSerialize);
      }
    }

    std::promise<void>             firstAttempt;
    std::vector<DatabaseManager*>  managers;
  };

  ConflictOnce operation;
  std::future<void> firstAttempt = operation.firstAttempt.get_future();
  std::future<void> executed = std::async(std::launch::async, [&] { backend.Execute(operation); });

  firstAttempt.wait();
  std::unique_ptr<StorageBackend::AccessorBase> other(new StorageBackend::AccessorBase(backend));
  ASSERT_EQ(std::future_status::ready, executed.wait_for(std::chrono::seconds(10)));
  executed.get();

  ASSERT_EQ(2u, operation.managers.size());
  EXPECT_EQ(operation.managers[0], operation.managers[1]);
  EXPECT_NE(operation.managers[0], &other->GetManager());
}
