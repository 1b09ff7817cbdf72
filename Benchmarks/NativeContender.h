// A product's native API as a contender: a create is one insert in a
// transaction of its own, and the same insert fills the table in a few large
// transactions around the measurements. Each product supplies the calls; one
// thread at a time.

#pragma once

#include "IContender.h"

#include <memory>
#include <string>
#include <vector>

namespace TolvaneBenchmarks
{
  // A handle of a product's C API, freed by that API's function Free
  template <auto Free>
  struct FreedBy
  {
    template <typename Handle>
    void operator()(Handle* handle) const
    {
      Free(handle);
    }
  };

  template <typename Handle, auto Free>
  using NativeHandle = std::unique_ptr<Handle, FreedBy<Free>>;

  class NativeContender : public IContender
  {
  public:
    void Create(const std::string& uuid, const void* content, size_t size) final;

    // (Re)creates the table with the plug-in's own schema, empty.
    virtual void ResetTable() = 0;

    // Adds rows of the given content in a few large transactions, then updates
    // the planner's statistics as routine maintenance would.
    void BulkLoad(const std::vector<std::string>& uuids, const void* content, size_t size);

  protected:
    virtual void Begin() = 0;

    virtual void Insert(const std::string& uuid, const void* content, size_t size) = 0;

    virtual void Commit() = 0;

    // Ends the transaction after a failure, so that the next Begin starts afresh;
    // throws nothing, since the failure is the error to report.
    virtual void Rollback() noexcept = 0;

    virtual void Analyze() = 0;
  };
} // namespace TolvaneBenchmarks
