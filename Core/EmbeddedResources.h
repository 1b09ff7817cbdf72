// SQL scripts compiled into the library, so that nothing has to be installed
// beside it. Read-only, static, safe from any thread.

#pragma once

#include <list>
#include <string>

namespace Tolvane
{
  namespace EmbeddedResources
  {
    enum FileResourceId
    {
      FileResourceId_StorageAreaSchema = 1
    };

    enum DirectoryResourceId
    {
    };

    const void* GetFileResourceBuffer(FileResourceId id);

    size_t GetFileResourceSize(FileResourceId id);

    void GetFileResource(std::string& result, FileResourceId id);

    // There is no directory resource: these always throw.
    const void* GetDirectoryResourceBuffer(DirectoryResourceId id, const char* path);

    size_t GetDirectoryResourceSize(DirectoryResourceId id, const char* path);

    void GetDirectoryResource(std::string& result, DirectoryResourceId id, const char* path);

    void ListResources(std::list<std::string>& result, DirectoryResourceId id);
  }
}
