// The network failing under load, through the real shared object: host
// threads create, read and remove files on a pool smaller than their number
// while every packet of the server's port is dropped, or while the server's
// processes are stopped. Every call must be answered within the bound, with
// 0 or 36, nothing acknowledged may be lost, and the plug-in must serve again
// as soon as the network is back.

#include <HostLoad.h>
#include <NetworkFaults.h>
#include <StoragePluginHost.h>
#include <StoredContent.h>
#include <TestDatabase.h>

#include <Core/Deadline.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iostream>
#include <random>
#include <thread>

using namespace TolvaneTestSupport;

namespace
{
  const unsigned int POOL_SIZE = 4; // fewer than the host threads
  const unsigned int BOUND = 5;     // OperationTimeout, seconds

  // The watchdog cancels 2 s after the deadline; ThreadSanitizer's build asks
  // for more (ODBC_STORAGE_TIME_SLACK_SECONDS), its threads are slow to be scheduled
  std::chrono::seconds Slack()
  {
    const char* seconds = std::getenv("ODBC_STORAGE_TIME_SLACK_SECONDS");
    return std::chrono::seconds(seconds == nullptr ? 2 : std::stoul(seconds));
  }

  const std::chrono::seconds SLACK = Slack();
  const std::chrono::seconds PARTITION(20);
  const std::chrono::seconds FREEZE(10);


  std::string Configure(const std::string& connectionString)
  {
    return WithOdbcOption(MakeConfiguration(connectionString, 2, 1, POOL_SIZE), "OperationTimeout", BOUND);
  }


  struct Answers
  {
    Clock::duration longest = Clock::duration::zero();
    unsigned int beyondBound = 0;                                   // answered later than the bound and the slack
    Clock::time_point firstSuccessAfter = Clock::time_point::max(); // of the moment given
    std::map<int32_t, unsigned int> failures;
  };


  Answers Summarise(const std::vector<Ledger>& ledgers, Clock::time_point moment)
  {
    Answers answers;
    for (const Ledger& ledger : ledgers)
    {
      for (const Timing& timing : ledger.operations)
      {
        answers.longest = std::max(answers.longest, timing.end - timing.start);
        if (timing.end - timing.start > std::chrono::seconds(BOUND) + SLACK)
        {
          answers.beyondBound++;
        }
        if (timing.succeeded && timing.end > moment)
        {
          answers.firstSuccessAfter = std::min(answers.firstSuccessAfter, timing.end);
        }
      }
      for (const auto& failure : ledger.failures)
      {
        answers.failures[failure.first] += failure.second;
      }
    }
    return answers;
  }


  void Report(const std::string& fault, const Answers& answers, Clock::time_point back, const Figures& figures)
  {
    std::cout << fault << ": longest answer " << Seconds(answers.longest) << " s, " << answers.beyondBound
              << " beyond the bound + 2 s; first success " << Seconds(answers.firstSuccessAfter - back)
              << " s after the network was back; " << figures.created << " files created, " << figures.lost << " lost, "
              << figures.corrupted << " corrupted; failures:";
    for (const auto& failure : answers.failures)
    {
      std::cout << " " << failure.first << " (" << failure.second << " times)";
    }
    std::cout << std::endl;
  }


  void CheckFilesAndAnswers(TestDatabase& database, StoragePluginHost& plugin, const Load& load, const Answers& answers)
  {
    const Figures figures =
        CheckEveryFile(database.GetProduct(), ListStored(database), plugin.Get(), load.GetLedgers());
    EXPECT_EQ(0u, figures.lost);
    EXPECT_EQ(0u, figures.corrupted);
    EXPECT_GT(figures.created, 0u);
    EXPECT_GT(answers.failures.count(36), 0u) << "the fault was not felt";
    // Concurrent creates conflict now and then on any server; one whose
    // repetitions reach the bound is answered 42, which also says to try again
    for (const auto& failure : answers.failures)
    {
      const bool sayToTryAgain = (failure.first == 36 || failure.first == 42);
      EXPECT_TRUE(sayToTryAgain) << failure.first << ", " << failure.second << " times\n" << plugin.DumpLog();
    }
  }


