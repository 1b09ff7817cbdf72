// The SQL NULL.

#pragma once

#include "IValue.h"

namespace TolvaneDatabases
{
  // Has no state: the type alone says that the field is NULL.
  class NullValue : public IValue
  {
  public:
    ValueType GetType() const override
    {
      return ValueType_Null;
    }

    IValue* Convert(ValueType target) const override;
  };
}
