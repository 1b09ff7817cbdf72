/*
 * Loads the whole content into memory through ReadWhole() to make a binary string that the caller
 * owns; another target throws before anything is read.
 */
#include "ResultFileValue.h"

#include "BinaryStringValue.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  IValue* ResultFileValue::Convert(ValueType target) const
  {
    if (target == ValueType_BinaryString)
    {
      std::string content;
      ReadWhole(content);
      return new BinaryStringValue(std::move(content));
    }
    else
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadParameterType);
    }
  }
}
