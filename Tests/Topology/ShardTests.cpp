// A StorageArea partitioned by uuid over several servers: on PostgreSQL
// hash-partitioned in three, one partition on the main server and one on each
// of two others as a foreign table (postgres_fdw); on MariaDB a Spider table
// partitioned by key in three, each partition on a server of its own. Under 8
// host threads every operation works and every file the host was told is
// stored reads back identical; when one shard's server stops, the operations
// on its uuids answer 36 and the others go on, and its files read back once it
// is started again; the start-up refuses a shard whose table lacks a column.

#include "ArchiveFiles.h"
#include "PluginUnderLoad.h"

#include <Framework/Plugins/StorageAreaPartitions.h>
#include <HostLog.h>
#include <StoredContent.h>
#include <TestServers.h>
#include <Tool/ConfigurationFile.h>
#include <Tool/StoredFiles.h>
#include <Tool/Uuids.h>
#include <Watchdog.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include <unistd.h>

using namespace TolvaneTestSupport;
using namespace TopologyTests;

namespace
{
  // How long the test thread sleeps while the 8 threads work. The test's 90 s watchdog also has to
  // cover creating the databases and reading every file back.
  const std::chrono::seconds LOAD_TIME(4);

  // Stops where the type of content belongs, because it is BYTEA on one product and LONGBLOB on
  // the other; ShardTable adds it and closes the statement.
  const char SHARD_TABLE_WITHOUT_TYPE[] = "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content ";

  // Without the type column, BYTEA gives "... content BYTEA NOT NULL)". The primary key is
  // declared here because each shard enforces uniqueness for its own uuids.
  std::string ShardTable(const char* binaryType, bool withType)
  {
    return SHARD_TABLE_WITHOUT_TYPE + std::string(binaryType) + " NOT NULL" +
           (withType ? ", type INTEGER NOT NULL)" : ")");
  }


  // Splits a client's output into one entry per line, for lookups by uuid: "a\nb\n" gives {a, b},
  // without an entry for the end after the last newline, and empty output gives an empty set.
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


  // One database name on the main server and on each shard, dropped from all at the end
  class ShardSet
  {
  public:
    // Only chooses the name; the derived constructors create the databases. They need ShardPort,
    // which calls the virtual ShardPortPrefix, and that is still pure while this constructor runs.
    explicit ShardSet(unsigned int shards) :
      name_(UniqueDatabaseName()),
      shards_(shards)
    {
    }

    // MakeShards hands out a pointer to this base, so the destructor must be virtual for the
    // derived one to run and drop the databases.
    virtual ~ShardSet() = default;

    // A copy would drop the databases of the original when it is destroyed.
    ShardSet(const ShardSet&) = delete;
    ShardSet& operator=(const ShardSet&) = delete;

    const std::string& Name() const
    {
      return name_;
    }

    // Shards are numbered from 1 up to this count. It leaves out a partition kept on the main
    // server: 2 for PostgreSQL, 3 for MariaDB, although both tables have three partitions.
    unsigned int CountShards() const
    {
      return shards_;
    }

    virtual Product GetProduct() const = 0;

    virtual std::string ConnectionString() const = 0;

    // Through the main server's own client
    virtual std::string RunOnMain(const std::string& sql) const = 0;

    // Asks the shard's own server, not the partitioned table, so a count above 0 shows that rows
    // really arrived there.
    virtual unsigned int CountRowsOn(unsigned int shard) const = 0;

    // The uuids stored on shard 1, asked of the main server
    virtual std::set<std::string> ListOnShard1() const = 0;

    // test-servers.sh's command that stops (or starts again) a shard of this product
    virtual std::string ShardCommand(const std::string& verb) const = 0;

    // What check prints in its row "Partitions"
    virtual std::string ExpectedDescription() const = 0;

  protected:
    // Shard 2 of PostgreSQL reads the setting PG_SHARD_PORT_2.
    std::string ShardPort(unsigned int shard) const
    {
      return TestServers::Get().Value(ShardPortPrefix() + std::to_string(shard));
    }

    virtual std::string ShardPortPrefix() const = 0;

    std::string name_;
    unsigned int shards_;
  };


