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
  struct StoredFile
  {
    std::string uuid;
    int32_t type;
    uint64_t size;
  };

  // Sorted by uuid; throws ToolError with the back-end's lines on a failure.
  std::vector<StoredFile> ListStoredFiles(const ConfigurationFile& configuration);

  // The largest file that the database stores and reads back, and what sets it;
  // throws ToolError with the back-end's lines on a failure.
  TolvaneDatabases::OdbcContentLimit ReadContentLimit(const ConfigurationFile& configuration);

  // How the table is partitioned; throws ToolError with the back-end's lines on a failure.
  TolvaneDatabases::StorageAreaPartitions ReadPartitions(const ConfigurationFile& configuration);

  // One connection attempt, where the plug-in would make a whole cycle of them.
  bool CanConnect(const ConfigurationFile& configuration);
}
