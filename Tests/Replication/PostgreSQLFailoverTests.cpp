// The PostgreSQL primary killed under load and its synchronous standby
// promoted by the test, through the real shared object and a connection string
// that names both servers: the plug-in serves again by itself within its retry
// window, at most the operations in flight fail, and every file the host was
// told is stored is on the new primary, byte for byte. The pair is left with
// one server: the fixture starts it afresh for the next run.

#include "ReplicatedServers.h"

#include <HostLoad.h>
#include <HostLog.h>
#include <StoragePluginHost.h>
#include <StoredContent.h>
#include <Watchdog.h>

#include <TestServers.h>

#include <gtest/gtest.h>

#include <iostream>
#include <random>

using namespace TolvaneTestSupport;
using namespace ReplicationTests;

namespace
{
  const unsigned int RETRY_INTERVAL = 1;          // seconds
  const unsigned int MAX_CONNECTION_RETRIES = 10; // covers the promotion below and its start-up
  const std::chrono::milliseconds TIME_TO_PROMOTE(2000);
  const std::chrono::seconds RECOVERY_TIMEOUT(MAX_CONNECTION_RETRIES* RETRY_INTERVAL + 5);


  // From the promotion to the end of the first operation that began after the kill and succeeded
  Clock::duration
  TimeToRecover(Clock::time_point killed, Clock::time_point promoted, const std::vector<Ledger>& ledgers)
  {
    Clock::time_point first = Clock::time_point::max();
    for (const Ledger& ledger : ledgers)
    {
      for (const Timing& timing : ledger.operations)
      {
        if (timing.succeeded && timing.start > killed)
        {
          first = std::min(first, timing.end);
        }
      }
    }
    return first - promoted;
  }


  unsigned int CountFailures(const Figures& figures)
  {
    unsigned int count = 0;
    for (const auto& failure : figures.failures)
    {
      count += failure.second;
    }
    return count;
  }
}


TEST(PostgreSQLFailover, PrimaryKilledAndStandbyPromotedUnderLoadLosesNothingAcknowledged)
{
  Watchdog watchdog(std::chrono::seconds(120), "the failover of the PostgreSQL pair");
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(PostgreSQLPairConnectionString(database.Name()), MAX_CONNECTION_RETRIES,
                                              RETRY_INTERVAL)))
      << plugin.DumpLog();

  const unsigned int seed = std::random_device()();
  Load load(plugin.Get(), seed);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  TolvaneTestSupport::RunTestServersScript("kill-pg-primary");
  const Clock::time_point killed = Clock::now();
  std::this_thread::sleep_for(TIME_TO_PROMOTE);
  TolvaneTestSupport::RunTestServersScript("promote-pg-standby");
  const Clock::time_point promoted = Clock::now();

  ASSERT_TRUE(WaitFor([&] { return load.HasSucceededSince(promoted); }, RECOVERY_TIMEOUT))
      << "no operation succeeded within " << RECOVERY_TIMEOUT.count() << " s of the promotion\n"
      << plugin.DumpLog();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  load.Stop();

  const Figures figures = CheckEveryFile(
      Product::PostgreSQL,
      ListStored(Product::PostgreSQL, [&](const std::string& sql)
                 { return TolvaneTestSupport::RunPsqlOn(PostgreSQLStandbyPort(), database.Name(), sql); }),
      plugin.Get(), load.GetLedgers());

  std::cout << "PostgreSQL failover (seed " << seed << "): " << figures.created << " files acknowledged, "
            << CountFailures(figures) << " operations failed (codes:";
  for (const auto& failure : figures.failures)
  {
    std::cout << " " << failure.first << " x" << failure.second;
  }
  std::cout << "), " << figures.lost << " lost, " << figures.corrupted << " corrupted; failed creates and removes "
            << "that left the whole file: " << figures.failedLeftWholeFile << ", nothing: " << figures.failedLeftNothing
            << "; killed, promoted after " << Seconds(promoted - killed) << " s, first success "
            << Seconds(TimeToRecover(killed, promoted, load.GetLedgers())) << " s after the promotion; errors:\n"
            << DistinctErrors(plugin.GetServices()) << std::endl;

  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);
  EXPECT_GT(figures.created, 0u);
  EXPECT_GE(CountFailures(figures), 1u) << "the kill went unnoticed";
  EXPECT_LE(CountFailures(figures), THREADS) << "more than the operations in flight failed\n" << plugin.DumpLog();
}
