// The list of what the StorageArea table holds, and whether the database
// answers at all. The storage area has no call for either, so they are asked
// on a connection of the tool's own, through the same ODBC back-end as the
// plug-in's; the back-end's log lines land in a host of the tool's own, which
// explains a failure. One call at a time, one thread.

#pragma once

#include "ConfigurationFile.h"

#include <Framework/Odbc/OdbcContentLimit.h>
#include <Framework/Plugins/StorageAreaPartitions.h>

#include <cstdint>
#include <string>
#include <vector>

namespace OdbcStorageTool
{
  // A row of the table. Another program may have written one that holds no
  // file a read serves: a NULL content, a content type beyond the server's 32 bits.
  struct StoredFile
  {
    std::string uuid;
    int64_t type;       // as stored
    uint64_t size;      // 0 for a NULL content
    std::string damage; // why the row holds no file; empty for a file
  };

  // Sorted by uuid, damaged rows among them; throws ToolError with the
  // back-end's lines on a failure.
  std::vector<StoredFile> ListStoredFiles(const ConfigurationFile& configuration);

  // Whether the server has this content type (32 bits).
  bool IsContentType(int64_t type);

  // The rows that hold no file (StoredFile::damage); throws as ListStoredFiles().
  uint64_t CountDamagedRows(const ConfigurationFile& configuration);

  // The largest file that the database stores and reads back, and what sets it;
  // throws ToolError with the back-end's lines on a failure.
  TolvaneDatabases::OdbcContentLimit ReadContentLimit(const ConfigurationFile& configuration);

  // How the table is partitioned; throws ToolError with the back-end's lines on a failure.
  TolvaneDatabases::StorageAreaPartitions ReadPartitions(const ConfigurationFile& configuration);

  // One connection attempt, where the plug-in would make a whole cycle of them.
  bool CanConnect(const ConfigurationFile& configuration);
}