  class NetworkFailure : public testing::TestWithParam<Product>
  {
  };
}


TEST_P(NetworkFailure, PartitionUnderLoadIsAnsweredWithinTheBoundAndServedAgainAtOnce)
{
  const std::string why = Partition::WhyImpossible();
  if (!why.empty())
  {
    GTEST_SKIP() << why;
  }

  TestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(Configure(database.GetConnectionString()))) << plugin.DumpLog();

  const unsigned int seed = std::random_device()();
  Load load(plugin.Get(), seed);
  Partition partition(GetParam());

  std::this_thread::sleep_for(std::chrono::seconds(2));
  partition.Cut();
  std::this_thread::sleep_for(PARTITION);
  partition.Heal();
  const Clock::time_point healed = Clock::now();

  ASSERT_TRUE(WaitFor([&] { return load.HasSucceededSince(healed); }, std::chrono::seconds(BOUND) + SLACK))
      << plugin.DumpLog();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  load.Stop();

  const Answers answers = Summarise(load.GetLedgers(), healed);
  Report(std::string(ToString(GetParam())) + ", partition of 20 s (seed " + std::to_string(seed) + ")", answers, healed,
         CheckEveryFile(database.GetProduct(), ListStored(database), plugin.Get(), load.GetLedgers()));
  EXPECT_EQ(0u, answers.beyondBound) << plugin.DumpLog();
  EXPECT_LE(answers.firstSuccessAfter - healed, SLACK);
  CheckFilesAndAnswers(database, plugin, load, answers);
  EXPECT_TRUE(plugin.HasLoggedStartingWith("The database answers again, after ")) << plugin.DumpLog();
}


// The calls inside PostgreSQL's driver wait for a stopped server: its kernel
// acknowledges every packet, and no cancel request reaches a stopped server.
// Only they may be late, and they must be answered as soon as it goes on.
TEST_P(NetworkFailure, FrozenServerUnderLoadIsAnsweredWithinTheBoundExceptInsideTheDriverOfPostgreSQL)
{
  TestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(Configure(database.GetConnectionString()))) << plugin.DumpLog();

  const unsigned int seed = std::random_device()();
  Load load(plugin.Get(), seed);
  Freeze freeze(GetParam());

  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Clock::time_point stopping = Clock::now();
  freeze.Stop();
  std::this_thread::sleep_for(FREEZE);
  freeze.Thaw();
  const Clock::time_point thawed = Clock::now();

  ASSERT_TRUE(WaitFor([&] { return load.HasSucceededSince(thawed); }, std::chrono::seconds(BOUND) + SLACK))
      << plugin.DumpLog();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  load.Stop();

  const Answers answers = Summarise(load.GetLedgers(), thawed);
  Report(std::string(ToString(GetParam())) + ", server stopped 10 s (seed " + std::to_string(seed) + ")", answers,
         thawed, CheckEveryFile(database.GetProduct(), ListStored(database), plugin.Get(), load.GetLedgers()));
  if (GetParam() == Product::PostgreSQL)
  {
    EXPECT_LE(answers.beyondBound, POOL_SIZE);
    // As long as the server was really stopped, which a late test thread makes longer than FREEZE
    EXPECT_LE(answers.longest, (thawed - stopping) + SLACK + std::chrono::seconds(2));
  }
  else
  {
    EXPECT_EQ(0u, answers.beyondBound) << plugin.DumpLog();
  }
  EXPECT_LE(answers.firstSuccessAfter - thawed, SLACK);
  CheckFilesAndAnswers(database, plugin, load, answers);
}


