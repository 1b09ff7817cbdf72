// Real servers killed under load, through the real shared object: host threads
// create, read and remove files of mixed sizes on a pool of connections while
// the server is killed and started again at random moments, or while single
// connections are ended from the server's side. Nothing the host was told is
// stored may be lost or altered, a failed operation leaves the whole file or
// nothing, and the plug-in serves again without a host restart. These tests
// stop the shared test servers, so they run alone (RUN_SERIAL).

#include "StoredContent.h"

#include <StoragePluginHost.h>
#include <StorageTestDatabase.h>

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

using namespace ReliabilityTests;
using namespace StorageTests;

namespace
{
  typedef std::chrono::steady_clock Clock;

  const TolvanePluginContentType DICOM = 1;
  const unsigned int THREADS = 8;
  const unsigned int POOL_SIZE = 4;                 // fewer than the threads: some always wait
  const unsigned int RETRY_INTERVAL = 1;            // seconds
  const unsigned int MAX_CONNECTION_RETRIES = 60;   // outlasts any restart
  const size_t MIB = 1024 * 1024;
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


  // Mostly small files; some on the edges of the 1 MiB pieces of a read; some of a few pieces
  size_t PickSize(std::mt19937& random)
  {
    static const size_t EDGES[] = { 0, 1, MIB - 1, MIB, MIB + 1 };
    switch (random() % 4)
    {
      case 0:
        return EDGES[random() % (sizeof(EDGES) / sizeof(EDGES[0]))];
      case 1:
        return random() % (3 * MIB);
      default:
        return random() % (64 * 1024);
    }
  }


  struct File
  {
    size_t        size;
    unsigned int  seed;
  };

  std::string ContentOf(const File& file)
  {
    return MakeContent(file.size, file.seed);
  }


  struct Timing
  {
    Clock::time_point  start;
    Clock::time_point  end;
    bool               succeeded;
  };


  // What one host thread was told, and what it saw
  struct Ledger
  {
    std::map<std::string, File>      stored;      // the host was told it is stored
    std::map<std::string, File>      inDoubt;     // a create or a remove failed: whole file or nothing
    std::set<std::string>            removed;     // the host was told it is removed
    unsigned int                     created = 0;
    unsigned int                     lostReads = 0;        // a stored file was not found
    unsigned int                     corruptedReads = 0;   // a stored file came back with other bytes
    std::map<int32_t, unsigned int>  failures;    // code -> count
    std::vector<Timing>              operations;
  };


  // The host threads, each with files of its own, from construction to Stop()
  class Load
  {
  public:
    Load(TolvaneHost::PluginHost& host,
         unsigned int seed) :
      host_(host),
      seed_(seed),
      stopping_(false),
      latestSuccessfulStart_(Clock::time_point::min().time_since_epoch().count()),
      ledgers_(THREADS)
    {
      for (unsigned int thread = 0; thread < THREADS; thread++)
      {
        threads_.emplace_back(&Load::Run, this, thread);
      }
    }

    ~Load()
    {
      Stop();
    }

    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    void Stop()
    {
      stopping_ = true;
      for (std::thread& thread : threads_)
      {
        if (thread.joinable())
        {
          thread.join();
        }
      }
    }

    // Whether an operation that started after this moment has succeeded
    bool HasSucceededSince(Clock::time_point moment) const
    {
      return latestSuccessfulStart_ > moment.time_since_epoch().count();
    }

    // Once stopped
    const std::vector<Ledger>& GetLedgers() const
    {
      return ledgers_;
    }

  private:
    void Run(unsigned int thread)
    {
      Ledger& ledger = ledgers_[thread];
      std::mt19937 random(seed_ + thread);
      unsigned int files = 0;

      while (!stopping_)
      {
        const Clock::time_point start = Clock::now();
        const int32_t code = RunOperation(ledger, random, "t" + std::to_string(thread) + "-" + std::to_string(files));
        ledger.operations.push_back({ start, Clock::now(), code == 0 });
        files++;

        if (code == 0)
        {
          NoteSuccess(start);
        }
        else
        {
          ledger.failures[code]++;
        }
      }
    }

    int32_t RunOperation(Ledger& ledger,
                         std::mt19937& random,
                         const std::string& newUuid)
    {
      const unsigned int choice = random() % 10;
      if (ledger.stored.size() < 4 ||
          (choice < 4 && ledger.stored.size() < 24))
      {
        return Create(ledger, random, newUuid);
      }

      auto file = ledger.stored.begin();
      std::advance(file, random() % ledger.stored.size());
      return (choice < 8 ? Read(ledger, *file) : Remove(ledger, file));
    }

