// The pool of database managers behind the storage backend: how many threads
// it serves at once, in which order the others wait, and that an operation
// keeps its connection through its repetitions. No database: the factories
// are never asked for a connection.

#include <Core/Deadline.h>
#include <Core/TolvaneException.h>
#include <ExpectThrows.h>
#include <Framework/Plugins/DatabaseManagerPool.h>
#include <Framework/Plugins/StorageBackend.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace TolvaneDatabases;
using TolvaneTestSupport::CatchTolvaneException;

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
    std::mutex mutex_;
    std::vector<int> order_;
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
  std::future<DatabaseManager*> fourth =
      std::async(std::launch::async, [&] { return &DatabaseManagerPool::Lease(pool).GetManager(); });
  WaitForQueue(pool, 1);
  EXPECT_EQ(std::future_status::timeout, fourth.wait_for(std::chrono::milliseconds(50)));

  first.reset();
  EXPECT_EQ(released, fourth.get());
  EXPECT_EQ(0u, pool.CountWaiting());
}


// One operation at a time still goes round every connection, so that none
// idles until the server drops it
TEST(DatabaseManagerPool, OneThreadAtATimeIsLentEachManagerInTurn)
{
  DatabaseManagerPool pool(MakeFactories(3));
  std::vector<DatabaseManager*> lent;
  for (int i = 0; i < 6; i++)
  {
    lent.push_back(&DatabaseManagerPool::Lease(pool).GetManager());
  }

  EXPECT_NE(lent[0], lent[1]);
  EXPECT_NE(lent[1], lent[2]);
  EXPECT_NE(lent[0], lent[2]);
  EXPECT_EQ(std::vector<DatabaseManager*>(lent.begin(), lent.begin() + 3),
            std::vector<DatabaseManager*>(lent.begin() + 3, lent.end()));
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
    threads.push_back(std::async(std::launch::async,
                                 [&, i]
                                 {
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


// A thread still waiting when only half the bound of its call and a second
// are left (the time a statement may need to find the network gone) leaves
// the queue with error 36; the manager it would have had goes to the thread behind it
TEST(DatabaseManagerPool, AThreadQueuedUntilHalfItsBoundIsLeftGetsErrorUnavailableAndLeavesTheQueue)
{
  DatabaseManagerPool pool(MakeFactories(1));
  std::unique_ptr<DatabaseManagerPool::Lease> held(new DatabaseManagerPool::Lease(pool));

  const auto start = std::chrono::steady_clock::now();
  std::future<Tolvane::ErrorCode> bounded =
      std::async(std::launch::async,
                 [&]
                 {
                   const Tolvane::DeadlineScope scope(Tolvane::Deadline::After(6));
                   return CatchTolvaneException([&] { DatabaseManagerPool::Lease lease(pool); }).GetErrorCode();
                 });
  WaitForQueue(pool, 1);
  std::future<void> unbounded = std::async(std::launch::async, [&] { DatabaseManagerPool::Lease lease(pool); });
  WaitForQueue(pool, 2);

  EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable, bounded.get());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_EQ(1u, pool.CountWaiting());

  held.reset();
  EXPECT_EQ(std::future_status::ready, unbounded.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(0u, pool.CountWaiting());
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


// While the operation sleeps before its repetition, another thread asks for
// the one connection: had the operation given it back, the other would be
// served before the repetition.
TEST(DatabaseManagerPool, AnOperationKeepsItsConnectionThroughItsRepetitions)
{
  PoolBackend backend(1);
  ServiceOrder order;

  class ConflictOnce : public StorageBackend::IDatabaseOperation
  {
  public:
    explicit ConflictOnce(ServiceOrder& order) :
      order_(order)
    {
    }

    const char* GetName() const override
    {
      return "test operation";
    }

    void Execute(StorageBackend::IAccessor&) override
    {
      order_.Note(attempts_++);
      if (attempts_ == 1)
      {
        firstAttempt.set_value();
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseCannotSerialize);
      }
    }

    std::promise<void> firstAttempt;

  private:
    ServiceOrder& order_;
    int attempts_ = 0;
  };

  const int OTHER = 2;
  ConflictOnce operation(order);
  std::future<void> firstAttempt = operation.firstAttempt.get_future();
  std::future<void> executed = std::async(std::launch::async, [&] { backend.Execute(operation); });

  firstAttempt.wait();
  std::future<void> other = std::async(std::launch::async,
                                       [&]
                                       {
                                         StorageBackend::AccessorBase accessor(backend);
                                         order.Note(OTHER);
                                       });
  ASSERT_EQ(std::future_status::ready, executed.wait_for(std::chrono::seconds(10)));
  ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)));
  executed.get();

  EXPECT_EQ((std::vector<int>{ 0, 1, OTHER }), order.Get());
}


namespace
{
  // An open connection that nothing uses; its factory counts the opens.
  class IdleDatabase : public IDatabase
  {
  public:
    Dialect GetDialect() const override
    {
      return Dialect_SQLite;
    }

    IPrecompiledStatement* Compile(const Query&) override
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    ITransaction* CreateTransaction(TransactionType) override
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }
  };


  class CountingFactory : public IDatabaseFactory
  {
  public:
    explicit CountingFactory(std::atomic<unsigned int>& opens) :
      opens_(opens)
    {
    }

    IDatabase* Open() override
    {
      opens_++;
      return new IdleDatabase;
    }

  private:
    std::atomic<unsigned int>& opens_;
  };


  // Opens the connection of its lease, then holds it until released
  class HoldConnection : public StorageBackend::IDatabaseOperation
  {
  public:
    const char* GetName() const override
    {
      return "test operation";
    }

    void Execute(StorageBackend::IAccessor& accessor) override
    {
      dynamic_cast<StorageBackend::AccessorBase&>(accessor).GetManager().GetDatabase();
      opened.set_value();
      release.get_future().wait();
    }

    std::promise<void> opened;
    std::promise<void> release;
  };
}


// A call that waited its bound out in the queue never met the network: the
// open connections are not suspected, and are not opened again. (An odd bound
// leaves the queue exactly half of it less a second, the network's own wait.)
TEST(DatabaseManagerPool, AThreadThatWaitedOutItsBoundInTheQueueLeavesTheOpenConnectionsOpen)
{
  std::atomic<unsigned int> opens(0);
  DatabaseManagerPool::Factories factories;
  factories.push_back(std::make_unique<CountingFactory>(opens));

  class Backend : public StorageBackend
  {
  public:
    explicit Backend(DatabaseManagerPool::Factories factories) :
      StorageBackend(std::move(factories), 0, 5)
    {
    }

    bool HasReadRange() const override
    {
      return false;
    }
  };

  Backend backend(std::move(factories));

  HoldConnection holder;
  std::future<void> held = std::async(std::launch::async, [&] { backend.Execute(holder); });
  holder.opened.get_future().wait();

  HoldConnection queued;
  EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable,
            CatchTolvaneException([&] { backend.Execute(queued); }).GetErrorCode());
  holder.release.set_value();
  held.get();

  HoldConnection next;
  next.release.set_value();
  backend.Execute(next);
  EXPECT_EQ(1u, opens.load());
}
