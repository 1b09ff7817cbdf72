/*
 * Searches one folder for a regular file of the effective user whose name has the driver's prefix
 * and ends in this process's number and ".log", removes the first match and returns its path.
 */
#include "DriverLog.h"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace OdbcStorageTool
{
  std::string RemoveDriverLogOfThisProcess(const std::string& folder)
  {
    const std::string prefix = "psqlodbc_";
    const std::string suffix = std::to_string(getpid()) + ".log";

    std::error_code error;
    // A folder that cannot be read ends the loop and gives "", like a folder without a match.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
      const std::string name = it->path().filename().string();
      struct stat status;
      // lstat looks at the entry itself, so a symbolic link with a fitting name is passed over.
      if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() + suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid())
      {
        std::filesystem::remove(it->path(), error);
        return it->path().string();
      }
    }
    return "";
  }
}
