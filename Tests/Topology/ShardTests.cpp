// A StorageArea hash-partitioned by uuid in three, one partition on the main
// server and one on each of two other PostgreSQL servers as a foreign table
// (postgres_fdw): under 8 host threads every operation works and every file
// the host was told is stored reads back identical; when one shard's server
// stops, the operations on its uuids answer 36 and the others go on, and its
// files read back once it is started again.

#include "ArchiveFiles.h"
#include "PluginUnderLoad.h"

#include <Framework/Plugins/StorageAreaPartitions.h>
#include <Host/Tool/ConfigurationFile.h>
#include <Host/Tool/StoredFiles.h>
#include <Host/Tool/Uuids.h>
#include <HostLog.h>
#include <StoredContent.h>
#include <TestServers.h>
#include <Watchdog.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>

using namespace TolvaneTestSupport;
using namespace TopologyTests;

namespace
{
  const std::chrono::seconds LOAD_TIME(4);
  const unsigned int SHARDS = 2;

  std::string ShardPort(unsigned int shard)
  {
    return TestServers::Get().Value("PG_SHARD_PORT_" + std::to_string(shard));
  }


  std::string MainTables(const std::string& database)
  {
    const TestServers& servers = TestServers::Get();
    std::string sql = "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL, content BYTEA NOT NULL, type INTEGER NOT "
                      "NULL) PARTITION BY HASH (uuid);"
                      "CREATE TABLE StorageArea_0 PARTITION OF StorageArea (PRIMARY KEY (uuid)) "
                      "FOR VALUES WITH (MODULUS 3, REMAINDER 0);";
    for (unsigned int shard = 1; shard <= SHARDS; shard++)
    {
      const std::string server = "shard_" + std::to_string(shard);
      sql += "CREATE SERVER " + server + " FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1', port '" +
             ShardPort(shard) + "', dbname '" + database + "');" + "CREATE USER MAPPING FOR CURRENT_USER SERVER " +
             server + " OPTIONS (user '" + servers.Value("PG_USER") + "', password '" + servers.Value("PG_PASSWORD") +
             "');" + "CREATE FOREIGN TABLE StorageArea_" + std::to_string(shard) +
             " PARTITION OF StorageArea FOR VALUES WITH (MODULUS 3, REMAINDER " + std::to_string(shard) + ") SERVER " +
             server + " OPTIONS (table_name 'storagearea');";
    }
    return sql;
  }


  // The same database name on the three servers; the main one from template1, which has postgres_fdw
  class ShardedDatabase
  {
  public:
    ShardedDatabase() :
      name_(UniqueDatabaseName())
    {
      RunPsql("postgres", "CREATE DATABASE " + name_ + " TEMPLATE template1");
      for (unsigned int shard = 1; shard <= SHARDS; shard++)
      {
        RunPsqlOn(ShardPort(shard), "postgres", "CREATE DATABASE " + name_);
        RunPsqlOn(ShardPort(shard), name_,
                  "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content BYTEA NOT NULL, "
                  "type INTEGER NOT NULL)");
      }
      RunPsql(name_, MainTables(name_));
    }

    ~ShardedDatabase()
    {
      try
      {
        DropPostgreSQLDatabase(name_);
        for (unsigned int shard = 1; shard <= SHARDS; shard++)
        {
          RunPsqlOn(ShardPort(shard), "postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        }
      }
      catch (std::runtime_error& e)
      {
        std::cerr << "cannot drop " << name_ << ": " << e.what() << std::endl;
      }
    }

    ShardedDatabase(const ShardedDatabase&) = delete;
    ShardedDatabase& operator=(const ShardedDatabase&) = delete;

    const std::string& Name() const
    {
      return name_;
    }

    std::string ConnectionString() const
    {
      return PostgreSQLConnectionString(name_);
    }

    unsigned int CountRowsOn(unsigned int shard) const
    {
      return std::stoi(RunPsqlOn(ShardPort(shard), name_, "SELECT count(*) FROM StorageArea"));
    }

  private:
    std::string name_;
  };


  // Shard 1 stopped by the PID of its server, started again at the end of the scope at the latest
  class ShardOutage
  {
  public:
    ShardOutage()
    {
      RunTestServersScript("kill-pg-shard", { "1" });
    }

    ~ShardOutage()
    {
      try
      {
        End();
      }
      catch (std::runtime_error& e)
      {
        std::cerr << e.what() << std::endl;
      }
    }

    ShardOutage(const ShardOutage&) = delete;
    ShardOutage& operator=(const ShardOutage&) = delete;

    void End()
    {
      if (!ended_)
      {
        ended_ = true;
        RunTestServersScript("start-pg-shard", { "1" });
      }
    }

  private:
    bool ended_ = false;
  };


  std::set<std::string> Lines(const std::string& text)
  {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
      lines.insert(line);
    }
    return lines;
  }


  struct Answer
  {
    int32_t code;
    double milliseconds;
  };

