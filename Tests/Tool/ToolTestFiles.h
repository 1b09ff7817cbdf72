// Configuration files and trees of files for the tests of odbc-storage-tool,
// and what the table holds of them.

#pragma once

#include <TestDatabase.h>
#include <TestServers.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ToolTests
{
  // DIRECTORY/NAME with this text; returns its path.
  std::string WriteFile(const std::string& directory, const std::string& name, const std::string& content);

  // A configuration file of an enabled storage area on this connection string.
  std::string WriteConfiguration(const std::string& directory,
                                 const std::string& connectionString,
                                 unsigned int maxConnectionRetries = 10,
                                 unsigned int connectionRetryInterval = 5);

  struct TreeFile
  {
    std::string path;
    std::string uuid; // its file name
    std::string content;
  };

  // COUNT files of mixed sizes, empty and over 1 MiB among them, spread over
  // nested folders of DIRECTORY, two levels deep.
  std::vector<TreeFile> MakeFileTree(const std::string& directory, size_t count);

  // "uuid|md5" of each file, sorted, as the products' clients list them.
  std::vector<std::string> ListMd5(const std::vector<TreeFile>& files);

  // Every row of StorageArea as these columns joined by "|", sorted, computed by
  // the product itself: "uuid, md5(content)" lists as ListMd5 does.
  std::vector<std::string> ListStored(const TolvaneTestSupport::TestDatabase& database, const std::string& columns);

  bool Contains(const std::string& text, const std::string& part);

  // What a run of the tool wrote, its standard output then its standard error.
  std::string Output(const TolvaneTestSupport::ProcessResult& result);

  // The connection string with its Port= set to this one.
  std::string WithPort(const std::string& connectionString, const std::string& port);
}
