#include "NativeContender.h"

namespace TolvaneBenchmarks
{
  namespace
  {
    // Every so many rows a commit, to keep the transactions of a bulk load reasonable
    const size_t BulkLoadRowsPerCommit = 5000;
  }


  void NativeContender::Create(const std::string& uuid, const void* content, size_t size)
  {
    Begin();
    try
    {
      Insert(uuid, content, size);
      Commit();
    }
    catch (...)
    {
      Rollback();
      throw;
    }
  }


  void NativeContender::BulkLoad(const std::vector<std::string>& uuids, const void* content, size_t size)
  {
    for (size_t i = 0; i < uuids.size(); i++)
    {
      if (i % BulkLoadRowsPerCommit == 0)
      {
        Begin();
      }
      Insert(uuids[i], content, size);
      if (i % BulkLoadRowsPerCommit == BulkLoadRowsPerCommit - 1 || i + 1 == uuids.size())
      {
        Commit();
      }
    }
    Analyze();
  }
} // namespace TolvaneBenchmarks
