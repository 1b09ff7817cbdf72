/*
 * Converts a binary value to null only; any other target, ValueType_BinaryString included, is
 * refused with ErrorCode_BadParameterType.
 */
#include "BinaryStringValue.h"

#include "NullValue.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  IValue* BinaryStringValue::Convert(ValueType target) const
  {
    if (target == ValueType_Null)
    {
      return new NullValue;
    }
    else
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadParameterType);
    }
  }
}
