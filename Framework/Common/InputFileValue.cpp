#include "InputFileValue.h"

#include "BinaryStringValue.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  InputFileValue::InputFileValue(const void* content, size_t size)
  {
    if (size != 0)
    {
      content_.assign(static_cast<const char*>(content), size);
    }
  }


  IValue* InputFileValue::Convert(ValueType target) const
  {
    if (target == ValueType_BinaryString)
    {
      return new BinaryStringValue(content_);
    }
    else
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadParameterType);
    }
  }
}