  // Remainder 0 of the hash stays in StorageArea_0 on the main server; remainder N belongs to the
  // foreign table StorageArea_N, whose rows are in shard N's own StorageArea.
  class PostgreSQLShards : public ShardSet
  {
  public:
    // The main database from template1, which has postgres_fdw
    explicit PostgreSQLShards(bool everyShardHasType = true) :
      ShardSet(2)
    {
      RunPsql("postgres", "CREATE DATABASE " + name_ + " TEMPLATE template1");
      for (unsigned int shard = 1; shard <= shards_; shard++)
      {
        RunPsqlOn(ShardPort(shard), "postgres", "CREATE DATABASE " + name_);
        // When everyShardHasType is false, shard 1 still gets the column and shard 2 lacks it, so
        // looking at the first shard alone would not reveal the difference.
        RunPsqlOn(ShardPort(shard), name_, ShardTable("BYTEA", everyShardHasType || shard == 1));
      }
      RunPsql(name_, MainTables());
    }

    ~PostgreSQLShards() override
    {
      // An exception leaving a destructor would end the whole test program, so a failed drop is
      // only printed. Shard 1 has to be running by now: a ShardOutage declared after this object
      // is destroyed before it and starts the shard again.
      try
      {
        DropPostgreSQLDatabase(name_);
        for (unsigned int shard = 1; shard <= shards_; shard++)
        {
          // FORCE ends the sessions still open on the shard's database, such as those postgres_fdw
          // keeps for a session of the main server; without it the server refuses the drop.
          RunPsqlOn(ShardPort(shard), "postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        }
      }
      catch (std::runtime_error& e)
      {
        std::cerr << "cannot drop " << name_ << ": " << e.what() << std::endl;
      }
    }

    Product GetProduct() const override
    {
      return Product::PostgreSQL;
    }

    std::string ConnectionString() const override
    {
      return PostgreSQLConnectionString(name_);
    }

    std::string RunOnMain(const std::string& sql) const override
    {
      return RunPsql(name_, sql);
    }

    unsigned int CountRowsOn(unsigned int shard) const override
    {
      // stoi reads the leading number and ignores a newline after it; output without a number
      // throws.
      return std::stoi(RunPsqlOn(ShardPort(shard), name_, "SELECT count(*) FROM StorageArea"));
    }

    std::set<std::string> ListOnShard1() const override
    {
      // Names the foreign table of shard 1 instead of the partitioned table. The rows come from
      // the shard, so this works only while its server runs.
      return Lines(RunOnMain("SELECT uuid FROM StorageArea_1"));
    }

    std::string ShardCommand(const std::string& verb) const override
    {
      return verb + "-pg-shard";
    }

    std::string ExpectedDescription() const override
    {
      // StorageArea_0 counts among the 3 partitions but not among the 2 on other servers.
      return "hash by uuid, 3 partitions, 2 of them on other servers (shard_1, shard_2)";
    }

  private:
    std::string ShardPortPrefix() const override
    {
      return "PG_SHARD_PORT_";
    }

    std::string MainTables() const
    {
      const TestServers& servers = TestServers::Get();
      // The primary key is on the partition StorageArea_0, not on the partitioned table:
      // PostgreSQL refuses a unique index on a partitioned table that has foreign tables as
      // partitions. The shards' tables bring their own key.
      std::string sql = "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL, content BYTEA NOT NULL, type INTEGER "
                        "NOT NULL) PARTITION BY HASH (uuid);"
                        "CREATE TABLE StorageArea_0 PARTITION OF StorageArea (PRIMARY KEY (uuid)) "
                        "FOR VALUES WITH (MODULUS 3, REMAINDER 0);";
      for (unsigned int shard = 1; shard <= shards_; shard++)
      {
        const std::string server = "shard_" + std::to_string(shard);
        // For shard 2 this makes the server shard_2, the login for it and the foreign table
        // StorageArea_2 with remainder 2. The modulus is fixed at 3, so it fits exactly two
        // shards; a remainder without a partition would make inserts of its uuids fail. The
        // options are taken literally while unquoted names are folded to lower case: hence
        // 'storagearea', and name_ must be in lower case too.
        sql += "CREATE SERVER " + server + " FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1', port '" +
               ShardPort(shard) + "', dbname '" + name_ + "');" + "CREATE USER MAPPING FOR CURRENT_USER SERVER " +
               server + " OPTIONS (user '" + servers.Value("PG_USER") + "', password '" + servers.Value("PG_PASSWORD") +
               "');" + "CREATE FOREIGN TABLE StorageArea_" + std::to_string(shard) +
               " PARTITION OF StorageArea FOR VALUES WITH (MODULUS 3, REMAINDER " + std::to_string(shard) +
               ") SERVER " + server + " OPTIONS (table_name 'storagearea');";
      }
      return sql;
    }
  };


  // Spider's servers are the main server's, not the database's: named after the database
  class SpiderShards : public ShardSet
  {
  public:
    // All three partitions are on shards, so the main server holds the table's definition but none
    // of its rows.
    explicit SpiderShards(bool everyShardHasType = true) :
      ShardSet(3)
    {
      CreateMariaDBDatabase(name_);
      for (unsigned int shard = 1; shard <= shards_; shard++)
      {
        RunMariaDBOn(ShardPort(shard), "", "CREATE DATABASE " + name_);
        // As with PostgreSQL, shard 1 keeps the column type in any case; with everyShardHasType
        // false, shards 2 and 3 lack it.
        RunMariaDBOn(ShardPort(shard), name_, ShardTable("LONGBLOB", everyShardHasType || shard == 1));
      }
      RunOnMain(MainTable());
    }

    ~SpiderShards() override
    {
      try
      {
        // The main database goes first, since its table refers to the servers dropped below.
        DropMariaDBDatabase(name_);
        for (unsigned int shard = 1; shard <= shards_; shard++)
        {
          // Dropping the database leaves this entry behind, as it belongs to the whole server. It
          // has to go explicitly, or the next SpiderShards of this process could not create a
          // server of the same name.
          RunMariaDB("", "DROP SERVER IF EXISTS " + Server(shard));
          RunMariaDBOn(ShardPort(shard), "", "DROP DATABASE IF EXISTS " + name_);
        }
      }
      catch (std::runtime_error& e)
      {
        std::cerr << "cannot drop " << name_ << ": " << e.what() << std::endl;
      }
    }

    Product GetProduct() const override
    {
      return Product::MariaDB;
    }

    std::string ConnectionString() const override
    {
      return MariaDBConnectionString(name_);
    }

    std::string RunOnMain(const std::string& sql) const override
    {
      return RunMariaDB(name_, sql);
    }

    unsigned int CountRowsOn(unsigned int shard) const override
    {
      return std::stoi(RunMariaDBOn(ShardPort(shard), name_, "SELECT COUNT(*) FROM StorageArea"));
    }

    std::set<std::string> ListOnShard1() const override
    {
      // MainTable puts partition p1 on shard 1, so this too needs that shard running.
      return Lines(RunOnMain("SELECT uuid FROM StorageArea PARTITION (p1)"));
    }

    std::string ShardCommand(const std::string& verb) const override
    {
      return verb + "-mariadb-shard";
    }

    std::string ExpectedDescription() const override
    {
      return "key by uuid, 3 partitions, 3 of them on other servers (" + Server(1) + ", " + Server(2) + ", " +
             Server(3) + ")";
    }

  private:
    std::string ShardPortPrefix() const override
    {
      return "MARIADB_SHARD_PORT_";
    }

    std::string Server(unsigned int shard) const
    {
      // Takes the process id, not name_: process 4711 calls shard 2 shard_4711_2. Test processes
      // running side by side do not collide, but two SpiderShards alive at once in one process
      // would.
      return "shard_" + std::to_string(getpid()) + "_" + std::to_string(shard);
    }

    // Partition p<N> on shard N; key partitions spread uuids evenly in an odd number
    std::string MainTable() const
    {
      const TestServers& servers = TestServers::Get();
      std::string sql;
      std::string partitions;
      for (unsigned int shard = 1; shard <= shards_; shard++)
      {
        // The servers are created ahead of the table in the same script, because the partitions
        // refer to them by name.
        sql += "CREATE SERVER " + Server(shard) + " FOREIGN DATA WRAPPER mysql OPTIONS (HOST '127.0.0.1', PORT " +
               ShardPort(shard) + ", USER '" + servers.Value("MARIADB_USER") + "', PASSWORD '" +
               servers.Value("MARIADB_PASSWORD") + "', DATABASE '" + name_ + "');";
        // Shard 1 in process 4711 gives PARTITION p1 COMMENT = 'srv "shard_4711_1"'; Spider reads
        // its connection parameters from such comments. A comma precedes each partition but the
        // first.
        partitions += std::string(shard == 1 ? "" : ", ") + "PARTITION p" + std::to_string(shard) +
                      " COMMENT = 'srv \"" + Server(shard) + "\"'";
      }
      // The table's comment holds what the partitions share, the wrapper and the remote table's
      // name. The primary key can stand on the whole table here because it contains uuid, the
      // partitioning column, as MariaDB demands.
      return sql +
             "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content LONGBLOB NOT NULL, type "
             "INTEGER NOT NULL) ENGINE=SPIDER COMMENT='wrapper \"mysql\", table \"StorageArea\"' "
             "PARTITION BY KEY (uuid) (" +
             partitions + ")";
    }
  };


  // Any product but PostgreSQL gets the Spider shards. The caller owns the result, and its
  // destruction drops the databases.
  std::unique_ptr<ShardSet> MakeShards(Product product, bool everyShardHasType = true)
  {
    if (product == Product::PostgreSQL)
    {
      return std::make_unique<PostgreSQLShards>(everyShardHasType);
    }
    return std::make_unique<SpiderShards>(everyShardHasType);
  }


  // Shard 1 stopped by the PID of its server, started again at the end of the scope at the latest
  class ShardOutage
  {
  public:
    // Keeps a reference, so the ShardSet must outlive the outage. Declared after it in a test, the
    // outage is destroyed first and the shard runs again when its database is dropped.
    explicit ShardOutage(const ShardSet& shards) :
      shards_(shards)
    {
      RunTestServersScript(shards_.ShardCommand("kill"), { "1" });
    }

    ~ShardOutage()
    {
      // A test that ends early, by a failed ASSERT for instance, still starts the shard here. A
      // failing script is only printed, since a destructor must not throw.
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
        // Set before the script runs: if the start fails, End throws to its caller and the
        // destructor does not run the script a second time.
        ended_ = true;
        RunTestServersScript(shards_.ShardCommand("start"), { "1" });
      }
    }

  private:
    const ShardSet& shards_;
    bool ended_ = false;
  };


