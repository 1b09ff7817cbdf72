// The network failing under load, through the real shared object: host
// threads create, read and remove files on a pool smaller than their number
// while every packet of the server's port is dropped, while the server's
// processes are stopped, or while another session holds the table's lock.
// Every call must be answered within the bound, with 0 or 36, nothing
// acknowledged may be lost, and the plug-in must serve again as soon as the
// fault is gone.

#include <HostLoad.h>
#include <NetworkFaults.h>
#include <SilentLoopbackListener.h>
#include <StoragePluginHost.h>
#include <StoredContent.h>
#include <TestDatabase.h>

#include <Core/Deadline.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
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

  // A call that its cancel did not end has its connection cut this long after
  // the cancel; and the test's own scheduling of the answer
  const std::chrono::seconds GRACE(1);
  const std::chrono::seconds MARGIN(1);
  const std::chrono::seconds LATEST_ANSWER = std::chrono::seconds(BOUND) + SLACK + GRACE + MARGIN;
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
    unsigned int beyondCut = 0;                                     // later than the cut of its connection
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
        if (timing.end - timing.start > LATEST_ANSWER)
        {
          answers.beyondCut++;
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
              << " beyond the bound + 2 s, " << answers.beyondCut << " beyond the cut; first success "
              << Seconds(answers.firstSuccessAfter - back) << " s after the network was back; " << figures.created
              << " files created, " << figures.lost << " lost, " << figures.corrupted << " corrupted; failures:";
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
// acknowledges every packet, and a cancel request waits for the server too.
// Their connections are cut; only the call whose cancel request is on its way
// may be late, and it must be answered as soon as the server goes on.
TEST_P(NetworkFailure, FrozenServerUnderLoadIsAnsweredWithinTheBoundExceptTheCallWhoseCancelWaitsForIt)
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
    EXPECT_LE(answers.beyondCut, 1u) << plugin.DumpLog();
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


namespace
{
  const char* CUT_WARNING =
      "Cutting the connection of a statement still running 1 s after its cancel at the bound of 5 s (OperationTimeout)";
  const char* ANY_CUT_WARNING = "Cutting the connection of a ";


  // In a session of the product's own client, until the future is read
  std::future<std::string> HoldTableLock(const TestDatabase& database, unsigned int seconds)
  {
    const std::string sql = "BEGIN; LOCK TABLE StorageArea IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(" +
                            std::to_string(seconds) + "); COMMIT;";
    std::future<std::string> client =
        std::async(std::launch::async, [&database, sql] { return database.RunClient(sql); });
    EXPECT_TRUE(WaitFor(
        [&]
        {
          return database.RunClient("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                    "wait_event = 'PgSleep'") == "1";
        },
        std::chrono::seconds(10)));
    return client;
  }


  // The server processes of the plug-in's sessions on the database
  std::vector<pid_t> ListPluginBackends(const TestDatabase& database)
  {
    std::istringstream lines(database.ListSessions());
    std::vector<pid_t> pids;
    pid_t pid = 0;
    while (lines >> pid)
    {
      pids.push_back(pid);
    }
    return pids;
  }


  // One host thread reading one file again and again, from construction to Stop()
  class Reader
  {
  public:
    struct Answer
    {
      Timing timing;
      int32_t code;
    };

    Reader(TolvaneHost::PluginHost& host, const std::string& uuid) :
      stopping_(false),
      thread_(
          [this, &host, uuid]
          {
            while (!stopping_)
            {
              const Clock::time_point start = Clock::now();
              const int32_t code = host.ReadWhole(uuid, DICOM).code;
              std::lock_guard<std::mutex> lock(mutex_);
              answers_.push_back({ { start, Clock::now(), code == 0 }, code });
            }
          })
    {
    }

    ~Reader()
    {
      Stop();
    }

    void Stop()
    {
      stopping_ = true;
      if (thread_.joinable())
      {
        thread_.join();
      }
    }

    bool HasSucceededSince(Clock::time_point moment)
    {
      std::lock_guard<std::mutex> lock(mutex_);
      return std::any_of(answers_.begin(), answers_.end(),
                         [&](const Answer& a) { return a.timing.succeeded && a.timing.start > moment; });
    }

    // Once stopped
    const std::vector<Answer>& GetAnswers() const
    {
      return answers_;
    }

  private:
    std::atomic<bool> stopping_;
    std::mutex mutex_; // guards answers_ while the thread runs
    std::vector<Answer> answers_;
    std::thread thread_;
  };
}


// A statement waiting for a lock of another session sees no network failure.
// Cancelled at its bound, its connection is replaced; a new connection's
// first execution of a statement has the server prepare it, which waits for
// the lock too, and there the driver's cancel sends nothing: the connection
// of such a statement is cut.
TEST(NetworkLock, LockHeldElsewhereUnderLoadIsAnsweredWithinTheBoundOnNewConnectionsToo)
{
  TestDatabase database(Product::PostgreSQL);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(Configure(database.GetConnectionString()))) << plugin.DumpLog();

  const unsigned int seed = std::random_device()();
  Load load(plugin.Get(), seed);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  HoldTableLock(database, 30).get();
  const Clock::time_point released = Clock::now();

  ASSERT_TRUE(WaitFor([&] { return load.HasSucceededSince(released); }, std::chrono::seconds(BOUND) + SLACK))
      << plugin.DumpLog();
  load.Stop();

  const Answers answers = Summarise(load.GetLedgers(), released);
  Report("PostgreSQL, the table locked 30 s by another session (seed " + std::to_string(seed) + ")", answers, released,
         CheckEveryFile(database.GetProduct(), ListStored(database), plugin.Get(), load.GetLedgers()));
  EXPECT_LE(answers.longest, LATEST_ANSWER) << plugin.DumpLog();
  CheckFilesAndAnswers(database, plugin, load, answers);
}


TEST(NetworkLock, FirstCreateOfAHostStartedUnderALockIsAnsweredWithinTheBound)
{
  TestDatabase database(Product::PostgreSQL);
  const std::string configuration =
      WithOdbcOption(MakeConfiguration(database.GetConnectionString(), 2, 1, 1), "OperationTimeout", BOUND);
  {
    StoragePluginHost creator; // of the table
    ASSERT_EQ(0, creator.Start(configuration)) << creator.DumpLog();
  }

  std::future<std::string> lock = HoldTableLock(database, 15);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(configuration)) << plugin.DumpLog();
  const Clock::time_point start = Clock::now();
  const int32_t code = plugin.Get().Create("first", "content", DICOM);
  const Clock::duration took = Clock::now() - start;
  lock.get();

  std::cout << "PostgreSQL, the first create under a lock answered " << code << " after " << Seconds(took) << " s"
            << std::endl;
  EXPECT_EQ(36, code) << plugin.DumpLog();
  EXPECT_LE(took, LATEST_ANSWER) << plugin.DumpLog();
  EXPECT_TRUE(plugin.HasLogged(TolvaneHost::LogLevel::Warning, CUT_WARNING)) << plugin.DumpLog();
  EXPECT_EQ(0, plugin.Get().Create("first", "content", DICOM)) << plugin.DumpLog();
}


