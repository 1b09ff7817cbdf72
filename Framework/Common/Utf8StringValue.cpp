/*
 * Converts the text to bytes, an integer, NULL or a copy of itself, as a new object that the
 * caller must delete; other targets throw.
 */
#include "Utf8StringValue.h"

#include "BinaryStringValue.h"
#include "Integer64Value.h"
#include "NullValue.h"

#include <Core/TolvaneException.h>

#include <boost/lexical_cast.hpp>

namespace TolvaneDatabases
{
  static int64_t ParseInteger64(const std::string& text)
  {
    try
    {
      // The whole text must be a number in range: "-42" gives -42, while "", "42 " and
      // "9223372036854775808" throw.
      return boost::lexical_cast<int64_t>(text);
    }
    catch (boost::bad_lexical_cast&)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadFileFormat);
    }
  }


  IValue* Utf8StringValue::Convert(ValueType target) const
  {
    switch (target)
    {
      case ValueType_BinaryString:
        return new BinaryStringValue(utf8_);

      case ValueType_Integer64:
        return new Integer64Value(ParseInteger64(utf8_));

      case ValueType_Null:
        return new NullValue;

      case ValueType_Utf8String:
        return new Utf8StringValue(utf8_);

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
  }
}
