// A StorageArea that the administrator partitioned by uuid on one server
// (PostgreSQL's PARTITION BY HASH, MariaDB's PARTITION BY KEY): the start-up
// accepts it, every operation works on files that land in every partition,
// check tells how it is split; and the start-up refuses partitions that would
// leave some uuids without a place, or keep one twice.

#include "ArchiveFiles.h"

#include <Framework/Plugins/StorageAreaPartitions.h>
#include <StoragePluginHost.h>
#include <TestDatabase.h>
#include <Tool/ConfigurationFile.h>
#include <Tool/StoredFiles.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace TolvaneTestSupport;
using namespace TopologyTests;

namespace
{
  const unsigned int PARTITIONS = 4;
  // KEY partitions spread uuids evenly only in an odd number
  const unsigned int MARIADB_PARTITIONS = 5;

  // Creates the partitions for remainders 0 to taken - 1, while the modulus stays at PARTITIONS.
  // With 4 the table is complete; with 2, remainders 0 and 1 have a partition and rows hashing to
  // 2 or 3 have none.
  std::string PostgreSQLHashPartitions(unsigned int taken)
  {
    std::string sql;
    for (unsigned int remainder = 0; remainder < taken; remainder++)
    {
      sql += "CREATE TABLE StorageArea_" + std::to_string(remainder) + " PARTITION OF StorageArea FOR VALUES WITH " +
             "(MODULUS " + std::to_string(PARTITIONS) + ", REMAINDER " + std::to_string(remainder) + ");";
    }
    return sql;
  }


  // The parent table holds no rows itself and needs partitions added. The closing semicolon lets
  // their statements be appended directly.
  const char POSTGRESQL_TABLE[] = "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content BYTEA NOT "
                                  "NULL, type INTEGER NOT NULL) PARTITION BY HASH (uuid);";

  // The 5 is written out here and must stay equal to MARIADB_PARTITIONS, which drives the count of
  // filled partitions.
  const char MARIADB_TABLE[] = "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content LONGBLOB NOT "
                               "NULL, type INTEGER NOT NULL) PARTITION BY KEY (uuid) PARTITIONS 5";


  std::string CreatePartitionedTable(Product product)
  {
    return product == Product::PostgreSQL ? POSTGRESQL_TABLE + PostgreSQLHashPartitions(PARTITIONS) : MARIADB_TABLE;
  }


  // The partitions that hold at least one row
  unsigned int CountFilledPartitions(const TestDatabase& database)
  {
    if (database.GetProduct() == Product::PostgreSQL)
    {
      // tableoid names the partition in which a row physically lies, so its distinct values are
      // the partitions in use.
      return std::stoi(database.RunClient("SELECT count(DISTINCT tableoid) FROM StorageArea"));
    }

    unsigned int filled = 0;
    for (unsigned int partition = 0; partition < MARIADB_PARTITIONS; partition++)
    {
      // MariaDB names partitions p0, p1 and so on when the table gives only their number. The
      // comparison adds 1 for each partition whose count is not the text "0".
      filled += (database.RunClient("SELECT COUNT(*) FROM StorageArea PARTITION (p" + std::to_string(partition) +
                                    ")") != "0");
    }
    return filled;
  }


  // What check prints in its row "Partitions", through a connection of the tool's own
  std::string DescribeThroughTheTool(const TestDatabase& database, const TemporaryDirectory& directory)
  {
    const std::string path = directory.Path("configuration.json");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the next line reads the file.
    std::ofstream(path) << MakeConfiguration(database.GetConnectionString());
    return OdbcStorageTool::ReadPartitions(OdbcStorageTool::ConfigurationFile(path)).Describe();
  }


  class PartitionedTable : public ::testing::TestWithParam<Product>
  {
  };
}


