// The storage backend on an ODBC connection. Binary columns arrive whole as
// binary strings, so it reads no byte range: the host always reads whole files.

#pragma once

#include <Framework/Plugins/StorageBackend.h>

namespace TolvaneDatabases
{
  class OdbcStorageArea : public StorageBackend
  {
  public:
    // Takes ownership of the factory.
    OdbcStorageArea(IDatabaseFactory* factory,
                    unsigned int maxRetries) :
      StorageBackend(factory, maxRetries)
    {
    }

    bool HasReadRange() const override
    {
      return false;
    }
  };
}
