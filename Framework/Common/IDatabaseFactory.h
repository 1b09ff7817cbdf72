// Opens connections; the caller owns each connection it returns.

#pragma once

#include "IDatabase.h"

namespace TolvaneDatabases
{
  class IDatabaseFactory
  {
  public:
    virtual ~IDatabaseFactory() = default;

    virtual IDatabase* Open() = 0;
  };
}
