// What the StorageArea table holds, as the product's own client sees it,
// bypassing the plug-in: a digest of each content, computed by the server
// (length and MD5) or, for SQLite, which has no hash, the content in hex.
// One test thread at a time.

#pragma once

#include "TestDatabase.h"

#include <functional>
#include <map>
#include <string>

namespace TolvaneTestSupport
{
  enum class Stored
  {
    Nothing,
    WholeFile,
    OtherBytes
  };

  const char* ToString(Stored stored);

  // The digest that the client reports for a row holding these bytes.
  std::string Digest(Product product, const std::string& content);

  Stored LookupStored(const TestDatabase& database, const std::string& uuid, const std::string& expected);

  // Every row of the table: uuid -> digest of its content.
  std::map<std::string, std::string> ListStored(const TestDatabase& database);

  // The same through a client of the caller's choice (another server of a cluster).
  std::map<std::string, std::string> ListStored(Product product,
                                                const std::function<std::string(const std::string& sql)>& runClient);
} // namespace TolvaneTestSupport
