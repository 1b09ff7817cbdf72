// What an existing table StorageArea must be on each product: the check of its
// columns, types, key and partitions, which refuses a table that would store
// files wrongly. Stateless; start-up thread.

#pragma once

#include <Framework/Odbc/OdbcDatabase.h>
#include <Framework/Plugins/StorageAreaPartitions.h>

#include <string>

namespace TolvaneDatabases
{
  namespace StorageAreaTable
  {
    // Throws ErrorCode_DatabaseEngine, logged, naming every column, key or
    // partition that differs from what the statements need, followed by
    // the statement that creates it (StorageAreaSql::GetCreateStatement).
    void CheckExisting(OdbcDatabase& database, const StorageAreaPartitions& partitions);

    // For a table with partitions on other servers, whose columns the catalog
    // here does not show: one statement through every partition. A table
    // there that cannot serve throws ErrorCode_DatabaseEngine, logged; a server
    // that cannot be reached is logged as a warning and left for the operations,
    // which answer 36 on its uuids until it is back.
    void CheckRemotePartitions(DatabaseManager& manager);
  }
}
