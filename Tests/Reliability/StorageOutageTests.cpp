// Real servers killed under load, through the real shared object: host threads
// create, read and remove files of mixed sizes on a pool of connections while
// the server is killed and started again at random moments, or while single
// connections are ended from the server's side. Nothing the host was told is
// stored may be lost or altered, a failed operation leaves the whole file or
// nothing, and the plug-in serves again without a host restart. These tests
// stop the shared test servers, so they run alone (RUN_SERIAL).

#include <HostLoad.h>
#include <HostLog.h>
#include <StoragePluginHost.h>
#include <StoredContent.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace TolvaneTestSupport;

namespace
{
  const unsigned int POOL_SIZE = 4;               // fewer than the threads: some always wait
  const unsigned int RETRY_INTERVAL = 1;          // seconds
  const unsigned int MAX_CONNECTION_RETRIES = 60; // outlasts any restart
  // The retry interval, one operation of a few MiB, and room for a slow machine
  const std::chrono::seconds RECOVERY_TIMEOUT(15);


  // Five per test; CI runs fewer unless ODBC_STORAGE_OUTAGES says how many
  unsigned int CountOutages()
  {
    const char* configured = getenv("ODBC_STORAGE_OUTAGES");
    if (configured != nullptr)
    {
      return static_cast<unsigned int>(std::stoul(configured));
    }

    const char* ci = getenv("CI");
    return (ci != nullptr && std::string(ci) == "true" ? 2 : 5);
  }


  // Kills the product's test server and starts it again with the project's
  // script; whatever happens to the test, the server runs again when the guard goes.
  class ServerOutage
  {
  public:
    explicit ServerOutage(Product product) :
      server_(product == Product::PostgreSQL ? "postgresql" : "mariadb"),
      down_(false)
    {
    }

    ~ServerOutage()
    {
      if (down_)
      {
        try
        {
          Start();
        }
        catch (const std::exception& e)
        {
          std::cerr << "The " << server_ << " test server could not be started again: " << e.what() << std::endl;
        }
      }
    }

    ServerOutage(const ServerOutage&) = delete;
    ServerOutage& operator=(const ServerOutage&) = delete;

    void Kill()
    {
      down_ = true;
      TolvaneTestSupport::RunTestServersScript("kill-" + server_);
    }

    void Start()
    {
      TolvaneTestSupport::RunTestServersScript("start-" + server_);
      down_ = false;
    }

  private:
    const std::string server_;
    bool down_;
  };


  struct Outage
  {
    Clock::time_point killing;   // the kill script begins
    Clock::time_point killed;    // the server is gone
    Clock::time_point starting;  // the start script begins
    Clock::time_point restarted; // the start script found the server accepting connections
  };


  // From the restart to the end of the first operation that began after the
  // kill and succeeded: only the restarted server can have served it. Negative
  // when the plug-in was served before the script had seen the server ready.
  Clock::duration TimeToFirstSuccess(const Outage& outage, const std::vector<Ledger>& ledgers)
  {
    Clock::time_point first = Clock::time_point::max();
    for (const Ledger& ledger : ledgers)
    {
      for (const Timing& timing : ledger.operations)
      {
        if (timing.succeeded && timing.start > outage.killed)
        {
          first = std::min(first, timing.end);
        }
      }
    }
    return first - outage.restarted;
  }


  // The server was really gone: an operation failed, and none that began
  // after the kill succeeded before the restart.
  void CheckOutageWasFelt(const Outage& outage, const std::vector<Ledger>& ledgers)
  {
    unsigned int failed = 0;
    for (const Ledger& ledger : ledgers)
    {
      for (const Timing& timing : ledger.operations)
      {
        if (timing.succeeded)
        {
          EXPECT_FALSE(timing.start > outage.killed && timing.end < outage.starting)
              << "an operation succeeded while the server was down";
        }
        else if (timing.end > outage.killing && timing.end < outage.restarted)
        {
          failed++;
        }
      }
    }
    EXPECT_GT(failed, 0u) << "no operation failed while the server was down";
  }


  void Report(Product product, unsigned int seed, const std::string& faults, const Figures& figures)
  {
    std::cout << ToString(product) << " (seed " << seed << "): " << faults << "; " << figures.created
              << " files created, " << figures.lost << " lost, " << figures.corrupted
              << " corrupted; operations failed with code:";
    for (const auto& failure : figures.failures)
    {
      std::cout << " " << failure.first << " (" << failure.second << " times)";
    }
    std::cout << "; failed creates and removes that left the whole file: " << figures.failedLeftWholeFile
              << ", nothing: " << figures.failedLeftNothing << std::endl;
  }


  void ReportOutages(const std::vector<Outage>& outages, const std::vector<Ledger>& ledgers)
  {
    for (const Outage& outage : outages)
    {
      std::cout << "  down " << Seconds(outage.starting - outage.killed) << " s, start script "
                << Seconds(outage.restarted - outage.starting) << " s, first success "
                << Seconds(TimeToFirstSuccess(outage, ledgers)) << " s after the server was back" << std::endl;
    }
  }


