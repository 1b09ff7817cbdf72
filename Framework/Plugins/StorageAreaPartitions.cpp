/*
 * Reads from the database's catalog how the storage table is partitioned, and words the result as
 * a description or as a complaint. Read picks the query by dialect, and its single row fills the
 * fields from which Describe and FindDifference work without touching the database again. An empty
 * method stands for an unpartitioned table throughout. ProbeEveryPartition uses none of those
 * fields: it shows by not throwing that a statement over the table could run.
 */
#include "StorageAreaPartitions.h"

#include <Core/Toolbox.h>

namespace TolvaneDatabases
{
  namespace
  {
    // One row when the table the statements reach is partitioned: its key, its
    // leaf partitions, the foreign ones with their servers, the local ones that
    // lack a unique uuid, and how much of the hash space the partitions take
    // (moduli divide each other, so each takes top / modulus remainders)
    const char POSTGRESQL_PARTITIONS[] =
        "WITH parent AS (SELECT to_regclass('storagearea') AS oid), leaves AS (SELECT c.oid, c.relkind FROM parent, pg_partition_tree(parent.oid) t JOIN pg_class c ON c.oid = t.relid WHERE t.isleaf AND t.level > 0), moduli AS (SELECT substring(pg_get_expr(c.relpartbound, c.oid) FROM 'modulus (\\d+)')::bigint AS modulus FROM parent JOIN pg_inherits i ON i.inhparent = parent.oid JOIN pg_class c ON c.oid = i.inhrelid) SELECT lower(pg_get_partkeydef(p.partrelid)), (SELECT count(*) FROM leaves), (SELECT count(*) FROM leaves WHERE relkind = 'f'), (SELECT count(*) FROM leaves l WHERE l.relkind <> 'f' AND NOT EXISTS (SELECT 1 FROM pg_index x JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = x.indkey[0] WHERE x.indrelid = l.oid AND x.indisunique AND x.indnkeyatts = 1 AND a.attname = 'uuid')), coalesce((SELECT max(modulus) FROM moduli), 0), coalesce((SELECT sum(top / modulus) FROM moduli, (SELECT max(modulus) AS top FROM moduli) m), 0), coalesce((SELECT string_agg(DISTINCT s.srvname, ', ') FROM leaves l JOIN pg_foreign_table f ON f.ftrelid = l.oid JOIN pg_foreign_server s ON s.oid = f.ftserver), '') FROM parent JOIN pg_partitioned_table p ON p.partrelid = parent.oid";

    // One row when partitioned, counting partitions (subpartitions where there are); on the
    // Spider engine every one is on the server its comment names (srv "...")
    const char MYSQL_PARTITIONS[] =
        "SELECT CAST(LOWER(CONCAT(p.PARTITION_METHOD, ' (', REPLACE(p.PARTITION_EXPRESSION, '`', ''), ')')) AS CHAR(255)), COUNT(*), CAST(SUM(t.ENGINE = 'SPIDER') AS SIGNED), 0, 0, 0, CAST(COALESCE(GROUP_CONCAT(DISTINCT CASE WHEN t.ENGINE = 'SPIDER' AND p.PARTITION_COMMENT LIKE '%srv \"%' THEN SUBSTRING_INDEX(SUBSTRING_INDEX(p.PARTITION_COMMENT, 'srv \"', -1), '\"', 1) END ORDER BY 1 SEPARATOR ', '), '') AS CHAR(255)) FROM information_schema.PARTITIONS p JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = p.TABLE_SCHEMA AND t.TABLE_NAME = p.TABLE_NAME WHERE p.TABLE_SCHEMA = DATABASE() AND p.TABLE_NAME = 'StorageArea' AND p.PARTITION_NAME IS NOT NULL GROUP BY p.PARTITION_METHOD, p.PARTITION_EXPRESSION";

    // Every partition's table on its server, through an empty range of the key's index
    const char PROBE_EVERY_PARTITION[] = "SELECT uuid, content, type FROM StorageArea WHERE uuid < ''";

    const char* GetSql(Dialect dialect)
    {
      switch (dialect)
      {
        case Dialect_PostgreSQL:
          return POSTGRESQL_PARTITIONS;
        case Dialect_MySQL:
          return MYSQL_PARTITIONS;
        default:
          // Read takes null as "this product has no partitions" and sends no query.
          return nullptr;
      }
    }


    // "hash (uuid)" into its method and its key
    void SplitDefinition(StorageAreaPartitions& partitions, const std::string& definition)
    {
      // For "hash (uuid)", open is 5 and close is 10: the method is "hash" once its trailing space
      // is stripped, and the key is the 4 characters from 6. The search for the closing
      // parenthesis runs from the end, so that a key which is itself an expression, such as
      // "lower(uuid)", stays whole. Without any parenthesis the whole text becomes the method and
      // the key stays empty.
      const size_t open = definition.find('(');
      const size_t close = definition.rfind(')');
      partitions.method = Tolvane::Toolbox::StripSpaces(definition.substr(0, open));
      partitions.key = (open == std::string::npos || close == std::string::npos || close < open ?
                            "" :
                            definition.substr(open + 1, close - open - 1));
    }


