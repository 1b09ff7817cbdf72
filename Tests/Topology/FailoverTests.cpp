// Automatic failover: three PostgreSQL nodes run by Patroni in synchronous
// mode, reached through HAProxy, which sends the connection to whichever node
// Patroni's REST API names the primary. Under 8 host threads on a pool of 4,
// the primary's postmaster is killed (three times in a row, one plug-in
// throughout) or Patroni is asked to switch over: the plug-in serves again by
// itself, the operations in flight fail with 36 (or a repeated conflict) and
// nothing else, the old primary comes back as a standby, and every file the
// host was told is stored reads back identical from the new primary.

#include "PluginUnderLoad.h"

#include <HostLog.h>
#include <StoredContent.h>
#include <Watchdog.h>

#include <TestServers.h>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <stdexcept>

using namespace TolvaneTestSupport;
using namespace TopologyTests;

namespace
{
  const unsigned int MAX_CONNECTION_RETRIES = 20;
  const std::chrono::seconds RECOVERY_TIMEOUT(MAX_CONNECTION_RETRIES* RETRY_INTERVAL);


  // Through the proxy, so always the primary; the driver also refuses a node that accepts no writes
  std::string ProxiedConnectionString(const std::string& database)
  {
    const TestServers& servers = TestServers::Get();
    return "Driver={PostgreSQL Unicode};Server=" + servers.Value("PG_HOST") + ";Port=" + servers.Value("PG_PORT") +
           ";Database=" + database + ";Uid=" + servers.Value("PG_USER") + ";Pwd=" + servers.Value("PG_PASSWORD") +
           ";pqopt={target_session_attrs=read-write}";
  }


