// The storage backend on a pool of ODBC connections. Binary columns arrive
// whole as binary strings, so it reads no byte range: the host always reads
// whole files.

#pragma once

#include <Framework/Plugins/StorageBackend.h>

namespace TolvaneDatabases
{
  class OdbcStorageArea : public StorageBackend
  {
  public:
    // One connection per factory; the pool owns the factories.
    OdbcStorageArea(DatabaseManagerPool::Factories factories, unsigned int maxRetries) :
      StorageBackend(std::move(factories), maxRetries)
    {
    }

    bool HasReadRange() const override
    {
      return false;
    }
  };
}