    std::string Plural(uint64_t count, const std::string& word)
    {
      return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
    }
  }


  StorageAreaPartitions StorageAreaPartitions::Read(DatabaseManager& manager)
  {
    StorageAreaPartitions partitions;
    const char* sql = GetSql(manager.GetDialect());
    if (sql == nullptr)
    {
      // The default value has an empty method, so IsPartitioned() is false.
      return partitions;
    }

    DatabaseManager::StandaloneStatement statement(manager, sql);
    statement.SetReadOnly(true);
    statement.Execute(Dictionary());
    for (size_t field = 1; field <= 5; field++)
    {
      // Columns 1 to 5 are the numbers, between the texts 0 and 6. Their types differ in the
      // database (PostgreSQL's sum of bigints is a numeric), so each is declared as an integer
      // before it is read as one.
      statement.SetResultFieldType(field, ValueType_Integer64);
    }

    if (!statement.IsDone())
    {
      // The positions follow the column order of both queries, which must change together. MySQL's
      // query returns a constant 0 for columns 3 to 5, which keeps the remainder check of
      // FindDifference from applying there. No row at all means that the table is not partitioned.
      SplitDefinition(partitions, statement.ReadString(0));
      partitions.count = static_cast<uint64_t>(statement.ReadInteger64(1));
      partitions.foreign = static_cast<uint64_t>(statement.ReadInteger64(2));
      partitions.withoutUuidKey = static_cast<uint64_t>(statement.ReadInteger64(3));
      partitions.hashModulus = static_cast<uint64_t>(statement.ReadInteger64(4));
      partitions.hashRemainders = static_cast<uint64_t>(statement.ReadInteger64(5));
      partitions.servers = statement.ReadString(6);
    }
    return partitions;
  }


  void StorageAreaPartitions::ProbeEveryPartition(DatabaseManager& manager)
  {
    // Opens a transaction of its own, where Read runs in the caller's. No result is read: what
    // counts is that Execute returns, and an exception leaves before the commit.
    DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
    DatabaseManager::StandaloneStatement statement(manager, PROBE_EVERY_PARTITION);
    statement.SetReadOnly(true);
    statement.Execute(Dictionary());
    transaction.Commit();
  }


  std::string StorageAreaPartitions::Describe() const
  {
    if (!IsPartitioned())
    {
      return "none: one table";
    }

    std::string text = method + " by " + key + ", " + Plural(count, "partition");
    if (foreign > 0)
    {
      // The names can be missing although foreign partitions exist: a Spider partition whose
      // comment has no srv "..." is counted but not named.
      text +=
          ", " + std::to_string(foreign) + " of them on other servers" + (servers.empty() ? "" : " (" + servers + ")");
    }
    // MariaDB's key hash, measured on hexadecimal uuids: 674, 1165, 661 and 1500 of 4000 over 4
    if (method == "key" && count % 2 == 0)
    {
      // An even spread would have been 1000 in each of the four. The method comes lower-cased from
      // the query, so the plain comparison above is enough.
      text += "; WARNING: the key hash spreads uuids unevenly over an even number of partitions: take an odd one";
    }
    return text;
  }


  // Checks first that each uuid has a partition to go to, then that it can be kept only once; a
  // primary key settles the second question but not the first, hence the order.
  std::string StorageAreaPartitions::FindDifference(bool tableHasKey) const
  {
    if (!IsPartitioned())
    {
      return "";
    }
    else if (count == 0)
    {
      return "the table is partitioned but has no partition, so that every file would be refused";
    }
    else if (hashRemainders < hashModulus)
    {
      // Moduli 2, 4 and 4 take 4/2 + 4/4 + 4/4 = 4 remainders of 4, which is complete; three
      // partitions of modulus 4 take only 3. For partitions other than by hash both numbers are 0,
      // and the check passes.
      return "the hash partitions take " + std::to_string(hashRemainders) + " of the " + std::to_string(hashModulus) +
             " remainders of the uuid's hash, so that the files whose uuid hashes to another would be refused";
    }
    else if (tableHasKey)
    {
      return "";
    }

    // The product refuses a key on a table with foreign partitions: each partition keeps its own
    std::string lower;
    Tolvane::Toolbox::ToLowerCase(lower, key);
    if (foreign > 0 && lower == "uuid" && withoutUuidKey == 0)
    {
      // Partitioning by the uuid alone sends equal uuids to the same partition, so a unique key
      // inside each one keeps the uuid unique over the table. With another partitioning key, two
      // rows of one uuid could land in different partitions. The count covers the local partitions
      // only.
      return "";
    }
    const std::string noKey = "no primary key, where the uuid alone must be the key";
    if (foreign == 0)
    {
      return noKey;
    }
    if (lower != "uuid")
    {
      // The partitioning key is reported before the local partitions' own keys, since those cannot
      // help while it is wrong.
      return noKey + " (with foreign partitions, allowed only when partitioned by the uuid alone)";
    }
    // Reached only when the partitioning key is right, so at least one local partition lacks the
    // unique key and the number shown is never 0.
    return noKey + " (with foreign partitions, allowed only when each local partition has it; without it: " +
           std::to_string(withoutUuidKey) + ")";
  }
}
