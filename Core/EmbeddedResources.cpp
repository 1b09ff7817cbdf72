/*
 * Maps a resource identifier to bytes linked into the library, with the address and the length
 * looked up separately. GetFileResource() joins the two into a string copy. Identifiers without a
 * resource throw, as does every directory call.
 */
#include "EmbeddedResources.h"

#include "TolvaneException.h"

// Generated at build time from the scripts of the Resources folder
extern "C" const unsigned char TOLVANE_STORAGE_AREA_SCHEMA[];
// The array is declared without a bound, so sizeof cannot give its length and a second symbol
// carries it. Both names must match the generated source exactly, or linking fails.
extern "C" const size_t TOLVANE_STORAGE_AREA_SCHEMA_SIZE;

namespace Tolvane
{
  namespace EmbeddedResources
  {
    // The pointer refers to static data: the caller must not free it, and must take the length
    // from GetFileResourceSize() instead of looking for a terminating zero.
    const void* GetFileResourceBuffer(FileResourceId id)
    {
      switch (id)
      {
        case FileResourceId_StorageAreaSchema:
          return TOLVANE_STORAGE_AREA_SCHEMA;

        // An enumeration can hold a value without a name through a cast. A new resource needs a
        // case both here and in GetFileResourceSize().
        default:
          throw TolvaneException(ErrorCode_ParameterOutOfRange);
      }
    }


    size_t GetFileResourceSize(FileResourceId id)
    {
      switch (id)
      {
        case FileResourceId_StorageAreaSchema:
          return TOLVANE_STORAGE_AREA_SCHEMA_SIZE;

        default:
          throw TolvaneException(ErrorCode_ParameterOutOfRange);
      }
    }


    void GetFileResource(std::string& result, FileResourceId id)
    {
      // An unknown identifier throws here, before the result is touched.
      const size_t size = GetFileResourceSize(id);
      result.assign(static_cast<const char*>(GetFileResourceBuffer(id)), size);
    }


    const void* GetDirectoryResourceBuffer(DirectoryResourceId /* id */, const char* /* path */)
    {
      throw TolvaneException(ErrorCode_ParameterOutOfRange);
    }


    size_t GetDirectoryResourceSize(DirectoryResourceId /* id */, const char* /* path */)
    {
      throw TolvaneException(ErrorCode_ParameterOutOfRange);
    }


    void GetDirectoryResource(std::string& /* result */, DirectoryResourceId /* id */, const char* /* path */)
    {
      throw TolvaneException(ErrorCode_ParameterOutOfRange);
    }


    void ListResources(std::list<std::string>& result, DirectoryResourceId /* id */)
    {
      // The caller's list is emptied even though the call then fails.
      result.clear();
      throw TolvaneException(ErrorCode_ParameterOutOfRange);
    }
  }
}