  struct Answer
  {
    int32_t code;
    double milliseconds;
  };

  // Runs the operation once on the calling thread and measures its wall time: 0.25 s becomes 250
  // ms. The operation returns only a code, so a caller that wants the content captures a variable
  // for it.
  template <typename Operation>
  Answer Timed(Operation operation)
  {
    const Clock::time_point start = Clock::now();
    const int32_t code = operation();
    return { code, Seconds(Clock::now() - start) * 1000 };
  }


  class Shards : public ::testing::TestWithParam<Product>
  {
  };
}


TEST_P(Shards, EightThreadsStoreOnEveryServerAndEveryFileReadsBack)
{
  Watchdog watchdog(std::chrono::seconds(90), "the load on the shards");
  // Declared before the plug-in, so that the plug-in is destroyed and its connections are closed
  // before the databases are dropped.
  const std::unique_ptr<ShardSet> shards = MakeShards(GetParam());
  PluginUnderLoad loaded(shards->ConnectionString(), 10);
  std::this_thread::sleep_for(LOAD_TIME);
  // The load has to stop before the check, which compares the stored files with the ledgers: both
  // must have ceased to change.
  loaded.GetLoad().Stop();

  const Figures figures =
      CheckEveryFile(GetParam(), ListStored(GetParam(), [&](const std::string& sql) { return shards->RunOnMain(sql); }),
                     loaded.GetPlugin().Get(), loaded.GetLoad().GetLedgers());
  std::cout << "seed " << loaded.GetSeed() << ": " << figures.created << " files acknowledged, " << figures.lost
            << " lost, " << figures.corrupted << " corrupted; rows on the shards:";
  for (unsigned int shard = 1; shard <= shards->CountShards(); shard++)
  {
    std::cout << " " << shards->CountRowsOn(shard);
    // Reading everything back through the main server would also succeed if all rows had landed on
    // one partition; this shows that each shard took its part.
    EXPECT_GT(shards->CountRowsOn(shard), 0u) << "shard " << shard;
  }
  std::cout << "; failed operations:" << PluginUnderLoad::DescribeFailures(figures) << std::endl;

  EXPECT_GT(figures.created, 0u);
  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);
  // Stricter than ExpectOnlyTransientFailures: with every server up, not even an error 36 is
  // accepted.
  EXPECT_TRUE(figures.failures.empty()) << DistinctErrors(loaded.GetPlugin().GetServices());
}


