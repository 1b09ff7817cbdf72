// One way of keeping the host's files: the plug-in, the bare ODBC driver or the
// product's native API. Each operation is complete and durable as its kind
// allows when it returns; failures throw std::runtime_error. One thread at a
// time unless the implementation says otherwise.

#pragma once

#include "Buffer.h"

#include <cstddef>
#include <string>
#include <vector>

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

  // The product's native API also fills and empties the table around the measurements.
  class INativeContender : public IContender
  {
  public:
    // (Re)creates the table with the plug-in's own schema, empty.
    virtual void ResetTable() = 0;

    // Adds rows of the given content in a few large transactions, then updates the
    // planner's statistics as routine maintenance would.
    virtual void BulkLoad(const std::vector<std::string>& uuids, const void* content, size_t size) = 0;
  };
} // namespace TolvaneBenchmarks
