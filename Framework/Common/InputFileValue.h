// The content of a file to be written into the database; a back-end binds
// the data pointer and size of GetContent().

#pragma once

#include "IValue.h"

#include <string>

namespace TolvaneDatabases
{
  class InputFileValue : public IValue
  {
  public:
    explicit InputFileValue(const std::string& content) :
      content_(content)
    {
    }

    // Copies the bytes; with size 0, content is not read.
    InputFileValue(const void* content, size_t size);

    const std::string& GetContent() const
    {
      return content_;
    }

    ValueType GetType() const override
    {
      return ValueType_InputFile;
    }

    IValue* Convert(ValueType target) const override;

  private:
    std::string content_;
  };
}
