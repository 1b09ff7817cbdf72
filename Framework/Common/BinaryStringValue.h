// Arbitrary bytes, zero bytes included.

#pragma once

#include "IValue.h"

#include <string>

namespace TolvaneDatabases
{
  // Keeps the bytes in a std::string, whose stored length rather than a terminating zero marks
  // their end.
  class BinaryStringValue : public IValue
  {
  public:
    explicit BinaryStringValue(const std::string& content) :
      content_(content)
    {
    }

    // Takes the bytes over without copying them.
    explicit BinaryStringValue(std::string&& content) :
      content_(std::move(content))
    {
    }

    // The reference points into this object and must not be used after its destruction.
    const std::string& GetContent() const
    {
      return content_;
    }

    ValueType GetType() const override
    {
      return ValueType_BinaryString;
    }

    IValue* Convert(ValueType target) const override;

  private:
    std::string content_;
  };
}