// The server runs, one session of the plug-in is stopped: the cancel reaches
// the server, which cannot pass it on. The read answers once its connection
// is cut, and the next ones are served on a new connection while the old
// session is still stopped: the cut one was closed without waiting for it.
TEST(NetworkStoppedSession, ReadOnAStoppedSessionIsAnsweredWithinTheBoundAndItsConnectionAbandoned)
{
  TestDatabase database(Product::PostgreSQL);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(WithOdbcOption(MakeConfiguration(database.GetConnectionString(), 2, 1, 1),
                                           "OperationTimeout", BOUND)))
      << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("read", MakeContent(MIB, 3), DICOM)) << plugin.DumpLog();

  Reader reader(plugin.Get(), "read");
  ASSERT_TRUE(WaitFor([&] { return reader.HasSucceededSince(Clock::time_point::min()); }, std::chrono::seconds(10)));
  const std::vector<pid_t> backends = ListPluginBackends(database);
  ASSERT_EQ(1u, backends.size()) << "one connection in the pool";

  Freeze session(backends.front()); // declared after the reader: thawed before the reader is joined
  session.Stop();
  const Clock::time_point stopped = Clock::now();
  const bool servedMeanwhile = WaitFor([&] { return reader.HasSucceededSince(stopped); }, 2 * LATEST_ANSWER);
  session.Thaw();
  reader.Stop();

  EXPECT_TRUE(servedMeanwhile) << plugin.DumpLog();
  Clock::duration longest = Clock::duration::zero();
  unsigned int unavailable = 0;
  for (const Reader::Answer& answer : reader.GetAnswers())
  {
    longest = std::max(longest, answer.timing.end - answer.timing.start);
    unavailable += (answer.code == 36 ? 1 : 0);
    EXPECT_TRUE(answer.code == 0 || answer.code == 36) << answer.code;
  }
  std::cout << "PostgreSQL, one session stopped during reads: longest answer " << Seconds(longest) << " s, "
            << unavailable << " answered 36" << std::endl;
  EXPECT_EQ(1u, unavailable) << plugin.DumpLog();
  EXPECT_LE(longest, LATEST_ANSWER) << plugin.DumpLog();
  // The read may have been stopped in a statement or in its commit
  EXPECT_TRUE(plugin.HasLoggedStartingWith(ANY_CUT_WARNING)) << plugin.DumpLog();
}


