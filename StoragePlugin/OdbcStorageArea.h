// The storage backend on a pool of ODBC connections. Binary columns arrive
// whole as binary strings, so it reads no byte range: the host always reads
// whole files. With an operation time-out it owns the statement watchdog,
// whose thread ends before the connections close.

#pragma once

#include <Framework/Odbc/OdbcWatchdog.h>
#include <Framework/Plugins/StorageBackend.h>

#include <memory>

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

    // Bounds every operation, statements cancelled at the bound included; 0 for no bound.
    void SetOperationTimeout(unsigned int seconds)
    {
      StorageBackend::SetOperationTimeout(seconds);
      watchdog_.reset(seconds > 0 ? new OdbcWatchdog : nullptr);
    }

  private:
    std::unique_ptr<OdbcWatchdog> watchdog_;
  };
}