TEST_P(NetworkFailure, StartUpUnderPartitionFailsWithinTheBound)
{
  const std::string why = Partition::WhyImpossible();
  if (!why.empty())
  {
    GTEST_SKIP() << why;
  }

  TestDatabase database(GetParam());
  Partition partition(GetParam());
  partition.Cut();

  StoragePluginHost plugin;
  const Clock::time_point start = Clock::now();
  // The retries alone would take 10 times the interval
  EXPECT_EQ(-1, plugin.Start(WithOdbcOption(Configure(database.GetConnectionString()), "MaxConnectionRetries", 10)));
  const Clock::duration took = Clock::now() - start;
  partition.Heal();

  std::cout << ToString(GetParam()) << ": start-up under a partition failed after " << Seconds(took) << " s"
            << std::endl;
  EXPECT_LE(took, std::chrono::seconds(BOUND) + SLACK) << plugin.DumpLog();
  EXPECT_TRUE(plugin.HasLogged(TolvaneHost::LogLevel::Error,
                               "The database is currently not available (probably a transient situation)"))
      << plugin.DumpLog();
}


// A partition while a sliced read waits for its memory from a busy host: the
// server has sent what was asked and waits, in the read's transaction, for the
// next slice, and the plug-in's requests are lost until its link gives up. The
// server never learns that its client went away: the connection that replaces
// it must end that session, which would hold its locks for hours.
TEST(NetworkSessions, PartitionDuringASlicedReadLeavesNoSessionIdleInItsTransaction)
{
  const std::string why = Partition::WhyImpossible();
  if (!why.empty())
  {
    GTEST_SKIP() << why;
  }

  TestDatabase database(Product::PostgreSQL);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(Configure(database.GetConnectionString()))) << plugin.DumpLog();
  const std::string content = MakeContent(40 * 1024 * 1024, 7); // above the slice threshold of 16 MiB
  ASSERT_EQ(0, plugin.Get().Create("sliced", content, 1)) << plugin.DumpLog();

  const auto hostWait = std::chrono::seconds(BOUND) / 2;
  plugin.GetServices().SetServiceDelay(HostService_CreateMemoryBuffer64, hostWait);
  // Timed in its own thread: the rollback and the disconnect of the connection given up belong to the call
  std::future<std::pair<int32_t, Clock::duration>> read =
      std::async(std::launch::async,
                 [&]
                 {
                   const Clock::time_point start = Clock::now();
                   const int32_t code = plugin.Get().Read("sliced", 1).code;
                   return std::make_pair(code, Clock::now() - start);
                 });
  ASSERT_TRUE(WaitFor([&] { return plugin.GetServices().GetDelayedCalls() == 1; }, std::chrono::seconds(BOUND)));

  Partition partition(Product::PostgreSQL);
  partition.Cut();
  const std::pair<int32_t, Clock::duration> answer = read.get();
  EXPECT_EQ(36, answer.first) << plugin.DumpLog();
  EXPECT_LE(answer.second, std::chrono::seconds(BOUND) + SLACK) << plugin.DumpLog();
  plugin.GetServices().SetServiceDelay(HostService_CreateMemoryBuffer64, std::chrono::milliseconds(0));
  // Until the plug-in's kernel has given up sending what the read had asked, which would reach the server
  std::this_thread::sleep_for(std::chrono::seconds(Tolvane::Deadline::GetNetworkWaitSeconds(BOUND) + 1));
  partition.Heal();

  const auto idleInTransaction = [&]
  {
    return database.RunClient("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state "
                              "LIKE 'idle in transaction%' AND application_name <> 'psql';");
  };
  EXPECT_EQ("1", idleInTransaction()) << "the partition left the server nothing to wait for";

  EXPECT_TRUE(plugin.Get().Read("sliced", 1).content == content) << plugin.DumpLog();
  // The session is told to end by the read's new connection; the server ends it soon after
  EXPECT_TRUE(WaitFor([&] { return idleInTransaction() == "0"; }, SLACK))
      << database.RunClient("SELECT pid, state, query FROM pg_stat_activity WHERE datname = current_database();")
      << "\n"
      << plugin.DumpLog();
  EXPECT_TRUE(plugin.HasLoggedStartingWith("Ended the server's session of a connection given up")) << plugin.DumpLog();
}


INSTANTIATE_TEST_SUITE_P(Products,
                         NetworkFailure,
                         testing::Values(Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });
