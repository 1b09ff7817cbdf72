// A prepared statement, opaque above the back-end. Executable any number of
// times in successive transactions of its connection; destroyed before it.

#pragma once

namespace TolvaneDatabases
{
  class IPrecompiledStatement
  {
  public:
    virtual ~IPrecompiledStatement() = default;
  };
}
