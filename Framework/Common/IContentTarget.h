// Memory that a binary field is read into, asked for once its length is
// known, so that a file goes from the driver to its final place in one copy.
// Owned by the caller of the read; one thread at a time.

#pragma once

#include <cstdint>

namespace TolvaneDatabases
{
  class IContentTarget
  {
  public:
    virtual ~IContentTarget() = default;

    // Writable memory of exactly size bytes, valid until the read ends; may be null for 0.
    virtual void* Reserve(uint64_t size) = 0;
  };
}
