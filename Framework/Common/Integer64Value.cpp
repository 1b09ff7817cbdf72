/*
 * Converts the integer to text, bytes or NULL, each time as a new object that the caller must
 * delete; other targets throw.
 */
#include "Integer64Value.h"

#include "BinaryStringValue.h"
#include "NullValue.h"
#include "Utf8StringValue.h"

#include <Core/TolvaneException.h>

#include <string>

namespace TolvaneDatabases
{
  IValue* Integer64Value::Convert(ValueType target) const
  {
    switch (target)
    {
      // The bytes are the decimal digits, not the eight bytes of the integer: 258 gives the three
      // characters "258".
      case ValueType_BinaryString:
        return new BinaryStringValue(std::to_string(value_));

      case ValueType_Null:
        return new NullValue;

      case ValueType_Utf8String:
        return new Utf8StringValue(std::to_string(value_));

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
  }
}
