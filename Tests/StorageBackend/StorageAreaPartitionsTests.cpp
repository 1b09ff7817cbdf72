// What the table check and check's row make of how the catalog says the table
// is split: which partitionings leave a uuid without a place or keep one
// twice, and how each is described.

#include <Framework/Plugins/StorageAreaPartitions.h>

#include <gtest/gtest.h>

using TolvaneDatabases::StorageAreaPartitions;

namespace
{
  // The four trailing zeros stand for a table with no foreign partitions, no local partition
  // lacking its uuid key, and no hash figures. Servers are not a parameter: a case that wants them
  // sets the field on the result.
  StorageAreaPartitions Split(const char* method,
                              const char* key,
                              uint64_t count,
                              uint64_t foreign = 0,
                              uint64_t withoutUuidKey = 0,
                              uint64_t hashModulus = 0,
                              uint64_t hashRemainders = 0)
  {
    StorageAreaPartitions partitions;
    partitions.method = method;
    partitions.key = key;
    partitions.count = count;
    partitions.foreign = foreign;
    partitions.withoutUuidKey = withoutUuidKey;
    partitions.hashModulus = hashModulus;
    partitions.hashRemainders = hashRemainders;
    return partitions;
  }

  // Whether the table itself has its primary key is kept apart from the partitions, because
  // FindDifference takes it as an argument: the same split can be sound with it and refused
  // without it.
  struct DifferenceCase
  {
    const char* what;
    StorageAreaPartitions partitions;
    bool tableHasKey;
    const char* difference; // empty: sound
  };
}


TEST(StorageAreaPartitions, OnlyPartitionsThatGiveEveryUuidOnePlacePass)
{
  // Coverage is judged by remainders, not by the number of partitions. Five partitions can fill
  // all 8 remainders: three of modulus 4 take two each and two of modulus 8 take one each, 6 + 2 =
  // 8. Three of modulus 4 leave one of 4 open. The key method carries no modulus, so its 17
  // partitions pass with both hash figures at 0. With foreign partitions the table may lack a key,
  // provided the split is by uuid and each local partition has its own: of 3 with 2 foreign, the
  // one local partition decides.
  const DifferenceCase cases[] = {
    { "one table", StorageAreaPartitions(), false, "" },
    { "every remainder, with the key", Split("hash", "uuid", 4, 0, 0, 4, 4), true, "" },
    { "moduli 4 and 8 that take every remainder", Split("hash", "uuid", 5, 0, 0, 8, 8), true, "" },
    { "a remainder missing", Split("hash", "uuid", 3, 0, 0, 4, 3), true,
      "the hash partitions take 3 of the 4 remainders of the uuid's hash, so that the files whose uuid hashes to "
      "another would be refused" },
    { "no partition", Split("hash", "uuid", 0), true,
      "the table is partitioned but has no partition, so that every file would be refused" },
    { "MariaDB's key partitions", Split("key", "uuid", 17), true, "" },
    { "local partitions without the table's key", Split("hash", "uuid", 4, 0, 4, 4, 4), false,
      "no primary key, where the uuid alone must be the key" },
    { "foreign partitions, each local one keyed", Split("hash", "uuid", 3, 2, 0, 3, 3), false, "" },
    { "foreign partitions, a local one without its key", Split("hash", "uuid", 3, 2, 1, 3, 3), false,
      "no primary key, where the uuid alone must be the key (with foreign partitions, allowed only when each local "
      "partition has it; without it: 1)" },
    { "foreign partitions by another key", Split("list", "type", 3, 2, 0), false,
      "no primary key, where the uuid alone must be the key (with foreign partitions, allowed only when partitioned by "
      "the uuid alone)" },
  };

  for (const DifferenceCase& c : cases)
  {
    EXPECT_EQ(c.difference, c.partitions.FindDifference(c.tableHasKey)) << c.what;
  }
}


TEST(StorageAreaPartitions, DescriptionNamesTheServersOfTheOtherPartitions)
{
  // The server names appear in brackets after the count of foreign partitions; the later case with
  // 3 foreign ones and no names has no brackets.
  StorageAreaPartitions sharded = Split("hash", "uuid", 3, 2);
  sharded.servers = "shard_1, shard_2";

  EXPECT_EQ("none: one table", StorageAreaPartitions().Describe());
  EXPECT_EQ("key by uuid, 1 partition", Split("key", "uuid", 1).Describe());
  EXPECT_EQ("hash by uuid, 16 partitions", Split("hash", "uuid", 16).Describe());
  EXPECT_EQ("hash by uuid, 3 partitions, 2 of them on other servers (shard_1, shard_2)", sharded.Describe());
  EXPECT_EQ("key by uuid, 3 partitions, 3 of them on other servers", Split("key", "uuid", 3, 3).Describe());
  // The warning needs both the key method and an even count: 1 and 3 key partitions go without it,
  // and so do 16 hash partitions.
  EXPECT_EQ("key by uuid, 4 partitions; WARNING: the key hash spreads uuids unevenly over an even number of "
            "partitions: take an odd one",
            Split("key", "uuid", 4).Describe());
}
