// The identifiers of stored files as odbc-storage-tool makes and checks them.

#pragma once

#include <string>

namespace OdbcStorageTool
{
  // The width of StorageArea.uuid
  const size_t MAX_UUID_LENGTH = 64;

  // A version 4 UUID from the system's random source, as the server names its files.
  std::string MakeRandomUuid();

  // Why this uuid cannot be stored or used as a file name, or "" when it can.
  std::string FindUuidProblem(const std::string& uuid);
}