  template <typename Operation>
  Answer Timed(Operation operation)
  {
    const Clock::time_point start = Clock::now();
    const int32_t code = operation();
    return { code, Seconds(Clock::now() - start) * 1000 };
  }
}


TEST(Shards, EightThreadsStoreOnThreeServersAndEveryFileReadsBack)
{
  Watchdog watchdog(std::chrono::seconds(90), "the load on three servers");
  ShardedDatabase database;
  PluginUnderLoad loaded(database.ConnectionString(), 10);
  std::this_thread::sleep_for(LOAD_TIME);
  loaded.GetLoad().Stop();

  const Figures figures = CheckEveryFile(
      Product::PostgreSQL,
      ListStored(Product::PostgreSQL, [&](const std::string& sql) { return RunPsql(database.Name(), sql); }),
      loaded.GetPlugin().Get(), loaded.GetLoad().GetLedgers());
  std::cout << "seed " << loaded.GetSeed() << ": " << figures.created << " files acknowledged, " << figures.lost
            << " lost, " << figures.corrupted << " corrupted, " << database.CountRowsOn(1) << " and "
            << database.CountRowsOn(2)
            << " rows on the shards; failed operations:" << PluginUnderLoad::DescribeFailures(figures) << std::endl;

  EXPECT_GT(figures.created, 0u);
  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);
  EXPECT_TRUE(figures.failures.empty()) << DistinctErrors(loaded.GetPlugin().GetServices());
  EXPECT_GT(database.CountRowsOn(1), 0u);
  EXPECT_GT(database.CountRowsOn(2), 0u);
}


TEST(Shards, EveryOperationWorksAndCheckNamesTheShards)
{
  ShardedDatabase database;
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.ConnectionString()))) << plugin.DumpLog();
  RemoveAndExpectGone(plugin, StoreAndReadBack(plugin, 20));

  TemporaryDirectory directory;
  const std::string path = directory.Path("configuration.json");
  std::ofstream(path) << MakeConfiguration(database.ConnectionString());
  EXPECT_EQ("hash by uuid, 3 partitions, 2 of them foreign tables on servers shard_1, shard_2",
            OdbcStorageTool::ReadPartitions(OdbcStorageTool::ConfigurationFile(path)).Describe());
}


TEST(Shards, AStoppedShardFailsItsUuidsWith36WhileTheOthersGoOn)
{
  Watchdog watchdog(std::chrono::seconds(120), "the outage of a shard");
  ShardedDatabase database;
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.ConnectionString(), 2, 1))) << plugin.DumpLog();

  std::map<std::string, std::string> stored;
  for (unsigned int seed = 1; seed <= 30; seed++)
  {
    const std::string uuid = OdbcStorageTool::MakeRandomUuid();
    stored[uuid] = MakeContent(4096, seed);
    ASSERT_EQ(0, plugin.Get().Create(uuid, stored[uuid], DICOM)) << plugin.DumpLog();
  }
  const std::set<std::string> onShard1 = Lines(RunPsql(database.Name(), "SELECT uuid FROM StorageArea_1"));
  ASSERT_FALSE(onShard1.empty());

  ShardOutage outage;
  double slowestFailure = 0;
  double slowestSuccess = 0;
  unsigned int failed = 0;
  for (const auto& file : stored)
  {
    TolvaneHost::ReadResult read;
    const Answer answer = Timed(
        [&]
        {
          read = plugin.Get().ReadWhole(file.first, DICOM);
          return read.code;
        });
    const bool lost = (onShard1.count(file.first) == 1);
    EXPECT_EQ(lost ? 36 : 0, answer.code) << file.first << "\n" << DistinctErrors(plugin.GetServices());
    EXPECT_TRUE(lost || read.content == file.second);
    (lost ? slowestFailure : slowestSuccess) = std::max(lost ? slowestFailure : slowestSuccess, answer.milliseconds);
    failed += (answer.code == 36);
  }

  // New files: those whose uuid hashes to the stopped shard fail, the others are stored
  std::vector<std::string> refused;
  for (unsigned int seed = 100; seed < 130; seed++)
  {
    const std::string uuid = OdbcStorageTool::MakeRandomUuid();
    const int32_t code = plugin.Get().Create(uuid, MakeContent(4096, seed), DICOM);
    EXPECT_TRUE(code == 0 || code == 36) << code;
    if (code == 36)
    {
      refused.push_back(uuid);
    }
  }
  for (const std::string& uuid : refused)
  {
    EXPECT_EQ("t\n", RunPsql(database.Name(),
                             "SELECT satisfies_hash_partition('storagearea'::regclass, 3, 1, '" + uuid + "'::varchar)"))
        << uuid << " was refused, though its partition is not on the stopped shard";
  }

  const Clock::time_point restart = Clock::now();
  outage.End();
  const double restarted = Seconds(Clock::now() - restart);
  const std::string first = *onShard1.begin();
  const Answer served = Timed([&] { return plugin.Get().ReadWhole(first, DICOM).code; });
  EXPECT_EQ(0, served.code) << DistinctErrors(plugin.GetServices());
  for (const std::string& uuid : onShard1)
  {
    EXPECT_TRUE(plugin.Get().ReadWhole(uuid, DICOM).content == stored[uuid]) << uuid;
  }

  std::cout << "shard 1 stopped: " << failed << " of " << stored.size() << " reads failed with 36 (" << onShard1.size()
            << " files on it), the slowest in " << slowestFailure << " ms, the slowest success " << slowestSuccess
            << " ms; " << refused.size() << " of 30 creates refused; started again in " << restarted
            << " s, its first file read in " << served.milliseconds << " ms" << std::endl;
}
