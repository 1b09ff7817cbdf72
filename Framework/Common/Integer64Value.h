// A signed 64-bit integer.

#pragma once

#include "IValue.h"

#include <cstdint>

namespace TolvaneDatabases
{
  // Holds one integer set at construction, with no setter; Convert() makes a new object and leaves
  // this one unchanged.
  class Integer64Value : public IValue
  {
  public:
    explicit Integer64Value(int64_t value) :
      value_(value)
    {
    }

    int64_t GetValue() const
    {
      return value_;
    }

    ValueType GetType() const override
    {
      return ValueType_Integer64;
    }

    IValue* Convert(ValueType target) const override;

  private:
    int64_t value_;
  };
}
