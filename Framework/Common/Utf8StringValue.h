// A UTF-8 text, stored as given without validation.

#pragma once

#include "IValue.h"

#include <string>

namespace TolvaneDatabases
{
  // Keeps its own copy of the text, so the string given to the constructor may go; the reference
  // from GetContent() is valid as long as this object.
  class Utf8StringValue : public IValue
  {
  public:
    explicit Utf8StringValue(const std::string& utf8) :
      utf8_(utf8)
    {
    }

    const std::string& GetContent() const
    {
      return utf8_;
    }

    ValueType GetType() const override
    {
      return ValueType_Utf8String;
    }

    IValue* Convert(ValueType target) const override;

  private:
    std::string utf8_;
  };
}
