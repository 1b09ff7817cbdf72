// The storage backend on a pool of ODBC connections. It reads byte ranges,
// cut by the server, unless the configuration turns them off.
// With an operation time-out it owns the statement watchdog, whose threads
// end before the connections close.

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
    OdbcStorageArea(DatabaseManagerPool::Factories factories, unsigned int maxRetries, bool rangeReads) :
      StorageBackend(std::move(factories), maxRetries),
      rangeReads_(rangeReads)
    {
    }

    bool HasReadRange() const override
    {
      return rangeReads_;
    }

    // Bounds every operation, statements cancelled at the bound included; 0 for no bound.
    void SetOperationTimeout(unsigned int seconds)
    {
      StorageBackend::SetOperationTimeout(seconds);
      watchdog_.reset(seconds > 0 ? new OdbcWatchdog : nullptr);
    }

  private:
    bool rangeReads_;
    std::unique_ptr<OdbcWatchdog> watchdog_;
  };
}