TEST_P(Shards, EveryOperationWorksAndCheckNamesTheServers)
{
  const std::unique_ptr<ShardSet> shards = MakeShards(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(shards->ConnectionString()))) << plugin.DumpLog();
  // The inner call runs first and hands what it stored to the removal, so create, read and remove
  // all pass through the partitioned table.
  RemoveAndExpectGone(plugin, StoreAndReadBack(plugin, 20));

  TemporaryDirectory directory;
  const std::string path = directory.Path("configuration.json");
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk when ConfigurationFile opens it.
  std::ofstream(path) << MakeConfiguration(shards->ConnectionString());
  EXPECT_EQ(shards->ExpectedDescription(),
            OdbcStorageTool::ReadPartitions(OdbcStorageTool::ConfigurationFile(path)).Describe());
}


TEST_P(Shards, StartUpRefusesAShardWhoseTableLacksAColumn)
{
  // The main server's table does declare type; the column is missing only on the shards after the
  // first, so the main server's own definition does not show it.
  const std::unique_ptr<ShardSet> shards = MakeShards(GetParam(), false);
  StoragePluginHost plugin;

  EXPECT_EQ(-1, plugin.Start(MakeConfiguration(shards->ConnectionString(), 0)));
  EXPECT_TRUE(plugin.HasLoggedStartingWith(
      "Error with the database engine: The existing table StorageArea cannot serve as the storage area: the table of "
      "one of its partitions on another server refused the statements' columns (the error above)"))
      << plugin.DumpLog();
}


