// The content of a file to be written into the database; a back-end binds
// GetData() and GetSize(). A value either holds its own copy of the bytes or
// borrows the caller's, which must then outlive it.

#pragma once

#include "IValue.h"

#include <string>

namespace TolvaneDatabases
{
  class InputFileValue : public IValue
  {
  public:
    struct Borrowed
    {
    };

    explicit InputFileValue(const std::string& content);

    // Copies the bytes; with size 0, content is not read.
    InputFileValue(const void* content, size_t size);

    // The caller's bytes, not copied: a file goes to the driver from where the host holds it.
    InputFileValue(const void* content, size_t size, Borrowed);

    InputFileValue(const InputFileValue&) = delete;
    InputFileValue& operator=(const InputFileValue&) = delete;

    const char* GetData() const
    {
      return data_;
    }

    size_t GetSize() const
    {
      return size_;
    }

    // A copy of the bytes.
    std::string GetContent() const
    {
      return std::string(data_, size_);
    }

    ValueType GetType() const override
    {
      return ValueType_InputFile;
    }

    IValue* Convert(ValueType target) const override;

  private:
    std::string copy_; // empty when borrowed
    const char* data_; // into copy_, or the caller's
    size_t size_;
  };
}
