/*
 * Sets data_ and size_ to describe the bytes whether they sit in copy_ or in the caller's buffer,
 * and makes a binary string from them on request.
 */
#include "InputFileValue.h"

#include "BinaryStringValue.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  // data_ points into copy_, so copy_ must stay declared before it: members are initialised in the
  // order of their declaration.
  InputFileValue::InputFileValue(const std::string& content) :
    copy_(content),
    data_(copy_.data()),
    size_(copy_.size())
  {
  }


  InputFileValue::InputFileValue(const void* content, size_t size) :
    copy_(size == 0 ? std::string() : std::string(static_cast<const char*>(content), size)),
    data_(copy_.data()),
    size_(size)
  {
  }


  // With size 0, data_ points to the empty copy_ and not to content, which may then be null.
  InputFileValue::InputFileValue(const void* content, size_t size, Borrowed) :
    data_(size == 0 ? copy_.data() : static_cast<const char*>(content)),
    size_(size)
  {
  }


  IValue* InputFileValue::Convert(ValueType target) const
  {
    if (target == ValueType_BinaryString)
    {
      return new BinaryStringValue(GetContent());
    }
    else
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadParameterType);
    }
  }
}