TEST_P(Shards, StartUpWithAShardStoppedWarnsAndServesTheOthers)
{
  Watchdog watchdog(std::chrono::seconds(90), "the start-up without a shard");
  const std::unique_ptr<ShardSet> shards = MakeShards(GetParam());
  // Stopped before the plug-in starts, so the start-up itself meets the missing server.
  ShardOutage outage(*shards);
  StoragePluginHost plugin;

  ASSERT_EQ(0, plugin.Start(MakeConfiguration(shards->ConnectionString(), 0))) << plugin.DumpLog();
  EXPECT_TRUE(
      plugin.HasLogged(TolvaneHost::LogLevel::Warning,
                       "Cannot reach every server of the partitions of the table StorageArea, using it as it is"))
      << plugin.DumpLog();
  unsigned int stored = 0;
  // The random uuid decides whether a create meets the stopped shard, so 0 and 36 are both right
  // for a single file. About one uuid in three belongs there; all ten would do so about once in
  // 59,000 runs.
  for (unsigned int seed = 1; seed <= 10; seed++)
  {
    const int32_t code = plugin.Get().Create(OdbcStorageTool::MakeRandomUuid(), MakeContent(100, seed), DICOM);
    EXPECT_TRUE(code == 0 || code == 36) << code;
    stored += (code == 0);
  }
  EXPECT_GT(stored, 0u) << DistinctErrors(plugin.GetServices());
}