  std::set<std::string> SplitLines(const std::string& text)
  {
    std::set<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
    {
      lines.insert(line);
    }
    return lines;
  }


  class StorageOutage : public testing::TestWithParam<Product>
  {
  };
}


TEST_P(StorageOutage, ServerKilledUnderLoadLosesNothingAndThePluginServesAgainByItself)
{
  TestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), MAX_CONNECTION_RETRIES, RETRY_INTERVAL,
                                              POOL_SIZE)))
      << plugin.DumpLog();

  const unsigned int seed = std::random_device()();
  std::mt19937 random(seed);
  std::vector<Outage> outages;

  // The guard goes first: the server runs again before the threads are joined
  Load load(plugin.Get(), seed);
  ServerOutage server(GetParam());

  for (unsigned int i = 0; i < CountOutages(); i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 2000));
    Outage outage;
    outage.killing = Clock::now();
    server.Kill();
    outage.killed = Clock::now();

    std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 1500));
    outage.starting = Clock::now();
    server.Start();
    outage.restarted = Clock::now();
    outages.push_back(outage);

    ASSERT_TRUE(WaitFor([&] { return load.HasSucceededSince(outage.killed); }, RECOVERY_TIMEOUT))
        << "no operation succeeded within " << RECOVERY_TIMEOUT.count() << " s of restart " << i + 1;
  }

  // The threads outnumber the connections, so every connection is used and opened again
  EXPECT_TRUE(WaitFor([&] { return database.CountSessions() == POOL_SIZE; }, RECOVERY_TIMEOUT))
      << "not every connection came back: " << database.CountSessions() << " sessions";
  load.Stop();

  const Figures figures = CheckEveryFile(database.GetProduct(), ListStored(database), plugin.Get(), load.GetLedgers());
  Report(GetParam(), seed, std::to_string(outages.size()) + " servers killed", figures);
  ReportOutages(outages, load.GetLedgers());
  std::cout << "errors:\n" << DistinctErrors(plugin.GetServices());
  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);
  EXPECT_GT(figures.created, 0u);
  for (const Outage& outage : outages)
  {
    CheckOutageWasFelt(outage, load.GetLedgers());
  }

  const std::string content = MakeContent(MIB + 1, seed);
  EXPECT_EQ(0, plugin.Get().Create("after-the-outages", content, DICOM));
  EXPECT_TRUE(plugin.Get().Read("after-the-outages", DICOM).content == content);
  EXPECT_EQ(0, plugin.Get().Remove("after-the-outages", DICOM));
}


// The others go on serving: the sessions never killed are the same at the end
TEST_P(StorageOutage, ConnectionEndedByTheServerFailsOnlyItsOwnOperationAndIsOpenedAgain)
{
  const unsigned int KILLS = 3;
  TestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), MAX_CONNECTION_RETRIES, RETRY_INTERVAL,
                                              POOL_SIZE)))
      << plugin.DumpLog();
  const std::set<std::string> initial = SplitLines(database.ListSessions());
  ASSERT_EQ(POOL_SIZE, initial.size());

  const unsigned int seed = std::random_device()();
  std::mt19937 random(seed);
  std::set<std::string> killed;
  Load load(plugin.Get(), seed);

  for (unsigned int i = 0; i < KILLS; i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 700));
    const std::set<std::string> sessions = SplitLines(database.ListSessions());
    ASSERT_EQ(POOL_SIZE, sessions.size());
    auto victim = sessions.begin();
    std::advance(victim, random() % sessions.size());
    database.KillSession(*victim);
    killed.insert(*victim);

    ASSERT_TRUE(WaitFor(
        [&]
        {
          const std::set<std::string> now = SplitLines(database.ListSessions());
          return now.size() == POOL_SIZE && now.count(*victim) == 0;
        },
        RECOVERY_TIMEOUT))
        << "the ended connection was not opened again";
  }

  load.Stop();

  const Figures figures = CheckEveryFile(database.GetProduct(), ListStored(database), plugin.Get(), load.GetLedgers());
  Report(GetParam(), seed, std::to_string(KILLS) + " connections ended", figures);
  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);

  unsigned int failed = 0;
  for (const auto& failure : figures.failures)
  {
    EXPECT_EQ(36, failure.first) << failure.second << " times\n" << plugin.DumpLog();
    failed += failure.second;
  }
  EXPECT_LE(failed, KILLS);

  const std::set<std::string> final = SplitLines(database.ListSessions());
  EXPECT_EQ(POOL_SIZE, final.size());
  for (const std::string& session : initial)
  {
    EXPECT_EQ(killed.count(session) == 0, final.count(session) == 1) << "session " << session;
  }
}


INSTANTIATE_TEST_SUITE_P(Products,
                         StorageOutage,
                         testing::Values(Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });
