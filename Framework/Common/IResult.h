// A forward-only cursor over the rows of one execution. A new result stands
// on its first row, if any: callers start with IsDone(). Destroyed before
// the statement that produced it; one thread at a time.

#pragma once

#include "DatabasesEnumerations.h"
#include "IContentTarget.h"
#include "IValue.h"

#include <cstddef>
#include <cstdint>

namespace TolvaneDatabases
{
  class IResult
  {
  public:
    virtual ~IResult() = default;

    virtual void SetExpectedType(size_t field, ValueType type) = 0;

    virtual bool IsDone() const = 0;

    virtual void Next() = 0;

    virtual size_t GetFieldsCount() const = 0;

    // Owned by the result; valid until Next() or the result's destruction.
    virtual const IValue& GetField(size_t index) const = 0;

    // The binary field of the current row into the target's memory; afterwards
    // GetField(index) may no longer be asked. False for an SQL NULL, with
    // nothing reserved. By default a copy of GetField(index).
    virtual bool ReadContent(size_t index, IContentTarget& target);

    // The text field of the current row, which holds length bytes in a text
    // form, decoded into the target's memory of that length (ContentDecoder);
    // afterwards GetField(index) may no longer be asked. By default a decoding of GetField(index).
    virtual void ReadEncodedContent(size_t index, ContentForm form, uint64_t length, IContentTarget& target);
  };
}