    int32_t Create(Ledger& ledger,
                   std::mt19937& random,
                   const std::string& uuid)
    {
      const File file = { PickSize(random), static_cast<unsigned int>(random()) };
      const int32_t code = host_.Create(uuid, ContentOf(file), DICOM);
      if (code == 0)
      {
        ledger.stored[uuid] = file;
        ledger.created++;
      }
      else
      {
        ledger.inDoubt[uuid] = file;
      }
      return code;
    }

    int32_t Read(Ledger& ledger,
                 const std::pair<const std::string, File>& file)
    {
      const TolvaneHost::ReadResult read = host_.Read(file.first, DICOM);
      if (read.code == 0 &&
          read.content != ContentOf(file.second))
      {
        ledger.corruptedReads++;
      }
      else if (read.code == 17)
      {
        ledger.lostReads++;
      }
      return read.code;
    }

    int32_t Remove(Ledger& ledger,
                   std::map<std::string, File>::iterator file)
    {
      const int32_t code = host_.Remove(file->first, DICOM);
      if (code == 0)
      {
        ledger.removed.insert(file->first);
      }
      else
      {
        ledger.inDoubt.insert(*file);
      }
      ledger.stored.erase(file);
      return code;
    }

    void NoteSuccess(Clock::time_point start)
    {
      const Clock::rep moment = start.time_since_epoch().count();
      Clock::rep latest = latestSuccessfulStart_;
      while (latest < moment &&
             !latestSuccessfulStart_.compare_exchange_weak(latest, moment))
      {
      }
    }