// Nothing refuses, nothing answers: each attempt ends at the connect time-out
// (10 s), not at half of what is left of a longer bound
TEST_P(NetworkFailure, ServerThatAcceptsAndNeverAnswersFailsEachAttemptAtTheConnectTimeout)
{
  TestDatabase database(GetParam());
  const SilentLoopbackListener silent;
  const std::string connectionString = std::regex_replace(database.GetConnectionString(), std::regex("Port=[0-9]+"),
                                                          "Port=" + std::to_string(silent.GetPort()));
  const unsigned int attempts = 2;
  const std::chrono::seconds connectTimeout(10);

  StoragePluginHost plugin;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(-1,
            plugin.Start(WithOdbcOption(MakeConfiguration(connectionString, attempts - 1, 1), "OperationTimeout", 60)));
  const Clock::duration took = Clock::now() - start;

  std::cout << ToString(GetParam()) << ": " << attempts << " attempts on a server that never answers failed after "
            << Seconds(took) << " s" << std::endl;
  EXPECT_LE(took, attempts * connectTimeout + std::chrono::seconds(1) + SLACK) << plugin.DumpLog();
  const std::string unanswered = "Error in SQLDriverConnect(): the server did not answer in time:\n";
  const std::vector<std::string> errors = plugin.GetServices().GetLogMessages(TolvaneHost::LogLevel::Error);
  EXPECT_EQ(attempts,
            std::count_if(errors.begin(), errors.end(),
                          [&](const std::string& message) { return message.find(unanswered) != std::string::npos; }))
      << plugin.DumpLog();
  EXPECT_TRUE(plugin.HasLogged(TolvaneHost::LogLevel::Error, "Timeout when connecting to the database, giving up"))
      << plugin.DumpLog();
}


// A sqlite3 shell of the administrator holds the file's lock past the bound:
// an operation and the start-up answer within it, each wait for the lock
// logged with what it waits for, instead of waiting for the shell
TEST(SqliteLock, LockHeldByAnotherProcessPastTheBoundIsAnsweredWithinItAndLogged)
{
  TestDatabase database(Product::SQLite);
  const std::string configuration =
      WithOdbcOption(MakeConfiguration(database.GetConnectionString(), 10, 1), "OperationTimeout", BOUND);
  const std::string locked = "SQLSTATE HY000, native error 5: [SQLite]database is locked";
  auto served = std::make_unique<StoragePluginHost>();
  ASSERT_EQ(0, served->Start(configuration)) << served->DumpLog();

  const std::chrono::seconds held(4 * BOUND);
  std::future<std::string> shell = std::async(
      std::launch::async, [&]
      { return database.RunClient("BEGIN EXCLUSIVE;\n.shell sleep " + std::to_string(held.count()) + "\nCOMMIT;"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  Clock::time_point start = Clock::now();
  const int32_t created = served->Get().Create("locked", "content", 1);
  const Clock::duration createTook = Clock::now() - start;
  EXPECT_TRUE(
      served->HasLoggedStartingWith("Serialization conflict, repeating the create (repetition 1 of 10): " + locked))
      << served->DumpLog();
  served.reset();

  // One plug-in per process: the start-up under the lock after the first has gone
  StoragePluginHost starting;
  start = Clock::now();
  const int32_t started = starting.Start(configuration);
  const Clock::duration startTook = Clock::now() - start;
  EXPECT_TRUE(starting.HasLoggedStartingWith(
      "Serialization conflict, repeating the set-up of the table StorageArea (repetition 1 of 10): " + locked))
      << starting.DumpLog();

  std::cout << "SQLite locked by another process: the create answered " << created << " after " << Seconds(createTook)
            << " s, the start-up " << started << " after " << Seconds(startTook) << " s, within a bound of " << BOUND
            << " s" << std::endl;
  EXPECT_TRUE(created == 42 || created == 36) << created;
  EXPECT_LE(createTook, std::chrono::seconds(BOUND) + SLACK);
  EXPECT_EQ(-1, started);
  EXPECT_LE(startTook, std::chrono::seconds(BOUND) + SLACK);
  shell.get();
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