TEST_P(Shards, AStoppedShardFailsItsUuidsWith36WhileTheOthersGoOn)
{
  Watchdog watchdog(std::chrono::seconds(150), "the outage of a shard");
  const std::unique_ptr<ShardSet> shards = MakeShards(GetParam());
  StoragePluginHost plugin;
  // Started while all shards run, so the outage below hits a plug-in already at work.
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(shards->ConnectionString(), 2, 1))) << plugin.DumpLog();

  std::map<std::string, std::string> stored;
  for (unsigned int seed = 1; seed <= 30; seed++)
  {
    const std::string uuid = OdbcStorageTool::MakeRandomUuid();
    stored[uuid] = MakeContent(4096, seed);
    ASSERT_EQ(0, plugin.Get().Create(uuid, stored[uuid], DICOM)) << plugin.DumpLog();
  }
  // Must be asked before the outage, since the answer comes from shard 1 itself. With 30 uuids
  // over three partitions, the chance that none is there is about 1 in 190,000.
  const std::set<std::string> onShard1 = shards->ListOnShard1();
  ASSERT_FALSE(onShard1.empty());

  ShardOutage outage(*shards);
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
    // Decided by the list taken before the outage, not by the answer, so a 36 for a file on a
    // running server fails the test just as a success for one on shard 1 does.
    const bool lost = (onShard1.count(file.first) == 1);
    EXPECT_EQ(lost ? 36 : 0, answer.code) << file.first << "\n" << DistinctErrors(plugin.GetServices());
    EXPECT_TRUE(lost || read.content == file.second);
    // A reference to one of the two maxima, so that failures and successes are timed apart.
    double& slowest = (lost ? slowestFailure : slowestSuccess);
    slowest = std::max(slowest, answer.milliseconds);
    failed += (answer.code == 36);
  }

  // New files: those whose uuid goes to the stopped shard fail, the others are stored
  std::vector<std::string> refused;
  for (unsigned int seed = 100; seed < 130; seed++)
  {
    const std::string uuid = OdbcStorageTool::MakeRandomUuid();
    const int32_t code = plugin.Get().Create(uuid, MakeContent(4096, seed), DICOM);
    // Where a new uuid belongs is not known yet, so both codes pass here; the refused ones are
    // checked against shard 1's list after the restart.
    EXPECT_TRUE(code == 0 || code == 36) << code;
    if (code == 36)
    {
      refused.push_back(uuid);
    }
  }

  const Clock::time_point restart = Clock::now();
  outage.End();
  const double restarted = Seconds(Clock::now() - restart);
  const std::string first = *onShard1.begin();
  // Read as soon as the start script returns and without a retry by the test, so the plug-in has
  // to serve the shard again on this first call. The list was asserted not to be empty, so there
  // is a first uuid.
  const Answer served = Timed([&] { return plugin.Get().ReadWhole(first, DICOM).code; });
  EXPECT_EQ(0, served.code) << DistinctErrors(plugin.GetServices());
  for (const std::string& uuid : onShard1)
  {
    EXPECT_TRUE(plugin.Get().ReadWhole(uuid, DICOM).content == stored[uuid]) << uuid;
  }
  // A refused create stored nothing, and was refused for its partition's server
  for (const std::string& uuid : refused)
  {
    // The same uuids again, since the uuid alone decides the partition: each must now succeed and
    // turn up in shard 1's list below.
    EXPECT_EQ(0, plugin.Get().Create(uuid, MakeContent(10, 0), DICOM)) << uuid;
  }
  const std::set<std::string> nowOnShard1 = shards->ListOnShard1();
  for (const std::string& uuid : refused)
  {
    EXPECT_EQ(1u, nowOnShard1.count(uuid)) << uuid << " was refused, though its partition is not on the stopped shard";
  }

  std::cout << ToString(GetParam()) << ", shard 1 stopped: " << failed << " of " << stored.size()
            << " reads failed with 36 (" << onShard1.size() << " files on it), the slowest in " << slowestFailure
            << " ms, the slowest success " << slowestSuccess << " ms; " << refused.size()
            << " of 30 creates refused; started again in " << restarted << " s, its first file read in "
            << served.milliseconds << " ms" << std::endl;
}


// The last argument makes the end of each test's name from the product. GoogleTest requires these
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Products,
                         Shards,
                         ::testing::Values(Product::PostgreSQL, Product::MariaDB),
                         [](const ::testing::TestParamInfo<Product>& info) { return ToString(info.param); });
