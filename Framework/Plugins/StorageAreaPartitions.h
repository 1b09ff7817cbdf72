// How the table StorageArea is split, as the product's own catalog tells:
// into partitions on one server (PostgreSQL's declarative partitioning,
// MariaDB's and MySQL's PARTITION BY), some of them on other servers
// (PostgreSQL's postgres_fdw, MariaDB's Spider engine). A value, read by one query in the
// caller's transaction; any thread once read.

#pragma once

#include <Framework/Common/DatabaseManager.h>

#include <cstdint>
#include <string>

namespace TolvaneDatabases
{
  struct StorageAreaPartitions
  {
    std::string method;          // "hash", "key", "range", "list"...; empty: not partitioned
    std::string key;             // the partitioning key as the product writes it, e.g. "uuid"
    uint64_t count = 0;          // the partitions that hold rows
    uint64_t foreign = 0;        // of them, tables on another server (postgres_fdw, Spider)
    uint64_t withoutUuidKey = 0; // of the others, those without a unique key on the uuid alone
    uint64_t hashModulus = 0;    // PostgreSQL's hash partitions: the largest modulus,
    uint64_t hashRemainders = 0; // and the remainders of it that the partitions take
    std::string servers;         // of those on other servers, comma-separated, as the main server names them

    // Not partitioned on the products that have no partitions (SQLite, SQL Server);
    // a failed query throws as any statement does.
    static StorageAreaPartitions Read(DatabaseManager& manager);

    // One statement that reaches the table of every partition, on its server,
    // through an empty range of its key: throws as that statement does (an
    // unreachable server, a table there that lacks a column).
    static void ProbeEveryPartition(DatabaseManager& manager);

    bool IsPartitioned() const
    {
      return !method.empty();
    }

    // "hash by uuid, 4 partitions", with those on other servers and their names, and a
    // warning for an even number of key partitions; "none: one table"
    std::string Describe() const;

    // Empty when every uuid has a partition, and is kept once; else what differs.
    // A table with a primary key of its own (checked elsewhere) keeps each uuid
    // once itself; one without must have foreign partitions, which forbid it.
    std::string FindDifference(bool tableHasKey) const;
  };
}
