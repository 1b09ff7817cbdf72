// One way of keeping the host's files: the plug-in, the bare ODBC driver or the
// product's native API. Each operation is complete and durable as its kind
// allows when it returns; failures throw std::runtime_error. One thread at a
// time unless the implementation says otherwise.

#pragma once

#include "Buffer.h"

#include <cstddef>
#include <string>

namespace TolvaneBenchmarks
{
  // Every object of the benchmark has this content type.
  const int ContentType = 1;

  class IContender
  {
  public:
    virtual ~IContender() = default;

    virtual void Create(const std::string& uuid, const void* content, size_t size) = 0;

    // Throws when the object does not exist.
    virtual Buffer Read(const std::string& uuid) = 0;

    virtual void Remove(const std::string& uuid) = 0;
  };
} // namespace TolvaneBenchmarks
