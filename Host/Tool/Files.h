// Files of the local disk as odbc-storage-tool reads and writes them. Every
// failure throws ToolError naming the path and the system's reason.

#pragma once

#include <string>

namespace OdbcStorageTool
{
  std::string ReadWholeFile(const std::string& path);

  // Written under a temporary name beside the target, flushed to disk, then
  // renamed: a failure never leaves a partial file under the final name.
  void WriteFileAtomically(const std::string& path,
                           const std::string& content);
}
