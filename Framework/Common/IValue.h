// A typed value crossing the SQL layer: a bound parameter or a field of a row.
// Immutable once built, so readable from any thread.

#pragma once

#include "DatabasesEnumerations.h"

namespace TolvaneDatabases
{
  class IValue
  {
  public:
    virtual ~IValue() = default;

    virtual ValueType GetType() const = 0;

    // A new value owned by the caller; refused targets throw.
    virtual IValue* Convert(ValueType target) const = 0;
  };
}
