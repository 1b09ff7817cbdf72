// The storage backend on a pool of ODBC connections. It reads byte ranges,
// each one slice cut by the server, unless the configuration turns them off.

#pragma once

#include <Framework/Plugins/StorageBackend.h>

namespace TolvaneDatabases
{
  class OdbcStorageArea : public StorageBackend
  {
  public:
    // One connection per factory; the pool owns the factories.
    OdbcStorageArea(DatabaseManagerPool::Factories factories, unsigned int maxRetries, bool rangeReads) :
      StorageBackend(std::move(factories), maxRetries),
      rangeReads_(rangeReads)
    {
    }

    bool HasReadRange() const override
    {
      return rangeReads_;
    }

  private:
    bool rangeReads_;
  };
}
