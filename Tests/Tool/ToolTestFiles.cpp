/*
 * Builds the inputs of the tool's tests and puts expected and actual results into one comparable
 * form. MakeFileTree writes files through WriteFile and keeps their contents in memory, ListMd5
 * turns these into sorted lines, and ListStored brings the database client's rows to the same
 * shape. The remaining helpers write a configuration, search text, join a run's output and change
 * a port.
 */
#include "ToolTestFiles.h"

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace ToolTests
{
  std::string WriteFile(const std::string& directory, const std::string& name, const std::string& content)
  {
    const std::filesystem::path path = std::filesystem::path(directory) / name;
    // The name may itself contain folders, as in MakeFileTree, so the parent of the full path is
    // created, not just the directory.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing brings a late write error out here; the same test also catches a file that could
    // not be opened.
    if (!file.flush())
    {
      throw std::runtime_error("Cannot write " + path.string());
    }
    return path.string();
  }


  std::string WriteConfiguration(const std::string& directory,
                                 const std::string& connectionString,
                                 unsigned int maxConnectionRetries,
                                 unsigned int connectionRetryInterval)
  {
    return WriteFile(
        directory, "configuration.json",
        TolvaneTestSupport::MakeConfiguration(connectionString, maxConnectionRetries, connectionRetryInterval));
  }


  std::vector<TreeFile> MakeFileTree(const std::string& directory, size_t count)
  {
    const size_t KiB = 1024;
    // Taken in turn by index, so a count of at least 8 is needed to cover them all.
    const size_t sizes[] = { 0, 1, 100, 4 * KiB, 64 * KiB - 1, 200 * KiB, 10 * KiB, 1024 * KiB + 3 };

    std::vector<TreeFile> files;
    for (size_t i = 0; i < count; i++)
    {
      char uuid[64];
      snprintf(uuid, sizeof(uuid), "00000000-0000-4000-8000-%012zu", i);
      // Offset 34 is the last two digits of the 36-character uuid. Index 12 gives a uuid ending in
      // 000000000012, the folder 12/0 (12 % 3 is 0) and the fifth size (12 % 8 is 4), 65535 bytes.
      const std::string folder = std::string(uuid + 34, 2) + "/" + std::to_string(i % 3);
      const std::string content =
          TolvaneTestSupport::MakeContent(sizes[i % (sizeof(sizes) / sizeof(sizes[0]))], static_cast<unsigned int>(i));
      files.push_back({ WriteFile(directory, folder + "/" + uuid, content), uuid, content });
    }
    return files;
  }


  std::vector<std::string> ListMd5(const std::vector<TreeFile>& files)
  {
    std::vector<std::string> lines;
    for (const TreeFile& file : files)
    {
      lines.push_back(file.uuid + "|" + TolvaneTestSupport::Md5(file.content));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }


  std::vector<std::string> ListStored(const TolvaneTestSupport::TestDatabase& database, const std::string& columns)
  {
    std::vector<std::string> rows;
    std::istringstream lines(database.RunClient("SELECT " + columns + " FROM StorageArea;"));
    for (std::string line; std::getline(lines, line);)
    {
      if (!line.empty())
      {
        // MariaDB's client separates columns by tabs, psql by "|"
        rows.push_back(std::regex_replace(line, std::regex("\t"), "|"));
      }
    }
    // The query sets no order, so rows are sorted here with the same string comparison as in
    // ListMd5, and the two lists can be compared directly.
    std::sort(rows.begin(), rows.end());
    return rows;
  }


  // Case-sensitive; an empty part is found in any text.
  bool Contains(const std::string& text, const std::string& part)
  {
    return text.find(part) != std::string::npos;
  }


  std::string Output(const TolvaneTestSupport::ProcessResult& result)
  {
    return result.standardOutput + result.standardError;
  }


  // With port 1, "Port=5432;" becomes "Port=1;". A string without "Port=" and digits comes back
  // unchanged.
  std::string WithPort(const std::string& connectionString, const std::string& port)
  {
    return std::regex_replace(connectionString, std::regex("Port=[0-9]+"), "Port=" + port);
  }
}
