/*
 * Converts NULL to another NULL or to a marker text; other targets throw, so a NULL does not turn
 * into an integer or bytes.
 */
#include "NullValue.h"

#include "Utf8StringValue.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  IValue* NullValue::Convert(ValueType target) const
  {
    switch (target)
    {
      case ValueType_Null:
        return new NullValue;

      case ValueType_Utf8String:
        return new Utf8StringValue("(null)");

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
  }
}
