// File content that a result row delivers on demand rather than in memory.
// Any back-end may implement it; the ODBC one delivers binary strings instead.

#pragma once

#include "IValue.h"

#include <cstdint>
#include <string>

namespace TolvaneDatabases
{
  class ResultFileValue : public IValue
  {
  public:
    ValueType GetType() const override
    {
      return ValueType_ResultFile;
    }

    IValue* Convert(ValueType target) const override;

    virtual void ReadWhole(std::string& target) const = 0;

    // Exactly the length bytes that begin at offset start, cut on this side
    // from a value read whole (the storage area's ranges are cut by the server).
    virtual void ReadRange(std::string& target, uint64_t start, size_t length) const = 0;
  };
}