    TolvaneHost::PluginHost&  host_;
    const unsigned int        seed_;
    std::atomic<bool>         stopping_;
    std::atomic<Clock::rep>   latestSuccessfulStart_;
    std::vector<Ledger>       ledgers_;    // one per thread, written by it alone
    std::vector<std::thread>  threads_;
  };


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
      RunScript("kill-" + server_);
    }

    void Start()
    {
      RunScript("start-" + server_);
      down_ = false;
    }

  private:
    static void RunScript(const std::string& command)
    {
      const char* servers = getenv("ODBC_STORAGE_TEST_SERVERS");
      if (servers == nullptr)
      {
        throw std::runtime_error("ODBC_STORAGE_TEST_SERVERS is not set");
      }

      const std::string file(servers);
      const std::string stateDirectory = file.substr(0, file.rfind('/'));
      const TolvaneTestSupport::ProcessResult result = TolvaneTestSupport::RunProcess(
        { "bash", ODBC_STORAGE_TEST_SERVERS_SCRIPT, command, stateDirectory }, {}, "");
      if (result.exitCode != 0)
      {
        throw std::runtime_error("test-servers.sh " + command + " failed: " + result.standardError);
      }
    }

    const std::string  server_;
    bool               down_;
  };


  struct Outage
  {
    Clock::time_point  killing;     // the kill script begins
    Clock::time_point  killed;      // the server is gone
    Clock::time_point  starting;    // the start script begins
    Clock::time_point  restarted;   // the start script found the server accepting connections
  };


  bool WaitFor(const std::function<bool()>& condition,
               std::chrono::seconds timeout)
  {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!condition())
    {
      if (Clock::now() > deadline)
      {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }


  double Seconds(Clock::duration duration)
  {
    return std::chrono::duration<double>(duration).count();
  }


  // From the restart to the end of the first operation that began after the
  // kill and succeeded: only the restarted server can have served it. Negative
  // when the plug-in was served before the script had seen the server ready.
  Clock::duration TimeToFirstSuccess(const Outage& outage,
                                     const std::vector<Ledger>& ledgers)
  {
    Clock::time_point first = Clock::time_point::max();
    for (const Ledger& ledger : ledgers)
    {
      for (const Timing& timing : ledger.operations)
      {
        if (timing.succeeded &&
            timing.start > outage.killed)
        {
          first = std::min(first, timing.end);
        }
      }
    }
    return first - outage.restarted;
  }


  // The server was really gone: an operation failed, and none that began
  // after the kill succeeded before the restart.
  void CheckOutageWasFelt(const Outage& outage,
                          const std::vector<Ledger>& ledgers)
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
        else if (timing.end > outage.killing &&
                 timing.end < outage.restarted)
        {
          failed++;
        }
      }
    }
    EXPECT_GT(failed, 0u) << "no operation failed while the server was down";
  }


  struct Figures
  {
    unsigned int                     created = 0;
    unsigned int                     lost = 0;
    unsigned int                     corrupted = 0;
    unsigned int                     failedLeftWholeFile = 0;   // though the host was told of a failure
    unsigned int                     failedLeftNothing = 0;
    std::map<int32_t, unsigned int>  failures;
  };


  // Every file against the table, read with the product's own client, and
  // every stored file read back through the plug-in, byte for byte.
  Figures CheckEveryFile(const StorageTestDatabase& database,
                         TolvaneHost::PluginHost& host,
                         const std::vector<Ledger>& ledgers)
  {
    std::map<std::string, std::string> rows = ListStored(database);
    Figures figures;

    for (const Ledger& ledger : ledgers)
    {
      figures.created += ledger.created;
      figures.lost += ledger.lostReads;
      figures.corrupted += ledger.corruptedReads;
      for (const auto& failure : ledger.failures)
      {
        figures.failures[failure.first] += failure.second;
      }

      for (const auto& file : ledger.stored)
      {
        const std::string content = ContentOf(file.second);
        auto row = rows.find(file.first);
        const TolvaneHost::ReadResult read = host.Read(file.first, DICOM);
        if (row == rows.end() ||
            read.code == 17)
        {
          ADD_FAILURE() << "lost: " << file.first << ", read code " << read.code;
          figures.lost++;
        }
        else if (row->second != Digest(database.GetProduct(), content) ||
                 read.content != content)
        {
          ADD_FAILURE() << "corrupted: " << file.first << " of " << file.second.size << " bytes, read code " << read.code;
          figures.corrupted++;
        }
        EXPECT_EQ(0, read.code) << file.first;
        rows.erase(file.first);
      }

      for (const std::string& uuid : ledger.removed)
      {
        EXPECT_EQ(0u, rows.count(uuid)) << "removed, yet still stored: " << uuid;
        rows.erase(uuid);
      }

      for (const auto& file : ledger.inDoubt)
      {
        auto row = rows.find(file.first);
        if (row == rows.end())
        {
          figures.failedLeftNothing++;
        }
        else if (row->second == Digest(database.GetProduct(), ContentOf(file.second)))
        {
          figures.failedLeftWholeFile++;
          rows.erase(row);
        }
        else
        {
          ADD_FAILURE() << "a failed operation left part of " << file.first << " (" << file.second.size << " bytes)";
          figures.corrupted++;
          rows.erase(row);
        }
      }
    }

    for (const auto& row : rows)
    {
      ADD_FAILURE() << "a row that no host thread created: " << row.first;
    }

    return figures;
  }


  void Report(Product product,
              unsigned int seed,
              const std::string& faults,
              const Figures& figures)
  {
    std::cout << ToString(product) << " (seed " << seed << "): " << faults << "; "
              << figures.created << " files created, " << figures.lost << " lost, "
              << figures.corrupted << " corrupted; operations failed with code:";
    for (const auto& failure : figures.failures)
    {
      std::cout << " " << failure.first << " (" << failure.second << " times)";
    }
    std::cout << "; failed creates and removes that left the whole file: " << figures.failedLeftWholeFile
              << ", nothing: " << figures.failedLeftNothing << std::endl;
  }


  void ReportOutages(const std::vector<Outage>& outages,
                     const std::vector<Ledger>& ledgers)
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
  StorageTestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), MAX_CONNECTION_RETRIES,
                                              RETRY_INTERVAL, POOL_SIZE))) << plugin.DumpLog();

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

  const Figures figures = CheckEveryFile(database, plugin.Get(), load.GetLedgers());
  Report(GetParam(), seed, std::to_string(outages.size()) + " servers killed", figures);
  ReportOutages(outages, load.GetLedgers());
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
  StorageTestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), MAX_CONNECTION_RETRIES,
                                              RETRY_INTERVAL, POOL_SIZE))) << plugin.DumpLog();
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

    ASSERT_TRUE(WaitFor([&] {
      const std::set<std::string> now = SplitLines(database.ListSessions());
      return now.size() == POOL_SIZE && now.count(*victim) == 0;
    }, RECOVERY_TIMEOUT)) << "the ended connection was not opened again";
  }

  load.Stop();

  const Figures figures = CheckEveryFile(database, plugin.Get(), load.GetLedgers());
  Report(GetParam(), seed, std::to_string(KILLS) + " connections ended", figures);
  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);

  unsigned int failed = 0;
  for (const auto& failure : figures.failures)
  {
    EXPECT_EQ(36, failure.first) << failure.second << " times";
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


INSTANTIATE_TEST_SUITE_P(
  Products, StorageOutage,
  testing::Values(Product::PostgreSQL, Product::MariaDB),
  [] (const testing::TestParamInfo<Product>& info) { return ToString(info.param); });