TEST_P(PartitionedTable, EveryOperationWorksAndCheckTellsTheSplit)
{
  TestDatabase database(GetParam());
  // The table must exist before the plug-in starts, so that the start-up meets a partitioned table
  // instead of creating its own.
  database.RunNative(CreatePartitionedTable(GetParam()));
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();

  // 56 small files and the 4 edge sizes make 60. If uuids spread evenly, the chance that one of 5
  // partitions stays empty is about 5 * 0.8^60, or 8 in a million, so the next check hardly ever
  // fails by bad luck. That check has to come before the removal, which empties every partition.
  const Contents files = StoreAndReadBack(plugin, 56);
  EXPECT_EQ(GetParam() == Product::PostgreSQL ? PARTITIONS : MARIADB_PARTITIONS, CountFilledPartitions(database))
      << "60 random uuids";
  RemoveAndExpectGone(plugin, files);
  EXPECT_EQ(0u, database.CountRows());

  TemporaryDirectory directory;
  // The numbers in these texts repeat the partition constants and have to change with them.
  EXPECT_EQ(GetParam() == Product::PostgreSQL ? "hash by uuid, 4 partitions" : "key by uuid, 5 partitions",
            DescribeThroughTheTool(database, directory));
}


// The suffix becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Products,
                         PartitionedTable,
                         ::testing::Values(Product::PostgreSQL, Product::MariaDB),
                         [](const ::testing::TestParamInfo<Product>& info) { return ToString(info.param); });


namespace
{
  // One table that the start-up must turn down; difference is the part of the logged error that
  // tells this case from the others.
  struct RefusedCase
  {
    const char* name;
    Product product;
    std::string table;
    const char* difference;
  };

  const RefusedCase REFUSED[] = {
    { "HashPartitionsMissingSomeRemainders", Product::PostgreSQL, POSTGRESQL_TABLE + PostgreSQLHashPartitions(2),
      "the hash partitions take 2 of the 4 remainders of the uuid's hash, so that the files whose uuid hashes to "
      "another would be refused" },
    { "NoPartitionAtAll", Product::PostgreSQL, POSTGRESQL_TABLE,
      "the table is partitioned but has no partition, so that every file would be refused" },
    // Local partitions could all have the key: without it, a uuid may be stored twice
    { "PostgreSQLWithoutKey", Product::PostgreSQL,
      "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL, content BYTEA NOT NULL, type INTEGER NOT NULL) "
      "PARTITION BY HASH (uuid);" +
          PostgreSQLHashPartitions(PARTITIONS),
      "no primary key, where the uuid alone must be the key" },
    { "MariaDBWithoutKey", Product::MariaDB,
      "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL, content LONGBLOB NOT NULL, type INTEGER NOT NULL) "
      "PARTITION BY KEY (uuid) PARTITIONS 4",
      "no primary key, where the uuid alone must be the key" },
  };

  class RefusedPartitions : public ::testing::TestWithParam<RefusedCase>
  {
  };
}


TEST_P(RefusedPartitions, StartUpNamesWhatWouldBeRefusedOrKeptTwice)
{
  TestDatabase database(GetParam().product);
  database.RunNative(GetParam().table);
  StoragePluginHost plugin;

  // The table is already there but unfit, so the start itself has to fail; the log then shows that
  // it failed for the expected reason.
  EXPECT_EQ(-1, plugin.Start(MakeConfiguration(database.GetConnectionString(), 0)));
  // The text is matched from the start of the message up to ". Expected", so the difference must
  // appear whole and alone, while what follows is left open.
  EXPECT_TRUE(plugin.HasLoggedStartingWith(
      std::string("Error with the database engine: The existing table StorageArea cannot serve as the storage area: ") +
      GetParam().difference + ". Expected"))
      << plugin.DumpLog();
}


// A case added to REFUSED runs without further change, provided its name is unique and fit for a
// test name.
INSTANTIATE_TEST_SUITE_P(Cases,
                         RefusedPartitions,
                         ::testing::ValuesIn(REFUSED),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });
