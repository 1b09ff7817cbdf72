// The table as the plug-in creates it, so that the plug-in takes the
// benchmark's table for its own when it starts. Leaves an existing table alone.

#pragma once

#include <string>

namespace TolvaneBenchmarks
{
  inline std::string CreateStorageAreaSql(const std::string& binaryType)
  {
    return "CREATE TABLE IF NOT EXISTS StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content " + binaryType +
           " NOT NULL, type INTEGER NOT NULL)";
  }
} // namespace TolvaneBenchmarks
