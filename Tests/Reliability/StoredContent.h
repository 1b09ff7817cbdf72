// What the StorageArea table holds for one uuid, as the product's own client
// sees it, bypassing the plug-in. One test thread at a time.

#pragma once

#include <StorageTestDatabase.h>

#include <string>

namespace ReliabilityTests
{
  enum class Stored
  {
    Nothing,
    WholeFile,
    OtherBytes
  };

  const char* ToString(Stored stored);

  // Compares the length and MD5 of the row's content (SQLite: every byte) with the expected file.
  Stored LookupStored(const StorageTests::StorageTestDatabase& database,
                      const std::string& uuid,
                      const std::string& expected);
}
