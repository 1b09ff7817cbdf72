// The storage backend on a pool of ODBC connections, as the settings make it:
// it reads byte ranges, cut by the server, unless they are turned off, and with
// an operation time-out it owns the statement watchdog, whose threads end
// before the connections close.

#pragma once

#include <Framework/Odbc/OdbcWatchdog.h>
#include <Framework/Plugins/StorageAreaSettings.h>
#include <Framework/Plugins/StorageBackend.h>

#include <memory>

namespace TolvaneDatabases
{
  class OdbcStorageArea : public StorageBackend
  {
  public:
    // One connection per factory; the pool owns the factories.
    OdbcStorageArea(DatabaseManagerPool::Factories factories, const StorageAreaSettings& settings) :
      StorageBackend(std::move(factories), settings.maxConnectionRetries, settings.operationTimeout),
      rangeReads_(settings.enableRangeReads),
      watchdog_(settings.operationTimeout > 0 ? std::make_unique<OdbcWatchdog>() : nullptr)
    {
    }

    bool HasReadRange() const override
    {
      return rangeReads_;
    }

  private:
    bool rangeReads_;
    std::unique_ptr<OdbcWatchdog> watchdog_;
  };
}