  // Until a new client gets a primary through the proxy: Patroni's failover and the proxy's health check
  Clock::duration TimeUntilTheProxyLeadsToAPrimary(Clock::time_point since)
  {
    const Clock::time_point deadline = since + RECOVERY_TIMEOUT;
    while (Clock::now() < deadline)
    {
      try
      {
        if (RunPsql("postgres", "SELECT pg_is_in_recovery()") == "f\n")
        {
          return Clock::now() - since;
        }
      }
      catch (std::runtime_error&)
      {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("no primary through the proxy within the time bound");
  }

  // Until a new client commits through the proxy, once it leads to a primary:
  // the commits of the plug-in's creates and removes wait for the new primary's
  // synchronous standby too, and a pool whose every connection waits so makes
  // the reads queue behind them
  Clock::duration TimeUntilTheProxyCommits(Clock::time_point since, const std::string& database)
  {
    const Clock::time_point deadline = since + RECOVERY_TIMEOUT;
    while (Clock::now() < deadline)
    {
      try
      {
        RunPsql(database, "CREATE TEMPORARY TABLE probe(x int)");
        return Clock::now() - since;
      }
      catch (std::runtime_error&)
      {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("no commit through the proxy within the time bound");
  }


  struct Round
  {
    Clock::time_point faulted;
    double proxyServes;  // seconds from the fault
    double proxyCommits; // seconds from the fault, once proxyServes is known
  };


  // The fault, then the proxy's time; returns once the plug-in has served
  // again and the old primary is a standby again
  Round RunRound(Load& load, StoragePluginHost& plugin, const std::string& fault, const std::string& database)
  {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // A switchover's command returns once it is done: both times count from its start
    Round round;
    round.faulted = Clock::now();
    RunTestServersScript(fault);

    round.proxyServes = Seconds(TimeUntilTheProxyLeadsToAPrimary(round.faulted));
    round.proxyCommits = Seconds(TimeUntilTheProxyCommits(round.faulted, database));
    EXPECT_TRUE(WaitFor([&] { return load.HasSucceededSince(round.faulted); }, RECOVERY_TIMEOUT))
        << "the plug-in did not serve again within " << RECOVERY_TIMEOUT.count() << " s\n"
        << plugin.DumpLog();

    RunTestServersScript("wait-patroni-cluster");
    return round;
  }


  // From the fault to the end of the first operation that began after the
  // first failure it caused (the old primary may serve a while into a
  // switchover), or after the fault when nothing failed; none when no
  // operation that began then succeeded
  std::optional<double> TimeUntilThePluginServes(const Round& round, const std::vector<Ledger>& ledgers)
  {
    std::optional<Clock::time_point> firstFailure;
    for (const Ledger& ledger : ledgers)
    {
      for (const Timing& timing : ledger.operations)
      {
        if (!timing.succeeded && timing.end > round.faulted && (!firstFailure || timing.end < *firstFailure))
        {
          firstFailure = timing.end;
        }
      }
    }
    const Clock::time_point since = firstFailure.value_or(round.faulted);

    std::optional<Clock::time_point> served;
    for (const Ledger& ledger : ledgers)
    {
      for (const Timing& timing : ledger.operations)
      {
        if (timing.succeeded && timing.start > since && (!served || timing.end < *served))
        {
          served = timing.end;
        }
      }
    }
    return served ? std::optional<double>(Seconds(*served - round.faulted)) : std::nullopt;
  }


  // Under one plug-in, a round per fault; then every file checked on the primary
  void RunRounds(const std::string& what, const std::vector<std::string>& faults)
  {
    ScopedPostgreSQLDatabase database;
    PluginUnderLoad loaded(ProxiedConnectionString(database.Name()), MAX_CONNECTION_RETRIES);
    std::vector<Round> rounds;
    for (const std::string& fault : faults)
    {
      rounds.push_back(RunRound(loaded.GetLoad(), loaded.GetPlugin(), fault, database.Name()));
    }

    loaded.GetLoad().Stop();
    const Figures figures = CheckEveryFile(
        Product::PostgreSQL,
        ListStored(Product::PostgreSQL, [&](const std::string& sql) { return RunPsql(database.Name(), sql); }),
        loaded.GetPlugin().Get(), loaded.GetLoad().GetLedgers());

    std::cout << what << " (seed " << loaded.GetSeed() << "): " << figures.created << " files acknowledged, "
              << figures.lost << " lost, " << figures.corrupted
              << " corrupted; failed operations:" << PluginUnderLoad::DescribeFailures(figures);
    std::vector<std::optional<double>> pluginServes;
    for (const Round& round : rounds)
    {
      pluginServes.push_back(TimeUntilThePluginServes(round, loaded.GetLoad().GetLedgers()));
      std::cout << "\n  the proxy led to a primary after " << round.proxyServes << " s, committed after "
                << round.proxyCommits << " s, the plug-in served "
                << (pluginServes.back() ? "after " + std::to_string(*pluginServes.back()) + " s" :
                                          std::string("no operation begun after the fault's first failure"));
    }
    std::cout << "\nerrors logged:\n" << DistinctErrors(loaded.GetPlugin().GetServices()) << std::endl;

    EXPECT_GT(figures.created, 0u);
    EXPECT_EQ(0u, figures.lost);
    EXPECT_EQ(0u, figures.corrupted);
    loaded.ExpectOnlyTransientFailures(figures);
    for (size_t i = 0; i < rounds.size(); i++)
    {
      // The proxy's figures are polled every 0.1 s by a new client process: half a second of slack
      ASSERT_TRUE(pluginServes[i]) << "round " << i + 1 << ": no operation begun after the fault's first failure "
                                   << "succeeded";
      EXPECT_LE(*pluginServes[i], rounds[i].proxyCommits + RETRY_INTERVAL + 0.5) << "round " << i + 1;
    }
  }
}


TEST(PatroniFailover, PrimaryKilledThreeTimesUnderLoadLosesNothingAcknowledged)
{
  Watchdog watchdog(std::chrono::seconds(240), "three failovers of the Patroni cluster");
  RunRounds("Patroni, primary's postmaster killed 3 times",
            { "kill-patroni-primary", "kill-patroni-primary", "kill-patroni-primary" });
}


TEST(PatroniFailover, SwitchoverUnderLoadLosesNothingAcknowledged)
{
  Watchdog watchdog(std::chrono::seconds(120), "a switchover of the Patroni cluster");
  RunRounds("Patroni, switchover", { "switchover-patroni" });
}
